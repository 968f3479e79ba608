/*
 * Turns the JSON at a Reader's cursor into a VornelConfig by walking tables of fields. Each record
 * has a constexpr array of rows, and a row pairs a key with a small function that reads the value
 * into one member, plus a Need tag handed to read_record with it. Nested records work the same
 * way: an outer row names the inner record's reader, so control descends through read_record and a
 * bool comes back up from each level. A reader must be declared before the table or template that
 * names it, which is why scalars come first, then sections, then the whole record.
 */
#include "config/fields.hpp"

#include "config/record_reader.hpp"

namespace vornel::config::detail {

namespace {

using Strings = std::vector<std::string>;

// These wrappers give each template instance a plain name. The field macros need that: the
// preprocessor would split read_list<std::string, read_string> at its comma and see one argument
// too many.
bool read_strings(Reader& r, Strings& out) { return read_list<std::string, read_string>(r, out); }
bool read_opt_string(Reader& r, std::optional<std::string>& out) {
  return read_optional<std::string, read_string>(r, out);
}
bool read_string_map(Reader& r, StringMap& out) { return read_map<std::string, read_string>(r, out); }
// Readers nest through template arguments: for {"vendor": ["react", "vue"]}, read_map hands the
// array to read_strings, which in turn runs read_string on each element.
bool read_chunk_map(Reader& r, ChunkMap& out) { return read_map<Strings, read_strings>(r, out); }
bool read_size_map(Reader& r, SizeMap& out) { return read_map<std::uint64_t, read_size>(r, out); }
// Serves out_dir, root, the cache dir and the HTTPS cert and key, so a change here reaches all
// five.
bool read_fs_path(Reader& r, std::filesystem::path& out) { return read_path(r, out); }

// The name tables hold spellings without enumerators, so check their order against the enum before
// adding or moving a name.
bool read_mode(Reader& r, Mode& out) { return read_enum(r, out, kModeNames); }
bool read_framework(Reader& r, Framework& out) { return read_enum(r, out, kFrameworkNames); }
bool read_output_format(Reader& r, OutputFormat& out) { return read_enum(r, out, kOutputFormatNames); }
// Elements go through read_output_format, so a library's formats and the top-level output_format
// share one set of spellings; a name added to kOutputFormatNames is accepted in both.
bool read_formats(Reader& r, std::vector<OutputFormat>& out) {
  return read_list<OutputFormat, read_output_format>(r, out);
}

// The key is the member's own spelling: VORNEL_FIELD(out_dir, read_fs_path) yields the key
// "out_dir" and a call read_fs_path(r, o.out_dir). Renaming a struct member therefore renames the
// key users write, unless its row is spelled out by hand, as for namespace_, whose key is a C++
// keyword. The lambda captures nothing, which lets it sit in a constexpr table.
#define VORNEL_FIELD(member, reader) \
  Field<T> { #member, [](Reader& r, T& o) { return reader(r, o.member); }, Need::Default }
// Differs from VORNEL_FIELD in the Need tag alone. The lambda never sees that tag, so handling a
// missing key is up to read_record.
#define VORNEL_REQUIRED(member, reader) \
  Field<T> { #member, [](Reader& r, T& o) { return reader(r, o.member); }, Need::Required }
// Used for optional strings in records whose other rows are Required; optional strings elsewhere,
// such as html_entry, use VORNEL_FIELD. The two tags are distinct to read_record, so don't swap
// them for tidiness.
#define VORNEL_IN_ARRAY(member, reader) \
  Field<T> { #member, [](Reader& r, T& o) { return reader(r, o.member); }, Need::InArray }

// One record: its field table and the reader that walks it. The field macros
// above name the record type `T`, which each table's own namespace defines.
#define VORNEL_RECORD(reader, Type, ...)                                  \
  namespace reader##_table {                                              \
  using T = Type;                                                         \
  constexpr Field<T> kFields[] = {__VA_ARGS__};                           \
  }                                                                       \
  bool reader(Reader& r, Type& o) {                                       \
    return read_record(r, o, RecordSpec<Type>{#Type, reader##_table::kFields}); \
  }

// ---- sections ----

VORNEL_RECORD(read_remote, RemoteCacheSettings,
    VORNEL_REQUIRED(enabled, read_bool),
    VORNEL_REQUIRED(backend, read_string),
    VORNEL_REQUIRED(endpoint, read_string),
    VORNEL_IN_ARRAY(bucket, read_opt_string),
    VORNEL_IN_ARRAY(region, read_opt_string),
    Field<T>{"namespace", [](Reader& r, T& o) { return read_opt_string(r, o.namespace_); }, Need::InArray})

VORNEL_RECORD(read_cache, CacheConfig,
    VORNEL_FIELD(enabled, read_bool),
    VORNEL_FIELD(dir, read_fs_path),
    VORNEL_FIELD(remote, read_remote))

VORNEL_RECORD(read_dev_server, DevServerConfig,
    VORNEL_FIELD(port, read_u16),       VORNEL_FIELD(host, read_string),
    VORNEL_FIELD(hmr, read_bool),       VORNEL_FIELD(open, read_bool),
    VORNEL_FIELD(https, read_bool),     VORNEL_FIELD(public_dir, read_string),
    VORNEL_FIELD(middleware, read_strings))

VORNEL_RECORD(read_proxy, ProxyConfig,
    VORNEL_REQUIRED(path, read_string), VORNEL_REQUIRED(target, read_string),
    VORNEL_FIELD(rewrite, read_bool),   VORNEL_FIELD(headers, read_string_map),
    VORNEL_FIELD(ws, read_bool))
bool read_proxies(Reader& r, std::vector<ProxyConfig>& out) { return read_list<ProxyConfig, read_proxy>(r, out); }

// Both alias and resolve_alias are lists of this record, as in [{"from": "@", "to": "src"}], so a
// new row here affects both keys.
VORNEL_RECORD(read_alias, PathAlias,
    VORNEL_REQUIRED(from, read_string), VORNEL_REQUIRED(to, read_string))
bool read_aliases(Reader& r, std::vector<PathAlias>& out) { return read_list<PathAlias, read_alias>(r, out); }

// Rows fix a value's type, not its limits: quality uses the same read_u32 as the two sizes, and no
// upper bound is set here.
VORNEL_RECORD(read_image, ImageConfig,
    VORNEL_FIELD(enabled, read_bool), VORNEL_FIELD(quality, read_u32),   VORNEL_FIELD(webp, read_bool),
    VORNEL_FIELD(avif, read_bool),    VORNEL_FIELD(max_width, read_u32), VORNEL_FIELD(max_height, read_u32))

VORNEL_RECORD(read_library, LibraryConfig,
    VORNEL_REQUIRED(entry, read_string),    VORNEL_REQUIRED(formats, read_formats),
    VORNEL_IN_ARRAY(name, read_opt_string), VORNEL_REQUIRED(external, read_strings),
    VORNEL_REQUIRED(declarations, read_bool))
bool read_opt_library(Reader& r, std::optional<LibraryConfig>& o) {
  // The Required rows of read_library matter only once a library object is being read; a
  // configuration without one needs neither entry nor formats.
  return read_optional<LibraryConfig, read_library>(r, o);
}

// Both paths are Required, so a certificate can't be given without its key. This is the top-level
// https record, separate from the bool of the same name in dev_server.
VORNEL_RECORD(read_https, HttpsConfig,
    VORNEL_REQUIRED(cert, read_fs_path), VORNEL_REQUIRED(key, read_fs_path))
bool read_opt_https(Reader& r, std::optional<HttpsConfig>& o) { return read_optional<HttpsConfig, read_https>(r, o); }

// Neither row is Required, so an object may give just one of them, as in {"debounce_ms": 50}.
VORNEL_RECORD(read_watch, WatchConfig,
    VORNEL_FIELD(enabled, read_bool), VORNEL_FIELD(debounce_ms, read_u64))

VORNEL_RECORD(read_build, BuildConfig,
    VORNEL_FIELD(manual_chunks, read_chunk_map),
    VORNEL_FIELD(inline_dynamic_imports, read_bool),
    VORNEL_FIELD(source_map_mode, read_string),
    VORNEL_FIELD(assets_inline_limit, read_size),
    VORNEL_FIELD(json_minify, read_bool),
    VORNEL_FIELD(module_preload, read_bool),
    VORNEL_FIELD(preload, read_bool),
    VORNEL_FIELD(prefetch, read_bool),
    VORNEL_FIELD(module_preload_polyfill, read_bool),
    VORNEL_FIELD(font_subsetting, read_bool),
    VORNEL_FIELD(svg_sprite, read_bool),
    VORNEL_FIELD(env_inline, read_bool),
    VORNEL_FIELD(preload_strategy, read_string),
    VORNEL_FIELD(verify_output, read_bool),
    VORNEL_FIELD(incremental_output, read_bool),
    VORNEL_FIELD(wasm_simd, read_string))

VORNEL_RECORD(read_test, TestConfig,
    VORNEL_FIELD(environment, read_string),     VORNEL_FIELD(setup_files, read_strings),
    VORNEL_FIELD(globals, read_bool),           VORNEL_FIELD(isolation, read_string),
    VORNEL_FIELD(coverage, read_bool),          VORNEL_FIELD(coverage_reporter, read_string),
    VORNEL_FIELD(snapshot, read_bool),          VORNEL_FIELD(snapshot_dir, read_string),
    VORNEL_FIELD(update_snapshots, read_bool),  VORNEL_FIELD(include, read_strings),
    VORNEL_FIELD(exclude, read_strings))

VORNEL_RECORD(read_webhooks, WebhookConfig,
    VORNEL_FIELD(enabled, read_bool), VORNEL_FIELD(on_build, read_opt_string),
    VORNEL_FIELD(on_error, read_opt_string), VORNEL_FIELD(headers, read_string_map))

VORNEL_RECORD(read_i18n, I18nConfig,
    VORNEL_FIELD(enabled, read_bool), VORNEL_FIELD(locales, read_strings),
    VORNEL_FIELD(default_locale, read_string), VORNEL_FIELD(message_pattern, read_string))

VORNEL_RECORD(read_css, CssConfig,
    VORNEL_FIELD(rtl, read_string))

VORNEL_RECORD(read_a11y, A11yConfig,
    VORNEL_FIELD(enabled, read_bool),   VORNEL_FIELD(fail_on_error, read_bool),
    VORNEL_FIELD(check_alt, read_bool), VORNEL_FIELD(check_aria, read_bool),
    VORNEL_FIELD(check_contrast, read_bool))

VORNEL_RECORD(read_encrypt, EncryptConfig,
    VORNEL_FIELD(enabled, read_bool), VORNEL_FIELD(keys, read_strings), VORNEL_FIELD(key, read_opt_string))

VORNEL_RECORD(read_budgets, BudgetConfig,
    VORNEL_FIELD(enabled, read_bool),          VORNEL_FIELD(max_bundle_size, read_size),
    VORNEL_FIELD(max_chunk_size, read_size),   VORNEL_FIELD(max_chunk_count, read_size),
    VORNEL_FIELD(entry_budgets, read_size_map))

// ---- the whole record ----

VORNEL_RECORD(read_vornel_config_record, VornelConfig,
    VORNEL_FIELD(entry, read_strings),
    VORNEL_FIELD(out_dir, read_fs_path),
    VORNEL_FIELD(root, read_fs_path),
    VORNEL_FIELD(mode, read_mode),
    VORNEL_FIELD(framework, read_framework),
    VORNEL_FIELD(alias, read_aliases),
    VORNEL_FIELD(extensions, read_strings),
    VORNEL_FIELD(cache, read_cache),
    VORNEL_FIELD(dev_server, read_dev_server),
    VORNEL_FIELD(source_maps, read_bool),
    VORNEL_FIELD(resolve_alias, read_aliases),
    VORNEL_FIELD(proxy, read_proxies),
    VORNEL_FIELD(profile, read_bool),
    VORNEL_FIELD(output_format, read_output_format),
    VORNEL_FIELD(conditions, read_strings),
    VORNEL_FIELD(env_prefix, read_strings),
    VORNEL_FIELD(env_dts, read_bool),
    VORNEL_FIELD(html_entry, read_opt_string),
    VORNEL_FIELD(compress_gzip, read_bool),
    VORNEL_FIELD(compress_brotli, read_bool),
    VORNEL_FIELD(image, read_image),
    VORNEL_FIELD(edge_target, read_opt_string),
    VORNEL_FIELD(plugins, read_strings),
    VORNEL_FIELD(library, read_opt_library),
    VORNEL_FIELD(https, read_opt_https),
    VORNEL_FIELD(node_polyfills, read_bool),
    VORNEL_FIELD(define, read_string_map),
    VORNEL_FIELD(watch, read_watch),
    VORNEL_FIELD(build, read_build),
    VORNEL_FIELD(test, read_test),
    VORNEL_FIELD(app_dir, read_opt_string),
    VORNEL_FIELD(webhooks, read_webhooks),
    VORNEL_FIELD(i18n, read_i18n),
    VORNEL_FIELD(css, read_css),
    VORNEL_FIELD(a11y, read_a11y),
    VORNEL_FIELD(encrypt, read_encrypt),
    VORNEL_FIELD(budgets, read_budgets))

#undef VORNEL_FIELD
#undef VORNEL_REQUIRED
#undef VORNEL_IN_ARRAY
#undef VORNEL_RECORD

}  // namespace

// The generated reader has internal linkage, so this function exports it. The record carries its
// own name because a second read_vornel_config in the unnamed namespace would make calls
// ambiguous. Pass in a record already holding its defaults, and don't rely on its contents after a
// false return, since members are filled one at a time.
bool read_vornel_config(Reader& r, VornelConfig& out) { return read_vornel_config_record(r, out); }

}  // namespace vornel::config::detail
