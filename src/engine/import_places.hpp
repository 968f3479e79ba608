#pragma once
// The string literals in a module's output that name other modules.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/module.hpp"

namespace vornel::engine {

// Static imports, export-from, import() with a literal, worker URLs and, for
// CommonJS, require calls, in source order; nothing when the code does not parse.
std::optional<std::vector<SpecifierRef>> find_specifier_refs(std::string_view code, bool commonjs);

// Where `, { type: "module" }` goes when `r` is the literal of a worker
// constructor given nothing but the URL:
// new Worker(new URL("x", import.meta.url)) (or SharedWorker), the offset of
// the constructor's ")". Nothing for any other reference.
std::optional<std::size_t> classic_worker_options_at(std::string_view code, const SpecifierRef& r);

// Where a module's output names other modules (find_specifier_refs) and,
// for an ES module, what it exports and imports by name (absent for
// CommonJS, for code with syntax errors and for export forms not followed).
struct OutputPlaces {
  std::vector<SpecifierRef> refs;
  std::optional<ModuleLinks> links;
};
std::optional<OutputPlaces> scan_output(std::string_view code, bool commonjs);

// The exports of a module of data only (`export const NAME = VALUE;` and
// `export default VALUE;` with literal values, as a JSON file's output is),
// found without parsing it; nothing for any other code.
std::optional<ModuleLinks> data_module_links(std::string_view code);

// A replacement of code[start, end) by `text` (an insertion when both are equal).
struct TextSplice {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string text;
};

// Named imports of CommonJS modules (those `is_commonjs` names) read from
// the module's exports, which are its default import: the names a CommonJS
// module assigns at run time cannot all be seen in its text.
//   import { a, b as c } from "x"   ->  import  __vornel_cjs_0  from "x";const a=__vornel_cjs_0.a,c=__vornel_cjs_0.b;
//   import D, { a } from "x"        ->  import D from "x";const a=D.a;
//   import * as ns from "x"         ->  import  __vornel_cjs_0  from "x";const ns=Object.assign(Object.create(null),__vornel_cjs_0,{default:__vornel_cjs_0});
//   export { a as b } from "x"      ->  import __vornel_cjs_0 from "x";const __vornel_cjs_0_0=__vornel_cjs_0.a;export{__vornel_cjs_0_0 as b};
// `default` names the exports themselves. The splices are sorted and touch
// no specifier literal; nothing when the code does not parse.
std::optional<std::vector<TextSplice>> commonjs_import_splices(std::string_view code,
                                                               const std::function<bool(const std::string&)>& is_commonjs);

// How a module's export names come to it: passed on from another module
// (`export { a as b } from "x"`, or an imported binding exported again),
// bound by the module itself, or through `export * from`.
struct ExportRoutes {
  std::map<std::string, std::pair<std::string, std::string>> passed;  // name -> specifier, its name there
  std::set<std::string> own;
  std::vector<std::string> star_from;
};
// Nothing when the code does not parse as a module.
std::optional<ExportRoutes> export_routes(std::string_view code);

// An import declaration that binds names only: import { a, b as c } from "x".
struct NamedImport {
  std::uint32_t start = 0;  // the declaration
  std::uint32_t end = 0;
  std::string specifier;
  std::vector<std::pair<std::string, std::string>> names;  // imported name, local name
};
// In source order; nothing when the code does not parse as a module.
std::optional<std::vector<NamedImport>> named_imports(std::string_view code);

}  // namespace vornel::engine
