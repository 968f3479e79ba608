#pragma once
// The transformer: removes TypeScript (annotations, type-only declarations and
// imports; lowers enums, namespaces, parameter properties, `import x =` and
// `export =`) and lowers JSX to calls of the automatic JSX runtime. It rewrites
// the tree in place and reports diagnostics; it never fails.
#include <string>
#include <string_view>
#include <vector>

#include "js/ast.hpp"
#include "js/parser.hpp"
#include "platform/arena.hpp"

namespace vornel::js {

struct TransformOptions {
  bool typescript = false;          // the tree came from TypeScript
  bool jsx_development = false;     // jsxDEV from "{source}/jsx-dev-runtime"
  std::string jsx_import_source = "react";
  // Component scripts: value imports the script does not use stay (the
  // template may use them); type-only imports still go.
  bool keep_unused_imports = false;
  // Decorators: lowered to the legacy (experimentalDecorators) calls, else
  // to the standard ones.
  bool legacy_decorators = false;
  // With legacy decorators: instance fields are assigned in the constructor
  // (tsconfig.json's useDefineForClassFields false), so that accessors that
  // decorators put on the prototype see them.
  bool assign_class_fields = false;
  // Imports asking for a JSON module (`with { type: "json" }`, in a static
  // import or an import() call) lose that request: for a tool that serves
  // every module as a script, a browser would refuse the module it asks for.
  bool drop_json_import_attributes = false;
  // False when the parser saw no JSX (ParseResult::jsx): the JSX lowering walk is skipped.
  bool may_have_jsx = true;
  // False when the parser saw no decorator and no `accessor` member (ParseResult::decorators): the
  // decorator lowering walk is skipped.
  bool may_have_decorators = true;
  // False when no name in the tree was written with an escape (ParseResult::escaped_names).
  bool may_have_escaped_names = true;
  // False when no name in the tree is createClass or createReactClass as written, without escapes
  // (ParseResult::create_class_names).
  bool may_have_create_class_names = true;
  // False when no import() call has options (ParseResult::import_call_options): the walk for the
  // JSON requests among them is skipped; and when no import or export statement has attributes
  // either (ParseResult::import_attributes), there is no JSON request to look for.
  bool may_have_import_call_options = true;
  bool may_have_import_attributes = true;
};

struct TransformResult {
  std::vector<Diagnostic> diagnostics;
};

TransformResult transform(Arena& arena, Node* program, std::string_view source, const TransformOptions& options);

}  // namespace vornel::js
