// One fuzz target over the readers and compilers that take a project's text: the first byte picks
// the reader, the rest is its input. Besides crashes, sanitizer reports and hangs it checks what
// can be checked without a second implementation: text read successfully is written back in a
// form that reads again (JSON, CSS), and code compiled without errors compiles again without
// errors (scripts, components).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "css/css.hpp"
#include "engine/html.hpp"
#include "js/toolchain.hpp"
#include "json/json.hpp"
#include "transform/source_map.hpp"
#include "transform/transform.hpp"

namespace {

using namespace vornel;

[[noreturn]] void fault(std::string_view what, std::string_view input, std::string_view output) {
  std::fprintf(stderr, "fuzz check failed: %.*s\n--- input ---\n%.*s\n--- output ---\n%.*s\n",
               static_cast<int>(what.size()), what.data(), static_cast<int>(input.size()), input.data(),
               static_cast<int>(output.size()), output.data());
  std::abort();
}

bool has_error(const std::vector<js::Diagnostic>& diagnostics) {
  for (const auto& d : diagnostics)
    if (d.severity == js::Severity::Error) return true;
  return false;
}

void json_round_trip(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return;
  std::string written = json::write(*value);
  auto again = json::parse(written);
  if (!again) fault("written JSON does not read", text, written);
  if (json::write(*again) != written) fault("JSON read back differs", text, written);
}

void css_round_trip(std::string_view text, bool minify) {
  auto sheet = css::parse_stylesheet(text);
  if (!sheet) return;
  if (minify && !css::minify_stylesheet(*sheet)) return;
  auto printed = css::print_stylesheet(*sheet, {.minify = minify});
  if (!printed) return;
  if (!css::parse_stylesheet(*printed)) fault("printed CSS does not parse", text, *printed);
}

void source_map(std::string_view text) {
  if (auto map = json::parse(text); map && map->is_object())
    if (const auto* mappings = map->get("mappings"); mappings && mappings->is_string())
      (void)transform::decode_mappings(*mappings->as_string());
  (void)transform::decode_mappings(text);
}

void html(std::string_view text) {
  (void)engine::scan_html_text(std::string(text));
  (void)engine::without_comments(text);
  (void)engine::inline_module_imports(text);
}

// Output of a compile the parser took without errors is plain JavaScript that parses again.
void script(std::string_view text, js::Language language, bool jsx, bool production) {
  js::CompileOptions options{.source_type = {.language = language, .module = true, .jsx = jsx}};
  options.transform.typescript = language != js::Language::JavaScript;
  options.compress = production;
  options.minify = production;
  options.mappings = true;
  auto first = js::compile(text, options);
  if (first.gave_up || has_error(first.parse_diagnostics)) return;
  js::CompileOptions plain{.source_type = {.language = js::Language::JavaScript, .module = true, .jsx = false}};
  auto again = js::compile(first.code, plain);
  if (again.gave_up || has_error(again.parse_diagnostics)) fault("compiled script does not parse", text, first.code);
  // Read back, unminified output prints as it was: the printer wrote the tree it was given.
  if (!production && again.code != first.code)
    fault("compiled script prints otherwise when read back", text, first.code + "\n--- read back ---\n" + again.code);
}

const VornelConfig& config() {
  static const VornelConfig c = [] {
    // An empty root: the transform finds no tsconfig, package or environment file of its own.
    auto root = std::filesystem::temp_directory_path() / "vornel-fuzz-root";
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    return config::default_config(root);
  }();
  return c;
}

// A component or data module that builds is a script the parser takes.
void module(std::string_view text, ModuleKind kind, std::string_view path, bool production) {
  auto out = transform::transform_module(text, kind, path, production, config());
  if (!out || out->is_css) return;
  js::CompileOptions plain{.source_type = {.language = js::Language::JavaScript, .module = true, .jsx = false}};
  auto again = js::compile(out->code, plain);
  if (again.gave_up || has_error(again.parse_diagnostics)) fault("built module does not parse", text, out->code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 16) {
    case 0: json_round_trip(text); break;
    case 1: css_round_trip(text, false); break;
    case 2: css_round_trip(text, true); break;
    case 3: source_map(text); break;
    case 4: html(text); break;
    case 5: script(text, js::Language::JavaScript, false, false); break;
    case 6: script(text, js::Language::JavaScript, false, true); break;
    case 7: script(text, js::Language::TypeScript, false, false); break;
    case 8: script(text, js::Language::JavaScript, true, false); break;
    case 9: script(text, js::Language::TypeScript, true, true); break;
    case 10: module(text, ModuleKind::vue, "App.vue", false); break;
    case 11: module(text, ModuleKind::vue, "App.vue", true); break;
    case 12: module(text, ModuleKind::svelte, "App.svelte", false); break;
    case 13: module(text, ModuleKind::svelte, "App.svelte", true); break;
    case 14: module(text, ModuleKind::json, "data.json", true); break;
    default: module(text, ModuleKind::css, "style.css", true); break;
  }
  return 0;
}
