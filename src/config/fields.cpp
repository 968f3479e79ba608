#include "config/fields.hpp"

#include "config/record_reader.hpp"

namespace vornel::config::detail {

namespace {

using Strings = std::vector<std::string>;

bool read_strings(Reader& r, Strings& out) { return read_list<std::string, read_string>(r, out); }
bool read_opt_string(Reader& r, std::optional<std::string>& out) {
  return read_optional<std::string, read_string>(r, out);
}
bool read_string_map(Reader& r, StringMap& out) { return read_map<std::string, read_string>(r, out); }
bool read_chunk_map(Reader& r, ChunkMap& out) { return read_map<Strings, read_strings>(r, out); }
bool read_size_map(Reader& r, SizeMap& out) { return read_map<std::uint64_t, read_size>(r, out); }
bool read_fs_path(Reader& r, std::filesystem::path& out) { return read_path(r, out); }

bool read_mode(Reader& r, Mode& out) { return read_enum(r, out, kModeNames); }
bool read_framework(Reader& r, Framework& out) { return read_enum(r, out, kFrameworkNames); }
bool read_output_format(Reader& r, OutputFormat& out) { return read_enum(r, out, kOutputFormatNames); }
bool read_formats(Reader& r, std::vector<OutputFormat>& out) {
  return read_list<OutputFormat, read_output_format>(r, out);
}

#define VORNEL_FIELD(member, reader) \
  Field<T> { #member, [](Reader& r, T& o) { return reader(r, o.member); }, Need::Default }
#define VORNEL_REQUIRED(member, reader) \
  Field<T> { #member, [](Reader& r, T& o) { return reader(r, o.member); }, Need::Required }
#define VORNEL_IN_ARRAY(member, reader) \
  Field<T> { #member, [](Reader& r, T& o) { return reader(r, o.member); }, Need::InArray }

// ---- sections ----

namespace remote {
using T = RemoteCacheSettings;
constexpr Field<T> kFields[] = {
    VORNEL_REQUIRED(enabled, read_bool),
    VORNEL_REQUIRED(backend, read_string),
    VORNEL_REQUIRED(endpoint, read_string),
    VORNEL_IN_ARRAY(bucket, read_opt_string),
    VORNEL_IN_ARRAY(region, read_opt_string),
    Field<T>{"namespace", [](Reader& r, T& o) { return read_opt_string(r, o.namespace_); }, Need::InArray},
};
constexpr RecordSpec<T> kSpec{"struct RemoteCacheSettings", "struct RemoteCacheSettings with 6 elements", kFields};
}  // namespace remote
bool read_remote(Reader& r, RemoteCacheSettings& o) { return read_record(r, o, remote::kSpec); }

namespace cache {
using T = CacheConfig;
constexpr Field<T> kFields[] = {
    VORNEL_FIELD(enabled, read_bool),
    VORNEL_FIELD(dir, read_fs_path),
    VORNEL_FIELD(remote, read_remote),
};
constexpr RecordSpec<T> kSpec{"struct CacheConfig", "struct CacheConfig with 3 elements", kFields};
}  // namespace cache
bool read_cache(Reader& r, CacheConfig& o) { return read_record(r, o, cache::kSpec); }

namespace dev_server {
using T = DevServerConfig;
constexpr Field<T> kFields[] = {
    VORNEL_FIELD(port, read_u16),       VORNEL_FIELD(host, read_string),
    VORNEL_FIELD(hmr, read_bool),       VORNEL_FIELD(open, read_bool),
    VORNEL_FIELD(https, read_bool),     VORNEL_FIELD(public_dir, read_string),
    VORNEL_FIELD(middleware, read_strings),
};
constexpr RecordSpec<T> kSpec{"struct DevServerConfig", "struct DevServerConfig with 7 elements", kFields};
}  // namespace dev_server
bool read_dev_server(Reader& r, DevServerConfig& o) { return read_record(r, o, dev_server::kSpec); }

namespace proxy {
using T = ProxyConfig;
constexpr Field<T> kFields[] = {
    VORNEL_REQUIRED(path, read_string), VORNEL_REQUIRED(target, read_string),
    VORNEL_FIELD(rewrite, read_bool),   VORNEL_FIELD(headers, read_string_map),
    VORNEL_FIELD(ws, read_bool),
};
constexpr RecordSpec<T> kSpec{"struct ProxyConfig", "struct ProxyConfig with 5 elements", kFields};
}  // namespace proxy
bool read_proxy(Reader& r, ProxyConfig& o) { return read_record(r, o, proxy::kSpec); }
bool read_proxies(Reader& r, std::vector<ProxyConfig>& out) { return read_list<ProxyConfig, read_proxy>(r, out); }

namespace alias {
using T = PathAlias;
constexpr Field<T> kFields[] = {VORNEL_REQUIRED(from, read_string), VORNEL_REQUIRED(to, read_string)};
constexpr RecordSpec<T> kSpec{"struct PathAlias", "struct PathAlias with 2 elements", kFields};
}  // namespace alias
bool read_alias(Reader& r, PathAlias& o) { return read_record(r, o, alias::kSpec); }
bool read_aliases(Reader& r, std::vector<PathAlias>& out) { return read_list<PathAlias, read_alias>(r, out); }

namespace image {
using T = ImageConfig;
constexpr Field<T> kFields[] = {
    VORNEL_FIELD(enabled, read_bool), VORNEL_FIELD(quality, read_u32),   VORNEL_FIELD(webp, read_bool),
    VORNEL_FIELD(avif, read_bool),    VORNEL_FIELD(max_width, read_u32), VORNEL_FIELD(max_height, read_u32),
};
constexpr RecordSpec<T> kSpec{"struct ImageConfig", "struct ImageConfig with 6 elements", kFields};
}  // namespace image
bool read_image(Reader& r, ImageConfig& o) { return read_record(r, o, image::kSpec); }

namespace library {
using T = LibraryConfig;
constexpr Field<T> kFields[] = {
    VORNEL_REQUIRED(entry, read_string),    VORNEL_REQUIRED(formats, read_formats),
    VORNEL_IN_ARRAY(name, read_opt_string), VORNEL_REQUIRED(external, read_strings),
    VORNEL_REQUIRED(declarations, read_bool),
};
constexpr RecordSpec<T> kSpec{"struct LibraryConfig", "struct LibraryConfig with 5 elements", kFields};
}  // namespace library
bool read_library(Reader& r, LibraryConfig& o) { return read_record(r, o, library::kSpec); }
bool read_opt_library(Reader& r, std::optional<LibraryConfig>& o) {
  return read_optional<LibraryConfig, read_library>(r, o);
}

namespace https {
using T = HttpsConfig;
constexpr Field<T> kFields[] = {VORNEL_REQUIRED(cert, read_fs_path), VORNEL_REQUIRED(key, read_fs_path)};
constexpr RecordSpec<T> kSpec{"struct HttpsConfig", "struct HttpsConfig with 2 elements", kFields};
}  // namespace https
bool read_https(Reader& r, HttpsConfig& o) { return read_record(r, o, https::kSpec); }
bool read_opt_https(Reader& r, std::optional<HttpsConfig>& o) { return read_optional<HttpsConfig, read_https>(r, o); }

namespace watch {
using T = WatchConfig;
constexpr Field<T> kFields[] = {VORNEL_FIELD(enabled, read_bool), VORNEL_FIELD(debounce_ms, read_u64)};
constexpr RecordSpec<T> kSpec{"struct WatchConfig", "struct WatchConfig with 2 elements", kFields};
}  // namespace watch
bool read_watch(Reader& r, WatchConfig& o) { return read_record(r, o, watch::kSpec); }

namespace build {
using T = BuildConfig;
constexpr Field<T> kFields[] = {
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
    VORNEL_FIELD(wasm_simd, read_string),
};
constexpr RecordSpec<T> kSpec{"struct BuildConfig", "struct BuildConfig with 16 elements", kFields};
}  // namespace build
bool read_build(Reader& r, BuildConfig& o) { return read_record(r, o, build::kSpec); }

namespace test {
using T = TestConfig;
constexpr Field<T> kFields[] = {
    VORNEL_FIELD(environment, read_string),     VORNEL_FIELD(setup_files, read_strings),
    VORNEL_FIELD(globals, read_bool),           VORNEL_FIELD(isolation, read_string),
    VORNEL_FIELD(coverage, read_bool),          VORNEL_FIELD(coverage_reporter, read_string),
    VORNEL_FIELD(snapshot, read_bool),          VORNEL_FIELD(snapshot_dir, read_string),
    VORNEL_FIELD(update_snapshots, read_bool),  VORNEL_FIELD(include, read_strings),
    VORNEL_FIELD(exclude, read_strings),
};
constexpr RecordSpec<T> kSpec{"struct TestConfig", "struct TestConfig with 11 elements", kFields};
}  // namespace test
bool read_test(Reader& r, TestConfig& o) { return read_record(r, o, test::kSpec); }

namespace webhooks {
using T = WebhookConfig;
constexpr Field<T> kFields[] = {
    VORNEL_FIELD(enabled, read_bool), VORNEL_FIELD(on_build, read_opt_string),
    VORNEL_FIELD(on_error, read_opt_string), VORNEL_FIELD(headers, read_string_map),
};
constexpr RecordSpec<T> kSpec{"struct WebhookConfig", "struct WebhookConfig with 4 elements", kFields};
}  // namespace webhooks
bool read_webhooks(Reader& r, WebhookConfig& o) { return read_record(r, o, webhooks::kSpec); }

namespace i18n {
using T = I18nConfig;
constexpr Field<T> kFields[] = {
    VORNEL_FIELD(enabled, read_bool), VORNEL_FIELD(locales, read_strings),
    VORNEL_FIELD(default_locale, read_string), VORNEL_FIELD(message_pattern, read_string),
};
constexpr RecordSpec<T> kSpec{"struct I18nConfig", "struct I18nConfig with 4 elements", kFields};
}  // namespace i18n
bool read_i18n(Reader& r, I18nConfig& o) { return read_record(r, o, i18n::kSpec); }

namespace css {
using T = CssConfig;
constexpr Field<T> kFields[] = {VORNEL_FIELD(rtl, read_string)};
constexpr RecordSpec<T> kSpec{"struct CssConfig", "struct CssConfig with 1 element", kFields};
}  // namespace css
bool read_css(Reader& r, CssConfig& o) { return read_record(r, o, css::kSpec); }

namespace a11y {
using T = A11yConfig;
constexpr Field<T> kFields[] = {
    VORNEL_FIELD(enabled, read_bool),   VORNEL_FIELD(fail_on_error, read_bool),
    VORNEL_FIELD(check_alt, read_bool), VORNEL_FIELD(check_aria, read_bool),
    VORNEL_FIELD(check_contrast, read_bool),
};
constexpr RecordSpec<T> kSpec{"struct A11yConfig", "struct A11yConfig with 5 elements", kFields};
}  // namespace a11y
bool read_a11y(Reader& r, A11yConfig& o) { return read_record(r, o, a11y::kSpec); }

namespace encrypt {
using T = EncryptConfig;
constexpr Field<T> kFields[] = {
    VORNEL_FIELD(enabled, read_bool), VORNEL_FIELD(keys, read_strings), VORNEL_FIELD(key, read_opt_string)};
constexpr RecordSpec<T> kSpec{"struct EncryptConfig", "struct EncryptConfig with 3 elements", kFields};
}  // namespace encrypt
bool read_encrypt(Reader& r, EncryptConfig& o) { return read_record(r, o, encrypt::kSpec); }

namespace budgets {
using T = BudgetConfig;
constexpr Field<T> kFields[] = {
    VORNEL_FIELD(enabled, read_bool),          VORNEL_FIELD(max_bundle_size, read_size),
    VORNEL_FIELD(max_chunk_size, read_size),   VORNEL_FIELD(max_chunk_count, read_size),
    VORNEL_FIELD(entry_budgets, read_size_map),
};
constexpr RecordSpec<T> kSpec{"struct BudgetConfig", "struct BudgetConfig with 5 elements", kFields};
}  // namespace budgets
bool read_budgets(Reader& r, BudgetConfig& o) { return read_record(r, o, budgets::kSpec); }

// ---- the whole record ----

namespace top {
using T = VornelConfig;
constexpr Field<T> kFields[] = {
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
    VORNEL_FIELD(budgets, read_budgets),
};
static_assert(std::size(kFields) == 37);
constexpr RecordSpec<T> kSpec{"struct VornelConfig", "struct VornelConfig with 37 elements", kFields};
}  // namespace top

#undef VORNEL_FIELD
#undef VORNEL_REQUIRED
#undef VORNEL_IN_ARRAY

}  // namespace

bool read_vornel_config(Reader& r, VornelConfig& out) { return read_record(r, out, top::kSpec); }

}  // namespace vornel::config::detail
