// The component branches: Vue single-file components, Svelte components,
// Astro pages and MDX documents, each compiled by plain text processing into
// one ES module; the style block travels beside it in `extracted`.
#include "transform/component.hpp"

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <algorithm>
#include "js/early_errors.hpp"
#include "js/lexer.hpp"
#include "js/parser.hpp"
#include "platform/arena.hpp"
#include "platform/code_frame.hpp"
#include "platform/deep_stack.hpp"
#include "platform/hash.hpp"

#include "config/config.hpp"
#include "platform/text.hpp"
#include "transform/script.hpp"
#include "transform/sfc.hpp"
#include "transform/style.hpp"
#include "transform/svelte.hpp"
#include "transform/vue.hpp"
#include "transform/vue_hmr.hpp"

namespace vornel::transform {

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::string_view kSvelteScope = "svelte-vornel";

bool contains(std::string_view s, std::string_view what) { return s.find(what) != npos; }

// The text without its first "<open…" … "</close>" element (unchanged when either is missing).
std::string cut_first(std::string_view s, std::string_view open, std::string_view close) {
  auto a = s.find(open);
  auto b = s.find(close);
  if (a == npos || b == npos) return std::string(s);
  // Both are searched from the start, so an end tag before the start tag cuts nothing sensible:
  // keep the text then.
  if (b < a) return std::string(s);
  return std::string(s.substr(0, a)) + std::string(s.substr(b + close.size()));
}

std::string lines(std::initializer_list<std::string_view> ls) {
  std::string out;
  for (auto l : ls) {
    out += l;
    out += '\n';
  }
  return out;
}

// ---------------------------------------------------------------- Vue

Result<TransformOutput> vue_module(std::string_view source, std::string_view path, bool production,
                                   const VornelConfig& config) {
  auto out = compile_vue_sfc(source, path, production, config);
  if (out && !production) out->code = with_vue_hmr(std::move(out->code), source, path);
  return out;
}

// ---------------------------------------------------------------- Svelte

constexpr std::string_view kSvelteFooter =
    "\n"
    "// Svelte HMR — component-level hot replacement\n"
    "if (import.meta.hot) {\n"
    "  import.meta.hot.accept((newModule) => {\n"
    "    let __remounted = false;\n"
    "    if (newModule && newModule.default) {\n"
    "      // Find all mounted Svelte components and replace them\n"
    "      const __svelte_registry = window.__vornel_svelte_components;\n"
    "      if (__svelte_registry) {\n"
    "        for (const key of Object.keys(__svelte_registry)) {\n"
    "          const entry = __svelte_registry[key];\n"
    "          if (entry && typeof __vornel_current_component !== 'undefined' && "
    "entry.component === __vornel_current_component) {\n"
    "            // Destroy old component\n"
    "            if (entry.fragment && entry.fragment.destroy) {\n"
    "              entry.fragment.destroy();\n"
    "            }\n"
    "            // Remount with new component\n"
    "            const target = entry.target;\n"
    "            if (target && newModule.default.mount) {\n"
    "              const newFragment = newModule.default.mount(target, entry.props || {});\n"
    "              entry.fragment = newFragment;\n"
    "              entry.component = newModule.default;\n"
    "              __remounted = true;\n"
    "            }\n"
    "          }\n"
    "        }\n"
    "      }\n"
    "    }\n"
    "    // Nothing on the page runs the new component: show it by reloading.\n"
    "    if (!__remounted) import.meta.hot.invalidate();\n"
    "  });\n"
    "}\n";

// The first construct of a Svelte component that this compiler does not build
// (it builds static markup with {{ expression }} text, on: handlers and
// scoped styles): its offset in the source and what it is.
struct SvelteConstruct {
  std::size_t offset;
  std::string what;
};

std::optional<SvelteConstruct> svelte_unsupported(std::string_view source) {
  std::optional<SvelteConstruct> first;
  auto note = [&](std::size_t offset, std::string what) {
    if (!first || offset < first->offset) first = SvelteConstruct{offset, std::move(what)};
  };
  auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
  // Where the script and style blocks stand: markup rules do not apply there.
  std::vector<std::pair<std::size_t, std::size_t>> blocks;
  for (std::string_view tag : {std::string_view("script"), std::string_view("style")}) {
    std::string open = "<" + std::string(tag), close = "</" + std::string(tag) + ">";
    for (auto at = source.find(open); at != std::string_view::npos; at = source.find(open, at + 1)) {
      auto end = source.find(close, at);
      end = end == std::string_view::npos ? source.size() : end + close.size();
      blocks.emplace_back(at, end);
      if (tag == "script") {
        // Runes: $state(...), $props(), $derived(...), $effect(...) and the others.
        std::string_view body = source.substr(at, end - at);
        for (std::size_t d = body.find('$'); d != std::string_view::npos; d = body.find('$', d + 1)) {
          if (d > 0 && ident(body[d - 1])) continue;
          std::size_t e = d + 1;
          while (e < body.size() && ident(body[e])) ++e;
          std::string_view name = body.substr(d, e - d);
          static constexpr std::string_view kRunes[] = {"$state", "$props", "$derived", "$effect",
                                                        "$bindable", "$inspect", "$host"};
          if (e < body.size() && (body[e] == '(' || body[e] == '.') &&
              std::find(std::begin(kRunes), std::end(kRunes), name) != std::end(kRunes))
            note(at + d, "the rune " + std::string(name) + "()");
        }
      }
      at = end - 1;
    }
  }
  auto in_block = [&](std::size_t p) {
    return std::any_of(blocks.begin(), blocks.end(), [&](const auto& b) { return p >= b.first && p < b.second; });
  };
  for (std::size_t b = source.find('{'); b != std::string_view::npos; b = source.find('{', b + 1)) {
    if (in_block(b)) continue;
    if (b + 1 < source.size() && source[b + 1] == '{') {
      auto close = source.find("}}", b + 2);
      if (close == std::string_view::npos) break;
      b = close + 1;
      continue;
    }
    if (b + 1 < source.size() && (source[b + 1] == '#' || source[b + 1] == '@' || source[b + 1] == ':')) {
      std::size_t e = b + 2;
      while (e < source.size() && ident(source[e])) ++e;
      std::string word(source.substr(b + 1, e - b - 1));
      note(b, source[b + 1] == ':' ? "the {" + word + "} branch" : "the {" + word + "} block");
    } else {
      note(b, "a single-brace expression {...} in the markup");
    }
    break;
  }
  for (auto at = source.find("bind:"); at != std::string_view::npos; at = source.find("bind:", at + 1)) {
    if (in_block(at) || (at > 0 && !std::isspace(static_cast<unsigned char>(source[at - 1])))) continue;
    note(at, "the bind: directive");
    break;
  }
  // A component (<Child />, <ui.Card>): the DOM generator would make an unknown element of it.
  for (auto at = source.find('<'); at != std::string_view::npos; at = source.find('<', at + 1)) {
    if (in_block(at) || at + 1 >= source.size()) continue;
    std::size_t e = at + 1;
    while (e < source.size() && ident(source[e])) ++e;
    if (std::isupper(static_cast<unsigned char>(source[at + 1])) || (e > at + 1 && e < source.size() && source[e] == '.')) {
      note(at, "the component <" + std::string(source.substr(at + 1, e - at - 1)) + ">");
      break;
    }
  }
  // An event forwarded to the parent with a bare on: (no handler).
  for (auto at = source.find("on:"); at != std::string_view::npos; at = source.find("on:", at + 1)) {
    if (in_block(at) || at == 0 || !std::isspace(static_cast<unsigned char>(source[at - 1]))) continue;
    std::size_t e = at + 3;
    while (e < source.size() && (ident(source[e]) || source[e] == '|' || source[e] == '-')) ++e;
    if (e == at + 3) continue;
    std::size_t v = e;
    while (v < source.size() && std::isspace(static_cast<unsigned char>(source[v]))) ++v;
    if (v < source.size() && source[v] == '=') continue;
    note(at, "the event forwarded with " + std::string(source.substr(at, e - at)));
    break;
  }
  return first;
}

// Why a component's script, copied as written, would not run: the parser gave
// up on it or only recovered from it (a top-level `return`, ...), or the
// language rejects it (a name declared twice, ...).
std::optional<js::Diagnostic> script_problem(std::string_view script, bool typescript) {
  std::optional<js::Diagnostic> problem;
  run_deep(script.size(), [&] {
    Arena arena(script.size() * 4 + 4096);
    const js::SourceType type{typescript ? js::Language::TypeScript : js::Language::JavaScript, true, false};
    js::ParseResult parsed = js::parse(arena, script, type);
    if (parsed.panicked || !parsed.diagnostics.empty()) {
      problem = parsed.diagnostics.empty() ? js::Diagnostic{"unknown", {0, 0}} : parsed.diagnostics[0];
      return;
    }
    if (auto early = js::early_errors(parsed.program, type); !early.empty()) problem = early[0];
  });
  return problem;
}

// A compiled component is a script module like any other: import.meta.env, the defines, process.env,
// glob imports and worker URLs are done on its code as on a .js file's. Components keep going without
// a source map.
TransformOutput with_script_passes(TransformOutput compiled, std::string_view source, std::string_view path,
                                   bool production, const VornelConfig& config) {
  const VornelConfig* settings = &config;
  std::optional<VornelConfig> unmapped;
  if (config.source_maps) {
    unmapped.emplace(config);
    unmapped->source_maps = false;
    settings = &*unmapped;
  }
  TransformOutput passes = complete_script_output(std::move(compiled.code), source, path, production, *settings, {});
  compiled.code = std::move(passes.code);
  compiled.dynamic_imports = std::move(passes.dynamic_imports);
  compiled.is_worker = passes.is_worker;
  if (passes.extracted)
    compiled.extracted = compiled.extracted ? *compiled.extracted + "\n" + *passes.extracted : *passes.extracted;
  return compiled;
}

Result<TransformOutput> svelte_module(std::string_view source, std::string_view path, bool production,
                                      const VornelConfig& config) {
  auto script = extract_sfc_block(source, "script");
  if (script) {
    if (auto problem = script_problem(*script, contains(source, "<script lang=\"ts\""))) {
      Error e = Error::format("Failed to parse {}: {}", path, problem->message);
      if (const std::size_t at = source.find(*script); at != npos)
        e.caused_by(code_frame::describe(code_frame::display_path(std::filesystem::path(std::string(path)), config.root),
                                         source, std::min(at + problem->span.start, source.size()),
                                         std::min(at + std::max(problem->span.end, problem->span.start + 1), source.size()),
                                         problem->message));
      return fail(std::move(e));
    }
  }
  auto style = extract_sfc_block(source, "style");
  if (style) {
    const std::size_t at = source.find(*style);
    if (auto e = component_style_error(source, at == npos ? 0 : at, *style, path, config.root.string()))
      return fail(std::move(*e));
  }
  std::string markup = std::string(source);
  markup = cut_first(markup, "<script", "</script>");
  markup = cut_first(markup, "<style", "</style>");
  markup = std::string(text::trim_white_space(markup));
  const bool scoped = contains(source, "<style scoped");
  const std::string_view scope = scoped ? kSvelteScope : std::string_view{};

  TransformOutput out;
  if (style) out.extracted = scoped ? scope_css_rules(*style, kSvelteScope) : *style;

  std::string code = "// Svelte component — compiled by Vornel\n";
  if (script) {
    code += contains(source, "<script lang=\"ts\"") ? compile_component_script(*script, true, false, {}).code : *script;
    code += '\n';
  }

  std::vector<TemplateNode> nodes;
  if (!markup.empty()) nodes = parse_template_nodes(markup);
  const std::string indent = "    ";
  std::string body;
  if (nodes.empty()) {
    body = indent + "root = document.createElement('div');\n";
  } else if (nodes.size() == 1) {
    body = generate_svelte_dom(nodes[0], "root", 2, scope);
    // The fragment declares root: its creating statement assigns it.
    const std::string decl = indent + "const root = ";
    if (body.starts_with(decl)) body.erase(indent.size(), 6);
  } else {
    body = indent + "root = document.createDocumentFragment();\n";
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      std::string name = fmt::format("child_{}", i);
      body += generate_svelte_dom(nodes[i], name, 2, scope);
      body += indent + "root.appendChild(" + name + ");\n";
    }
  }
  code += "\n";
  code += lines({"// Svelte component — compiled by Vornel", "function create_fragment(ctx) {", "  let root;"});
  code += body;
  code += '\n';
  code += lines({
      "  return {",
      "    mount(target) {",
      "      target.appendChild(root);",
      "    },",
      "    destroy() {",
      "      if (root && root.parentNode) root.parentNode.removeChild(root);",
      "    }",
      "  };",
      "}",
      "",
      "export default {",
      "  create_fragment,",
      "  mount(target, props) {",
      "    const ctx = { ...props };",
      "    const frag = create_fragment(ctx);",
      "    frag.mount(target);",
      "    return frag;",
      "  }",
      "};",
  });
  // Also callable as a component (`Component(anchor, props)`, as svelte's mount and the
  // components of the full compiler call it): the object's members ride on a function.
  const std::string plain_export = "export default {\n  create_fragment,";
  if (auto at = code.rfind(plain_export); at != npos)
    code.replace(at, plain_export.size(),
                 "export default Object.assign(function (anchor, props) {\n"
                 "  const frag = create_fragment({ ...props });\n"
                 "  frag.mount({ appendChild: (node) => anchor.before(node) });\n"
                 "  return frag;\n"
                 "}, {\n  create_fragment,");
  if (auto at = code.rfind("  }\n};\n"); at != npos) code.replace(at, 7, "  }\n});\n");
  if (!production) code += kSvelteFooter;
  // The markup's {{ }} expressions go into the code as written.
  if (auto problem = script_problem(code, false))
    return failf("Cannot compile {} for Svelte: an expression in the markup does not parse ({})",
                 code_frame::display_path(std::filesystem::path(std::string(path)), config.root), problem->message);
  out.code = std::move(code);
  return with_script_passes(std::move(out), source, path, production, config);
}

// Stands for the key of the module's whole served code until the script
// passes are done (a glob that matches one more file changes the code).
constexpr std::string_view kSvelteCodeKey = "__vornel_svelte_code_key__";

// A compiled component whose instances are drawn through a cell that the
// module's next versions set to their own component: a hot update redraws
// every instance in place, and the page goes on. The default export carries
// its component and a key of the compiled code; the accept of the version
// that runs sets the cell. A save of the component's own file that compiles
// to the code on the page (an error mended back to the text that runs)
// redraws nothing, so the state stays; a save of a module it imports
// redraws with the new bindings. A module that does not have the compiler's
// export is left as it is.
std::string with_svelte_hot_cell(std::string code) {
  constexpr std::string_view kExport = "export default function ($$anchor, $$props = {}) {\n";
  const auto at = code.rfind(kExport);
  if (at == npos) return code;
  code.replace(at, kExport.size(), "function $$component($$anchor, $$props = {}) {\n");
  code +=
      "\n"
      "// Svelte HMR — instances drawn through the component's cell\n"
      "var $$hot_key = \"" + std::string(kSvelteCodeKey) + "\";\n"
      "var $$hot_cell = import.meta.hot ? import.meta.hot.data.svelte_component : undefined;\n"
      "if (import.meta.hot) {\n"
      "  const $$hot_data = import.meta.hot.data;\n"
      "  if (!$$hot_cell) {\n"
      "    $$hot_cell = $$hot_data.svelte_component = $.state($$component, true);\n"
      "    $$hot_data.svelte_key = $$hot_key;\n"
      "  }\n"
      "  import.meta.hot.accept((next) => {\n"
      "    const c = next && next.default;\n"
      "    if (!c || typeof c.$$component !== 'function') return;\n"
      "    if (import.meta.hot.__vornel_own_save && c.$$key === $$hot_data.svelte_key) return;\n"
      "    $$hot_data.svelte_key = c.$$key;\n"
      "    $.set($$hot_cell, c.$$component);\n"
      "  });\n"
      "}\n"
      "export default function $$hot_wrapper($$anchor, $$props = {}) {\n"
      "  if (!$$hot_cell) return $$component($$anchor, $$props);\n"
      "  let $$exports;\n"
      "  $.dynamic($$anchor, () => $.get($$hot_cell), ($$c, $$a) => { $$exports = $$c($$a, $$props); });\n"
      "  return $$exports;\n"
      "}\n"
      "$$hot_wrapper.$$component = $$component;\n"
      "$$hot_wrapper.$$key = $$hot_key;\n";
  return code;
}

Result<TransformOutput> full_svelte_module(std::string_view source, std::string_view path, bool production,
                                           const VornelConfig& config) {
  const std::string shown = code_frame::display_path(std::filesystem::path(path), config.root);
  // Where the project has the svelte package, components open its component context too.
  bool svelte_installed = false;
  std::error_code ec;
  for (auto dir = std::filesystem::absolute(config.root.empty() ? std::filesystem::path(".") : config.root, ec);
       !ec && !dir.empty(); dir = dir.parent_path()) {
    if (std::filesystem::is_regular_file(dir / "node_modules" / "svelte" / "package.json", ec)) {
      svelte_installed = true;
      break;
    }
    if (dir == dir.parent_path()) break;
  }
  SvelteCompiled compiled;
  if (auto error = compile_svelte(source, "svelte-" + vue_scope_id(shown).substr(7), compiled, svelte_installed)) {
    auto at = code_frame::locate(source, error->offset);
    return failf("Cannot compile {}:{}:{} for Svelte: {}", shown, at.line, at.column, error->message);
  }
  if (!production) compiled.code = with_svelte_hot_cell(std::move(compiled.code));
  TransformOutput out;
  out.extracted = std::move(compiled.css);
  // TypeScript anywhere in the component (script or markup): stripped from the whole module.
  if (contains(source, "lang=\"ts\"") || contains(source, "lang='ts'") || contains(source, "lang=\"typescript\"")) {
    ComponentScript js = compile_component_script(compiled.code, true, false, {});
    if (js.gave_up) return failf("Cannot compile {} for Svelte: {}", shown, js.error);
    out.code = std::move(js.code);
  } else {
    out.code = std::move(compiled.code);
  }
  TransformOutput done = with_script_passes(std::move(out), source, path, production, config);
  if (!production)
    if (auto at = done.code.find(kSvelteCodeKey); at != npos)
      done.code.replace(at, kSvelteCodeKey.size(), fmt::format("{:016x}", hash::content_hash(done.code)));
  return done;
}

// ---------------------------------------------------------------- Astro

// The template as the body of a template literal whose value is the text
// itself: "\", "`" and "${" first, then line breaks and double quotes.
std::string template_literal_text(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (std::size_t i = 0; i < s.size(); ++i) {
    char ch = s[i];
    switch (ch) {
      case '\\': out += "\\\\"; break;
      case '`': out += "\\`"; break;
      case '$':
        out += (i + 1 < s.size() && s[i + 1] == '{') ? "\\$" : "$";
        break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      default: out += ch;
    }
  }
  return out;
}

TransformOutput astro_module(std::string_view source) {
  std::optional<std::string> frontmatter;
  std::string template_text;
  auto first = source.find("---");
  auto second = first == npos ? npos : source.find("---", first + 3);
  if (second != npos) {
    frontmatter = std::string(text::trim_white_space(source.substr(first + 3, second - first - 3)));
    template_text = std::string(text::trim_white_space(cut_first(source.substr(second + 3), "<style", "</style>")));
  } else {
    template_text = std::string(text::trim_white_space(source));
  }
  TransformOutput out;
  out.extracted = extract_sfc_block(source, "style");

  std::string code = "// Astro component — compiled by Vornel\n";
  if (frontmatter) {
    code += compile_component_script(*frontmatter, true, false, {}).code;
    code += '\n';
  }
  code += "\n";
  code += lines({"// Astro render function", "export async function render(props) {"});
  code += "  return `" + template_literal_text(template_text) + "`;\n";
  code += lines({"}", "", "export default {", "  render,", "};"});

  out.code = std::move(code);
  return out;
}

// ---------------------------------------------------------------- MDX

constexpr std::string_view kReservedWords[] = {
    "arguments", "await",    "break",     "case",       "catch",   "class",   "const",   "continue",
    "debugger",  "default",  "delete",    "do",         "else",    "enum",    "eval",    "export",
    "extends",   "false",    "finally",   "for",        "function", "if",     "implements", "import",
    "in",        "instanceof", "interface", "let",      "new",     "null",    "package", "private",
    "protected", "public",   "return",    "static",     "super",   "switch",  "this",    "throw",
    "true",      "try",      "typeof",    "var",        "void",    "while",   "with",    "yield",
    "undefined", "NaN",      "Infinity",
    // Names the module itself binds.
    "frontmatter", "MDXContent",
};

// A name that can stand after "export const": an identifier (ASCII or
// Unicode letters) that is not reserved and not bound by the module itself.
bool exportable_name(std::string_view key) {
  if (key.empty()) return false;
  std::size_t pos = 0;
  bool start = true;
  while (pos < key.size()) {
    char32_t cp = text::next_code_point(key, pos);
    bool letter = cp == '_' || cp == '$' || (cp < 0x80 ? ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z') : text::is_alphabetic(cp));
    bool digit = cp < 0x80 ? (cp >= '0' && cp <= '9') : text::is_numeric(cp);
    if (!(letter || (!start && digit))) return false;
    start = false;
  }
  // The JSX runtime's imports are bound under names starting with "_".
  if (key.starts_with("_jsx") || key.starts_with("_Fragment")) return false;
  for (auto w : kReservedWords)
    if (key == w) return false;
  return true;
}

std::string_view strip_quotes(std::string_view v) {
  while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
  return v;
}

std::string mdx_body_html(std::string_view body) {
  std::string html;
  bool in_code = false;
  bool in_list = false;
  std::string code_lang;
  std::string code_text;
  std::size_t pos = 0;
  while (pos < body.size()) {
    auto nl = body.find('\n', pos);
    std::string_view line = body.substr(pos, (nl == npos ? body.size() : nl) - pos);
    pos = nl == npos ? body.size() : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view t = text::trim_start_white_space(line);
    if (t.starts_with("```")) {
      if (in_code) {
        // The code as one JSX string expression: JSX text would fold its line breaks.
        html += "<pre><code class=\"language-" + text::html_escape(code_lang, text::HtmlEscape::JsxText) + "\">{" + text::js_string_literal(code_text) +
                "}</code></pre>\n";
        code_text.clear();
        in_code = false;
      } else {
        code_lang = std::string(text::trim_white_space(t.substr(3)));
        in_code = true;
      }
      continue;
    }
    if (in_code) {
      code_text += line;
      code_text += '\n';
      continue;
    }
    static constexpr std::pair<std::string_view, std::string_view> kHeadings[] = {
        {"# ", "h1"}, {"## ", "h2"}, {"### ", "h3"}, {"#### ", "h4"}};
    bool heading = false;
    for (const auto& [marker, tag] : kHeadings) {
      if (t.starts_with(marker)) {
        html += fmt::format("<{}>{}</{}>\n", tag, render_inline_markdown(t.substr(marker.size())), tag);
        heading = true;
        break;
      }
    }
    if (heading) continue;
    if (t.starts_with("- ") || t.starts_with("* ")) {
      if (!in_list) {
        html += "<ul>\n";
        in_list = true;
      }
      html += "  <li>" + render_inline_markdown(text::trim_white_space(t.substr(2))) + "</li>\n";
      continue;
    }
    if (in_list) {
      html += "</ul>\n";
      in_list = false;
    }
    std::string_view trimmed = text::trim_white_space(line);
    if (t.starts_with("> ")) {
      html += "<blockquote>" + render_inline_markdown(t.substr(2)) + "</blockquote>\n";
    } else if (trimmed == "---" || trimmed == "***" || trimmed == "___") {
      html += "<hr />\n";
    } else if (!trimmed.empty() && trimmed.starts_with('<')) {
      html += trimmed;
      html += '\n';
    } else if (!trimmed.empty()) {
      html += "<p>" + render_inline_markdown(trimmed) + "</p>\n";
    }
  }
  if (in_list) html += "</ul>\n";
  return html;
}

std::string jsx_import_source(const VornelConfig& config) {
  switch (config.framework) {
    case Framework::Vue: return "vue";
    case Framework::Solid: return "solid-js";
    default: return "react";
  }
}

Result<TransformOutput> mdx_module(std::string_view source, std::string_view path, const VornelConfig& config) {
  std::vector<std::pair<std::string, std::string>> frontmatter;  // first-seen order
  std::string_view body = source;
  if (source.starts_with("---")) {
    auto close = source.find("---", 3);
    if (close != npos) {
      std::string_view fm = source.substr(3, close - 3);
      body = text::trim_start_white_space(source.substr(close + 3));
      std::size_t pos = 0;
      while (pos < fm.size()) {
        auto nl = fm.find('\n', pos);
        std::string_view line = text::trim_white_space(fm.substr(pos, (nl == npos ? fm.size() : nl) - pos));
        pos = nl == npos ? fm.size() : nl + 1;
        auto colon = line.find(':');
        if (colon == npos) continue;
        std::string key(text::trim_white_space(line.substr(0, colon)));
        if (key.empty()) continue;
        std::string value(strip_quotes(text::trim_white_space(line.substr(colon + 1))));
        bool replaced = false;
        for (auto& [k, v] : frontmatter) {
          if (k == key) {
            v = value;
            replaced = true;
          }
        }
        if (!replaced) frontmatter.emplace_back(std::move(key), std::move(value));
      }
    }
  }

  std::string code;
  for (const auto& [key, value] : frontmatter) {
    if (exportable_name(key)) code += "export const " + key + " = " + text::js_string_literal(value) + ";\n";
  }
  code += "export const frontmatter = { ";
  for (std::size_t i = 0; i < frontmatter.size(); ++i) {
    if (i) code += ", ";
    code += text::js_string_literal(frontmatter[i].first) + ": " + text::js_string_literal(frontmatter[i].second);
  }
  code += " };\n";
  code += "export default function MDXContent() {\n  return (\n    <>\n";
  code += mdx_body_html(body);
  code += "    </>\n  );\n}\n";

  // The module is JSX: lowered here, so what is served and written is plain JavaScript.
  ComponentScript lowered = compile_component_script(code, false, true, jsx_import_source(config), false);
  if (lowered.gave_up) return failf("Failed to parse {}: {}", path, lowered.error);
  TransformOutput out;
  out.code = std::move(lowered.code);
  return out;
}

}  // namespace

Result<TransformOutput> transform_component(std::string_view source, ModuleKind kind, std::string_view path,
                                            bool production, const VornelConfig& config) {
  switch (kind) {
    case ModuleKind::vue: return vue_module(source, path, production, config);
    case ModuleKind::svelte:
      // Runes, single-brace expressions and blocks take the full compiler; static markup
      // with {{ }} text and on: strings keeps the DOM generator.
      // So do components that draw SVG or MathML: the DOM generator makes HTML elements only.
      if (svelte_unsupported(source) || contains(source, "<svelte:") || contains(source, "<slot") ||
          contains(source, "<svg") || contains(source, "<math"))
        return full_svelte_module(source, path, production, config);
      return svelte_module(source, path, production, config);
    case ModuleKind::astro: return astro_module(source);
    case ModuleKind::mdx: return mdx_module(source, path, config);
    default: return failf("{} is not a component module", path);
  }
}

}  // namespace vornel::transform
