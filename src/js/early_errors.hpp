#pragma once
// The early errors of a parsed program: what the language rejects before running it, beyond what
// the grammar alone rules out. Redeclared names (let/const/class/function against each other, against
// var, parameters and catch parameters, duplicate imports), module exports (a name exported twice,
// two defaults, an export of a name the module does not declare), yield and await expressions in
// the parameters of generators and async functions, duplicate parameters of methods, labelled
// function declarations as the body of a loop, `if` or `with`, and a few strict-mode rules the parser
// leaves to this pass. TypeScript declarations that merge or only exist as types (interfaces, type
// aliases, enums, namespaces, overloads, `declare`) are not value bindings here; declaration files
// are not checked.
//
// The walk recurses into nested constructs: run it where the rest of the toolchain runs (on the deep
// stack for large sources).
#include <vector>

#include "js/ast.hpp"
#include "js/parser.hpp"

namespace vornel::js {

// The diagnostics in source order of discovery (empty when the program has none).
std::vector<Diagnostic> early_errors(const Node* program, SourceType type);

}  // namespace vornel::js
