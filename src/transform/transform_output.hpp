#pragma once
// The result of transforming one module.
#include <optional>
#include <string>
#include <vector>

namespace vornel {

// One pair of a CSS-module map: the class as written and its scoped name.
struct CssModuleClass {
  std::string name;
  std::string scoped;

  bool operator==(const CssModuleClass&) const = default;
};

struct TransformOutput {
  // JavaScript for every kind but css; CSS for css.
  std::string code;
  // Relative dynamic-import specifiers of a script; empty for other kinds.
  std::vector<std::string> dynamic_imports;
  // Version-3 source map JSON of `code`, when one was made.
  std::optional<std::string> map;
  // Only for a CSS module file (".module.css"), in order of first occurrence.
  std::optional<std::vector<CssModuleClass>> css_modules;
  // Side text a branch took out of the module: a component's style, the CSS
  // of CSS-in-JS, the optimised markup of an SVG asset.
  std::optional<std::string> extracted;
  bool is_css = false;
  bool is_worker = false;

  bool operator==(const TransformOutput&) const = default;
};

}  // namespace vornel
