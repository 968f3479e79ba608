#pragma once
// The script branch: JavaScript, TypeScript and JSX (and web workers) through
// the JS toolchain, then the text passes over the printed code.
#include <string>
#include <string_view>
#include <vector>

#include "js/toolchain.hpp"
#include "platform/error.hpp"
#include "transform/module_kind.hpp"
#include "transform/transform_output.hpp"

namespace vornel {
struct VornelConfig;
}

namespace vornel::transform {

class ProjectFiles;

// `kind` is js, ts, jsx, tsx or worker; it only supplies the source type when
// `path` gives none. Fills `dynamic_imports`, `is_worker`, `code`, `map` and
// `extracted`; `css_modules` is always absent and `is_css` false. `project`
// (may be null) holds what the build read of the root's files already.
Result<TransformOutput> transform_script(std::string_view source, ModuleKind kind, std::string_view path,
                                         bool production, const VornelConfig& config, ProjectFiles* project = nullptr);

// While one lives, the text passes of this thread's transforms take its mode
// name instead of development (transform_module_for_mode).
class ModeNameScope {
 public:
  explicit ModeNameScope(std::string_view mode);
  ~ModeNameScope();
  ModeNameScope(const ModeNameScope&) = delete;
  ModeNameScope& operator=(const ModeNameScope&) = delete;

 private:
  const std::string* saved_;
  std::string mode_;
};

// For the toolchain's transform_script once it has printed the module: runs
// the text passes on `printed` and completes the record (code, map,
// extracted, the given dynamic imports, is_worker from path and source).
TransformOutput complete_script_output(std::string printed, std::string_view source, std::string_view path,
                                       bool production, const VornelConfig& config,
                                       std::vector<std::string> dynamic_imports,
                                       std::vector<js::CodeMapping> mappings = {},
                                       bool import_call_patterns = true);

// The compile step of component scripts (Vue and Svelte scripts in
// TypeScript, Astro frontmatter, the JSX of MDX modules): parsed as a
// TypeScript module (JSX when `jsx`; `typescript` false parses JavaScript),
// types stripped and JSX lowered for `jsx_import_source` (empty: the
// toolchain's default) without development mode, printed with white space
// kept. Value imports stay even when the script does not use them (a
// template may). Diagnostics are dropped; when the parser gives up,
// `gave_up` is set, `error` holds its first message and `code` is the text
// unchanged.
struct ComponentScript {
  std::string code;
  bool gave_up = false;
  std::string error;
  std::vector<js::CodeMapping> mappings;  // when asked for: places of `code` in `text`
};
ComponentScript compile_component_script(std::string_view text, bool typescript, bool jsx,
                                         std::string_view jsx_import_source, bool keep_unused_imports = true,
                                         bool mappings = false);

// Whether a JavaScript module (JSX allowed) declares `name` at its top level
// (an import, a variable, a function or a class). A text the parser gives up
// on counts as declaring it.
bool script_declares(std::string_view code, std::string_view name);

}  // namespace vornel::transform
