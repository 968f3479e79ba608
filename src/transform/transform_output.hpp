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

// One file that a module's code names and that the build must write into the
// output directory: the asset behind a URL export, an encoded image copy that
// a srcset lists, a WebAssembly file its loader fetches. Emission writes
// `data` to `path` (relative to the output directory, "/" separated, never
// absolute and never climbing out with ".."); several modules may hand over
// the same path with the same bytes.
struct AssetFile {
  std::string path;
  std::string data;

  bool operator==(const AssetFile&) const = default;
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
  // The files `code` names by URL, for emission to write (asset modules only;
  // empty for every other kind and for inlined assets).
  std::vector<AssetFile> asset_files;

  bool operator==(const TransformOutput&) const = default;
};

}  // namespace vornel
