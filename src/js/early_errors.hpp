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
#include <cstdint>
#include <vector>

#include "js/ast.hpp"
#include "js/parser.hpp"

namespace vornel::js {

// The diagnostics in source order of discovery (empty when the program has none).
//
// With `max_depth` set, the walk also tells whether the tree nests deeper than that, as
// nests_deeper_than(program, max_depth) does (or already at one level less): it then stops where it
// found out, sets `*too_deep` and what it returns is incomplete. The walk itself recurses no deeper
// than that, so it can run where a tree of that height fits.
std::vector<Diagnostic> early_errors(const Node* program, SourceType type, std::uint32_t max_depth = 0,
                                     bool* too_deep = nullptr);

}  // namespace vornel::js
