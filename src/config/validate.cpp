/*
 * Turns a configuration record into a JSON object, and separately checks a JSON object for keys
 * and enumerated strings it does not know. The two halves share only the JSON types: one reads the
 * typed record, the other looks solely at the raw value, so misspelt keys are still there to be
 * found. Validation walks the top-level keys, goes one level down into the sections that have a
 * key table, and gathers findings rather than stopping at the first. Each finding may carry a
 * suggestion picked by edit distance, and a last step renders the list for a console. The key
 * tables are built on first use and then kept.
 */
#include "config/validate.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/text.hpp"

namespace vornel::config {

namespace {

using json::Array;
using json::Object;
using json::Value;

// ---- JSON form ----

Value path_value(const std::filesystem::path& p, bool& ok) {
  // Binding to std::string needs a platform whose native path type is narrow, as on POSIX; a wide
  // native string would not compile here.
  const std::string& s = p.native();
  if (!text::valid_utf8(s)) {
    // The flag is lowered here and never raised, so one flag can be passed through a whole series
    // of calls and still tell at the end whether any path failed.
    ok = false;
    return Value();
  }
  return Value(s);
}

Value strings(const std::vector<std::string>& v) {
  Array a;
  a.reserve(v.size());
  for (const auto& s : v) a.emplace_back(s);
  return Value(std::move(a));
}

// An unset string becomes a default-constructed Value, so the caller still writes the key instead
// of dropping it.
Value opt(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

Value string_map(const StringMap& m) {
  Object o;
  for (const auto& [k, v] : m) o.insert_or_assign(k, v);
  return Value(std::move(o));
}

// Aliases are written as a list of from/to pairs, not as an object keyed by "from", which keeps
// their order and any repeated "from".
Value aliases(const std::vector<PathAlias>& v) {
  Array a;
  for (const auto& x : v) a.emplace_back(Object{{"from", x.from}, {"to", x.to}});
  return Value(std::move(a));
}

// ---- validator tables ----

struct Section {
  // The label is the camelCase name whichever spelling the user wrote; the path of a finding
  // carries the user's own spelling.
  std::string_view label;  // as in "Unknown devServer field"
  std::vector<std::string> keys;
};

// Every capital letter becomes "_" plus its lower-case form, so "sourceMapMode" gives
// "source_map_mode". Digits pass through, which leaves "a11y" and "i18n" unchanged. A run of
// capitals would be split letter by letter.
std::string snake_of(std::string_view camel) {
  std::string out;
  for (char c : camel) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back('_');
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The listed camelCase keys, then the snake_case spellings of the multi-word
// ones (so suggestions prefer the listed spelling).
std::vector<std::string> with_snake(std::initializer_list<std::string_view> camel) {
  std::vector<std::string> out(camel.begin(), camel.end());
  for (auto k : camel) {
    std::string s = snake_of(k);
    // Single-word keys such as "port" come back unchanged and are not added a second time.
    if (s != k) out.push_back(std::move(s));
  }
  return out;
}

// A new top-level field has to be listed here in camelCase, or validation reports it as unknown.
// Its snake_case form is derived, and must equal the name config_to_value writes for the same
// field.
const std::vector<std::string>& top_level_keys() {
  static const std::vector<std::string> keys = with_snake(
      {"entry",        "outDir",        "root",      "mode",       "framework",      "alias",      "extensions",
       "cache",        "devServer",     "sourceMaps", "resolveAlias", "proxy",        "profile",    "outputFormat",
       "conditions",   "envPrefix",     "envDts",    "htmlEntry",  "compressGzip",   "compressBrotli", "image",
       "edgeTarget",   "plugins",       "appDir",    "build",      "webhooks",       "i18n",       "css",
       "a11y",         "encrypt",       "budgets",   "library",    "https",          "nodePolyfills", "define",
       "watch",        "test"});
  return keys;
}

// Gives the key table for a top-level key, or null when the key's members are not checked, as for
// "test", "watch" or "library". The first call builds all ten tables, whichever key is asked for;
// the pointers stay valid because the tables are static. A new member of a listed section must be
// added to its table too.
const Section* section_of(std::string_view key) {
  static const Section dev{"devServer", with_snake({"port", "host", "hmr", "open", "https", "publicDir", "middleware"})};
  static const Section cache{"cache", with_snake({"enabled", "dir", "remote"})};
  static const Section image{"image", with_snake({"enabled", "quality", "webp", "avif", "maxWidth", "maxHeight"})};
  static const Section build{
      "build", with_snake({"manualChunks", "inlineDynamicImports", "sourceMapMode", "assetsInlineLimit", "jsonMinify",
                           "modulePreload", "preload", "prefetch", "modulePreloadPolyfill", "fontSubsetting",
                           "svgSprite", "envInline", "preloadStrategy", "verifyOutput", "incrementalOutput",
                           "wasmSimd"})};
  static const Section webhooks{"webhooks", with_snake({"enabled", "onBuild", "onError", "headers"})};
  static const Section i18n{"i18n", with_snake({"enabled", "locales", "defaultLocale", "messagePattern"})};
  static const Section css{"css", with_snake({"rtl"})};
  static const Section a11y{"a11y",
                            with_snake({"enabled", "failOnError", "checkAlt", "checkAria", "checkContrast"})};
  static const Section encrypt{"encrypt", with_snake({"enabled", "keys", "key"})};
  static const Section budgets{
      "budgets", with_snake({"enabled", "maxBundleSize", "maxChunkSize", "maxChunkCount", "entryBudgets"})};
  // This is the one section name made of two words, so it alone needs both spellings tested.
  if (key == "devServer" || key == "dev_server") return &dev;
  if (key == "cache") return &cache;
  if (key == "image") return &image;
  if (key == "build") return &build;
  if (key == "webhooks") return &webhooks;
  if (key == "i18n") return &i18n;
  if (key == "css") return &css;
  if (key == "a11y") return &a11y;
  if (key == "encrypt") return &encrypt;
  if (key == "budgets") return &budgets;
  return nullptr;
}

// The span does not own its values; the rules below point at constant arrays with static storage,
// and a new rule needs a list that lives as long.
struct ValueRule {
  std::string_view label;  // as in "Invalid preloadStrategy"
  std::span<const std::string_view> values;
};

// Constant tables: nothing of them is built when the program starts.
constexpr std::string_view kFrameworkValues[] = {"react", "vue", "svelte", "solid", "auto"};
constexpr std::string_view kOutputFormatValues[] = {"esm", "cjs", "iife"};
constexpr std::string_view kEdgeTargetValues[] = {"cloudflare", "vercel", "deno"};
constexpr std::string_view kPreloadValues[] = {"eager", "lazy", "manual"};
constexpr std::string_view kWasmSimdValues[] = {"auto", "always", "never"};
constexpr std::string_view kRtlValues[] = {"auto", "manual", "off"};
constexpr ValueRule kFramework{"framework", kFrameworkValues};
constexpr ValueRule kOutputFormat{"outputFormat", kOutputFormatValues};
constexpr ValueRule kEdgeTarget{"edgeTarget", kEdgeTargetValues};
constexpr ValueRule kPreload{"preloadStrategy", kPreloadValues};
constexpr ValueRule kWasmSimd{"wasmSimd", kWasmSimdValues};
// This label differs from the field's name: a bad value reads "Invalid rtl mode: 'on'", while the
// finding's path is "css.rtl".
constexpr ValueRule kRtl{"rtl mode", kRtlValues};

// The comparison is exact, so "Port" counts as unknown even though the suggestion search, which
// ignores case, then finds "port" at distance 0.
bool contains(const std::vector<std::string>& list, std::string_view k) {
  return std::find(list.begin(), list.end(), k) != list.end();
}

// Adds a finding when the string at `v` is not in the rule's list. A null pointer means the key is
// absent and passes silently, and so does a value that is not a string: only the spelling of
// strings is judged here, not their type.
void check_value(std::vector<ConfigIssue>& out, std::string path, const Value* v, const ValueRule& rule) {
  if (!v) return;
  const std::string* s = v->as_string();
  if (!s) return;
  if (std::find(rule.values.begin(), rule.values.end(), *s) != rule.values.end()) return;
  ConfigIssue issue{std::move(path), fmt::format("Invalid {}: '{}'", rule.label, *s), std::nullopt};
  // The full list is shown only together with a close match. For framework "reakt", one edit from
  // "react", the text names "react" and then all five values; for a word far from all of them the
  // finding has no suggestion.
  if (auto best = suggest_closest(*s, rule.values))
    issue.suggestion = fmt::format("Did you mean '{}'? Valid: {}", *best, fmt::join(rule.values, ", "));
  out.push_back(std::move(issue));
}

// Shared body of the two public overloads, which differ only in the candidates' string type.
template <class S>
std::optional<std::string> closest(std::string_view input, std::span<const S> candidates) {
  // The input is lowered once outside the loop; candidates are lowered one by one for the
  // comparison, but the original spelling is what gets returned.
  const std::string lowered = text::to_lower(input);
  std::size_t best = static_cast<std::size_t>(-1);
  const S* kept = nullptr;
  for (const auto& c : candidates) {
    std::size_t d = text::levenshtein(lowered, text::to_lower(c));
    // The strict "<" keeps the earlier candidate on a tie. Since camelCase keys are listed first,
    // "out-dir", one edit from both "outdir" and "out_dir", suggests "outDir". The null test lets
    // the first candidate in whatever its distance.
    if (kept == nullptr || d < best) {
      best = d;
      kept = &c;
    }
  }
  // Reached with nothing kept only when the candidate list is empty.
  if (!kept) return std::nullopt;
  // Short inputs get a floor of two edits: "prt" has 3 / 2 = 1, raised to 2, so "port" at one edit
  // qualifies. A nine-byte input allows 9 / 2 = 4.
  std::size_t threshold = std::max<std::size_t>(2, input.size() / 2);
  // `kept` points into the caller's candidates, so the result is copied out and does not depend on
  // their lifetime.
  if (best <= threshold) return std::string(*kept);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> suggest_closest(std::string_view input, std::span<const std::string_view> candidates) {
  return closest(input, candidates);
}
std::optional<std::string> suggest_closest(std::string_view input, std::span<const std::string> candidates) {
  return closest(input, candidates);
}

std::optional<Value> config_to_value(const VornelConfig& c) {
  // Shared by every path_value call below. Building goes on after a bad path, and the flag is
  // looked at once, at the end.
  bool ok = true;
  Object o;
  o.insert_or_assign("entry", strings(c.entry));
  o.insert_or_assign("out_dir", path_value(c.out_dir, ok));
  o.insert_or_assign("root", path_value(c.root, ok));
  // Enumerations are written by name, not by number, here and for the framework and output
  // formats.
  o.insert_or_assign("mode", std::string(mode_name(c.mode)));
  o.insert_or_assign("framework", std::string(framework_name(c.framework)));
  o.insert_or_assign("alias", aliases(c.alias));
  o.insert_or_assign("extensions", strings(c.extensions));
  {
    const auto& r = c.cache.remote;
    // The member has a trailing underscore because "namespace" is a C++ keyword; the JSON key is
    // the plain word.
    Object remote{{"enabled", r.enabled}, {"backend", r.backend},      {"endpoint", r.endpoint},
                  {"bucket", opt(r.bucket)}, {"region", opt(r.region)}, {"namespace", opt(r.namespace_)}};
    Object cache{{"enabled", c.cache.enabled}, {"remote", Value(std::move(remote))}};
    cache.insert_or_assign("dir", path_value(c.cache.dir, ok));
    o.insert_or_assign("cache", Value(std::move(cache)));
  }
  {
    const auto& d = c.dev_server;
    o.insert_or_assign("dev_server", Object{{"port", static_cast<unsigned>(d.port)},
                                            {"host", d.host},
                                            {"hmr", d.hmr},
                                            {"open", d.open},
                                            {"https", d.https},
                                            {"public_dir", d.public_dir},
                                            {"middleware", strings(d.middleware)}});
  }
  o.insert_or_assign("source_maps", c.source_maps);
  o.insert_or_assign("resolve_alias", aliases(c.resolve_alias));
  {
    Array a;
    for (const auto& p : c.proxy)
      a.emplace_back(Object{{"path", p.path},
                            {"target", p.target},
                            {"rewrite", p.rewrite},
                            {"headers", string_map(p.headers)},
                            {"ws", p.ws}});
    o.insert_or_assign("proxy", Value(std::move(a)));
  }
  o.insert_or_assign("profile", c.profile);
  o.insert_or_assign("output_format", std::string(output_format_name(c.output_format)));
  o.insert_or_assign("conditions", strings(c.conditions));
  o.insert_or_assign("env_prefix", strings(c.env_prefix));
  o.insert_or_assign("env_dts", c.env_dts);
  o.insert_or_assign("html_entry", opt(c.html_entry));
  o.insert_or_assign("compress_gzip", c.compress_gzip);
  o.insert_or_assign("compress_brotli", c.compress_brotli);
  {
    const auto& i = c.image;
    o.insert_or_assign("image", Object{{"enabled", i.enabled},
                                       {"quality", i.quality},
                                       {"webp", i.webp},
                                       {"avif", i.avif},
                                       {"max_width", i.max_width},
                                       {"max_height", i.max_height}});
  }
  o.insert_or_assign("edge_target", opt(c.edge_target));
  o.insert_or_assign("plugins", strings(c.plugins));
  if (c.library) {
    const auto& l = *c.library;
    Array formats;
    for (auto f : l.formats) formats.emplace_back(std::string(output_format_name(f)));
    o.insert_or_assign("library", Object{{"entry", l.entry},
                                         {"formats", Value(std::move(formats))},
                                         {"name", opt(l.name)},
                                         {"external", strings(l.external)},
                                         {"declarations", l.declarations}});
  } else {
    // An absent library keeps its key with a default-constructed Value, so the set of top-level
    // keys is the same for every configuration. The https block below does likewise.
    o.insert_or_assign("library", Value());
  }
  // This is the optional certificate and key pair, separate from the dev server's own "https"
  // field written above.
  if (c.https) {
    Object h;
    h.insert_or_assign("cert", path_value(c.https->cert, ok));
    h.insert_or_assign("key", path_value(c.https->key, ok));
    o.insert_or_assign("https", Value(std::move(h)));
  } else {
    o.insert_or_assign("https", Value());
  }
  o.insert_or_assign("node_polyfills", c.node_polyfills);
  o.insert_or_assign("define", string_map(c.define));
  o.insert_or_assign("watch", Object{{"enabled", c.watch.enabled}, {"debounce_ms", c.watch.debounce_ms}});
  {
    const auto& b = c.build;
    Object chunks;
    // Each chunk name maps to a list of strings, unlike the entry budgets further down, where a
    // name maps to a single value.
    for (const auto& [k, v] : b.manual_chunks) chunks.insert_or_assign(k, strings(v));
    o.insert_or_assign("build", Object{{"manual_chunks", Value(std::move(chunks))},
                                       {"inline_dynamic_imports", b.inline_dynamic_imports},
                                       {"source_map_mode", b.source_map_mode},
                                       {"assets_inline_limit", b.assets_inline_limit},
                                       {"json_minify", b.json_minify},
                                       {"module_preload", b.module_preload},
                                       {"preload", b.preload},
                                       {"prefetch", b.prefetch},
                                       {"module_preload_polyfill", b.module_preload_polyfill},
                                       {"font_subsetting", b.font_subsetting},
                                       {"svg_sprite", b.svg_sprite},
                                       {"env_inline", b.env_inline},
                                       {"preload_strategy", b.preload_strategy},
                                       {"verify_output", b.verify_output},
                                       {"incremental_output", b.incremental_output},
                                       {"wasm_simd", b.wasm_simd}});
  }
  {
    const auto& t = c.test;
    o.insert_or_assign("test", Object{{"environment", t.environment},
                                      {"setup_files", strings(t.setup_files)},
                                      {"globals", t.globals},
                                      {"isolation", t.isolation},
                                      {"coverage", t.coverage},
                                      {"coverage_reporter", t.coverage_reporter},
                                      {"snapshot", t.snapshot},
                                      {"snapshot_dir", t.snapshot_dir},
                                      {"update_snapshots", t.update_snapshots},
                                      {"include", strings(t.include)},
                                      {"exclude", strings(t.exclude)}});
  }
  o.insert_or_assign("app_dir", opt(c.app_dir));
  o.insert_or_assign("webhooks", Object{{"enabled", c.webhooks.enabled},
                                        {"on_build", opt(c.webhooks.on_build)},
                                        {"on_error", opt(c.webhooks.on_error)},
                                        {"headers", string_map(c.webhooks.headers)}});
  o.insert_or_assign("i18n", Object{{"enabled", c.i18n.enabled},
                                    {"locales", strings(c.i18n.locales)},
                                    {"default_locale", c.i18n.default_locale},
                                    {"message_pattern", c.i18n.message_pattern}});
  o.insert_or_assign("css", Object{{"rtl", c.css.rtl}});
  o.insert_or_assign("a11y", Object{{"enabled", c.a11y.enabled},
                                    {"fail_on_error", c.a11y.fail_on_error},
                                    {"check_alt", c.a11y.check_alt},
                                    {"check_aria", c.a11y.check_aria},
                                    {"check_contrast", c.a11y.check_contrast}});
  o.insert_or_assign("encrypt", Object{{"enabled", c.encrypt.enabled},
                                       {"keys", strings(c.encrypt.keys)},
                                       {"key", opt(c.encrypt.key)}});
  {
    Object eb;
    for (const auto& [k, v] : c.budgets.entry_budgets) eb.insert_or_assign(k, v);
    o.insert_or_assign("budgets", Object{{"enabled", c.budgets.enabled},
                                         {"max_bundle_size", c.budgets.max_bundle_size},
                                         {"max_chunk_size", c.budgets.max_chunk_size},
                                         {"max_chunk_count", c.budgets.max_chunk_count},
                                         {"entry_budgets", Value(std::move(eb))}});
  }
  // One path that is not valid UTF-8 discards the whole object, so a caller never gets a
  // configuration with a path silently missing.
  if (!ok) return std::nullopt;
  return Value(std::move(o));
}

std::vector<ConfigIssue> validate_config(const Value& value) {
  std::vector<ConfigIssue> out;
  const Object* top = value.as_object();
  // A value that is not an object gives no findings, just like an empty object; an empty result
  // therefore does not prove that the value had the right shape.
  if (!top || top->empty()) return out;
  const auto& keys = top_level_keys();
  for (const auto& [key, v] : *top) {
    if (!contains(keys, key)) {
      ConfigIssue issue{key, fmt::format("Unknown config field: '{}'", key), std::nullopt};
      if (auto s = suggest_closest(key, std::span<const std::string>(keys)))
        issue.suggestion = fmt::format("Did you mean '{}'?", *s);
      out.push_back(std::move(issue));
      // An unknown key yields one finding, and nothing beneath it is examined.
      continue;
    }
    const Section* section = section_of(key);
    const Object* members = v.as_object();
    // A section given as something other than an object, such as "cache": true, is passed over
    // without a finding. Members are checked one level deep, so what lies inside "cache.remote" is
    // not looked at.
    if (section && members && !members->empty()) {
      for (const auto& [k, mv] : *members) {
        (void)mv;
        if (contains(section->keys, k)) continue;
        // For "prt" under "dev_server" the path is "dev_server.prt", the message says "Unknown
        // devServer field: 'prt'", and the suggestion is "port".
        ConfigIssue issue{fmt::format("{}.{}", key, k), fmt::format("Unknown {} field: '{}'", section->label, k),
                          std::nullopt};
        if (auto s = suggest_closest(k, std::span<const std::string>(section->keys)))
          issue.suggestion = fmt::format("Did you mean '{}'?", *s);
        out.push_back(std::move(issue));
      }
      if (key == "build") {
        // Both spellings are looked up because an object can hold either or both; each one present
        // is judged on its own and reported under the spelling used.
        for (auto k : {"preloadStrategy", "preload_strategy"})
          check_value(out, fmt::format("build.{}", k), members->find(k), kPreload);
        for (auto k : {"wasmSimd", "wasm_simd"}) check_value(out, fmt::format("build.{}", k), members->find(k), kWasmSimd);
      } else if (key == "css") {
        check_value(out, "css.rtl", members->find("rtl"), kRtl);
      }
    }
    // These keys hold plain strings and have no section table, so their check stands outside the
    // section block and uses the key itself as the path.
    if (key == "framework") check_value(out, key, &v, kFramework);
    else if (key == "outputFormat" || key == "output_format") check_value(out, key, &v, kOutputFormat);
    else if (key == "edgeTarget" || key == "edge_target") check_value(out, key, &v, kEdgeTarget);
  }
  return out;
}

// A finding takes two lines, or three with a suggestion, and ends in a newline; an empty list
// gives an empty string. The colour codes are written unconditionally, so a caller that wants
// plain text cannot get it from here.
std::string format_config_issues(const std::vector<ConfigIssue>& issues) {
  std::string out;
  for (const auto& i : issues) {
    // The colour is reset right after the mark, so the path and message print in the terminal's
    // default colour.
    out += fmt::format("  \x1b[33m\xe2\x9a\xa0\x1b[0m {}\n     {}", i.path, i.message);
    if (i.suggestion) out += fmt::format("\n     \x1b[36m{}\x1b[0m", *i.suggestion);
    out += "\n";
  }
  return out;
}

}  // namespace vornel::config
