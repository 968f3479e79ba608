#pragma once
// Branch of transform_module: the style branch, stylesheets (kind css), and the
// services that finish a stylesheet's result (CSS-module classes, the source
// map, the error values).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "css/css.hpp"
#include "platform/error.hpp"
#include "transform/module_kind.hpp"
#include "transform/transform_output.hpp"

namespace vornel {
struct VornelConfig;
}

namespace vornel::transform {

class ProjectFiles;

// What the style branch reads of the configuration.
struct StyleSettings {
  std::string root = ".";    // where PostCSS configuration files are looked for
  bool source_maps = true;   // the output gets a source map
  // Production maps: "external", "inline", "hidden" or "nosources".
  std::string source_map_mode = "external";
  // The project's browser targets; without them nothing is lowered or prefixed.
  std::optional<css::BrowserTargets> targets;
  // The build's reads of the root's files (may be null: the PostCSS
  // configuration is then looked for in `root` each time).
  ProjectFiles* project = nullptr;
};

// Builds the whole record for one module (or its error).
// `project` (may be null) holds what the build read of the root's files already.
Result<TransformOutput> transform_style(std::string_view source, ModuleKind kind, std::string_view path, bool production,
                                        const VornelConfig& config, ProjectFiles* project = nullptr);
// The same with the configuration fields it reads given directly.
Result<TransformOutput> transform_stylesheet(std::string_view source, std::string_view path, bool production,
                                             const StyleSettings& settings);

// A Tailwind v4 CSS-first sheet: the custom properties of its first @theme
// block (names without "--"), and whether it is one at all.
struct TailwindV4Sheet {
  std::unordered_map<std::string, std::string> theme;
  bool has_theme = false;
  bool is_v4 = false;
};
TailwindV4Sheet parse_tailwind_v4(std::string_view text);

struct PostcssPlugin {
  std::string name;
  std::unordered_map<std::string, std::string> options;  // option name -> JSON text of its value
};
struct PostcssConfig {
  std::vector<PostcssPlugin> plugins;
};
// Plugin names from the lines of a JavaScript-style configuration file.
PostcssConfig scan_postcss_config_text(std::string_view text);
// The project's PostCSS configuration, when it has one: the first of the
// configuration files in `root`, else the "postcss" member of its package.json.
std::optional<PostcssConfig> project_postcss_config(std::string_view root);
// Whether the project's PostCSS configuration inlines the sheets a sheet
// imports (postcss-import): its output then holds other files' text.
bool postcss_inlines_imports(std::string_view root);
// The same for a configuration already read.
bool postcss_inlines_imports(const std::optional<PostcssConfig>& config);

// The text between the braces of the first block at or after `start`, and the
// position right after the block. A block the text ends before closing runs to
// the last character.
struct BracedBlock {
  std::string_view body;
  std::size_t end = 0;
};
std::optional<BracedBlock> find_braced_block(std::string_view text, std::size_t start);

// Development output: every @container rule also written as a class rule
// ("cq-" + name + "-" + condition), so older browsers can be served by a script.
std::string polyfill_container_queries(std::string_view css);

// A CSS module: each local class of a selector renamed to "_" + name + "_" +
// 6 hex digits of BLAKE3(path + ":" + name); :global(.x) left plain and
// :local(.x) scoped, both unwrapped; composes declarations taken out and their
// classes (of this file, of another module file, or global) added to the
// exported value of the rule's classes. Values (0.25, url(a.b.png)) never
// name classes. A module file named by composes is @imported at the top.
struct CssModuleOutput {
  std::string code;
  std::vector<CssModuleClass> classes;  // in order of first occurrence
};
// `file` is the path of the file the text is written in, which composed
// module files are named relative to, when `path` (what the classes are scoped
// by) is not that path as given by css_module_path.
CssModuleOutput css_module_transform(std::string_view css, std::string_view path, std::string_view file = {});
// The path a CSS module's classes are scoped by: an absolute path below
// `root` written relative to it with "/" (so the same project built in
// another directory gets the same class names and output bytes); a relative
// path, or one with no root to go by, as written.
std::string css_module_path(std::string_view path, std::string_view root);
// The classes of css_module_transform.
std::vector<CssModuleClass> scope_css_module_classes(std::string_view css, std::string_view path);
// The classes of a CSS module that its script exports by name beside its
// default map: those whose name is a plain identifier (not a reserved word),
// each once, in the order of their first occurrence.
std::vector<std::string_view> css_module_export_names(const std::vector<CssModuleClass>& classes);
// Those named exports, one `export const name = "scoped";` line per class;
// empty when none.
std::string css_module_named_exports(const std::vector<CssModuleClass>& classes);
// The stylesheet with each class selector of the map renamed to its scoped name.
std::string apply_css_module_classes(std::string_view css, const std::vector<CssModuleClass>& classes);

// Version-3 source map JSON: one segment per line, line i to line i.
std::string css_inline_source_map(std::string_view path, std::string_view source, std::string_view css);

// The source map of a printed stylesheet in the given mode, with one segment
// per printed item: `mappings` give offsets into `css` and into `source`.
// "inline" appends the data-URL comment to `css` and gives no map;
// "nosources" leaves out the source text.
std::optional<std::string> css_printed_source_map(std::string& css, std::string_view path, std::string_view source,
                                                  std::string_view mode,
                                                  const std::vector<css::PrintedMapping>& mappings);

Error css_parse_error(std::string_view path, std::string_view error);

// Where `css` stops parsing as a stylesheet (a byte offset into it) and the
// parser's message without its place; nothing when it parses.
struct StylesheetProblem {
  std::size_t offset = 0;
  std::string message;
};
std::optional<StylesheetProblem> stylesheet_problem(std::string_view css);

// The error of a component's style block that does not parse as a stylesheet,
// placed in the component file: the block's text starts at byte `offset` of
// `source`. Nothing when the block parses.
std::optional<Error> component_style_error(std::string_view source, std::size_t offset, std::string_view css,
                                           std::string_view path, std::string_view root);

// A component's stylesheet as production writes it: the targets' rewrites
// applied, then minified. A text the stylesheet parser rejects stays as given.
std::string minify_component_style(std::string_view css, const std::optional<css::BrowserTargets>& targets);
Error css_nesting_error(std::string_view path, std::string_view error);
Error css_minify_error(std::string_view path, std::string_view error);
Error css_serialize_error(std::string_view path, std::string_view error);

}  // namespace vornel::transform
