#pragma once
// CommonJS interop: a CommonJS file becomes an ES module whose default export
// is its `module.exports` and whose named exports are the properties it
// assigns. Each `require("x")` returns the exports of the module "x" resolved
// to, imported ahead of the wrapped code.
#include <string>
#include <string_view>
#include <vector>

namespace vornel::engine {

// A file is CommonJS when it has no import or export statement and assigns
// `module.exports` or `exports.x`, or calls `require(`.
bool is_commonjs(std::string_view text);

// The text with comments and the contents of string, template and regular
// expression literals blanked (line breaks, quotes and slashes kept; the code
// of template substitutions stays), for searches that must not look inside them.
std::string blank_comments_and_strings(std::string_view text);

struct CjsExportNames {
  std::vector<std::string> names;       // exports.NAME / module.exports.NAME / defineProperty
  std::vector<std::string> reexports;   // module.exports = require("x")
};
// Statically visible export names of a CommonJS text (as in node's interop):
// `exports.a = …`, `module.exports.a = …`, `exports["a"] = …`,
// `Object.defineProperty(exports, "a", …)`, and whole re-exports through
// `module.exports = require("x")`.
CjsExportNames detect_cjs_exports(std::string_view text);

// The string-literal arguments of `require(…)` calls, in source order, repeats removed.
std::vector<std::string> find_require_calls(std::string_view text);

struct CjsRequire {
  std::string specifier;  // as written in the require call
  std::string url;        // what the emitted module imports instead
  bool target_is_cjs = false;
  // A JSON file or a module the browser field turns off: require gives its
  // value (the default export), not a namespace holding it.
  bool target_is_value = false;
};

// The ES module text of a CommonJS file. `names` become named exports (only
// valid identifiers that are not reserved words; "default" and "__esModule"
// are left to the default export). `source_offset`, when given, receives
// where the (unchanged) source starts in the result.
std::string wrap_commonjs_as_esm(std::string_view name, std::string_view source,
                                 const std::vector<CjsRequire>& deps, const std::vector<std::string>& names,
                                 std::size_t* source_offset = nullptr);

// The same, but the file's code runs when it is first required (or when its
// module is evaluated, whichever comes first): CommonJS files that require
// each other in a cycle see each other's exports as far as they are filled,
// as in Node, instead of failing before either runs (which of them runs
// first follows the order of evaluation). Its CommonJS imports should be
// wrapped this way too.
std::string wrap_commonjs_as_lazy_esm(std::string_view name, std::string_view source,
                                      const std::vector<CjsRequire>& deps, const std::vector<std::string>& names,
                                      std::size_t* source_offset = nullptr);

}  // namespace vornel::engine
