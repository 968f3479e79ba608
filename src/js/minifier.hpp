#pragma once
// The production compressor: a safe subset of rewrites that never renames an
// identifier. It drops `debugger` and empty statements, folds expressions made
// of literals only, removes `if` branches whose test is a literal, and joins
// adjacent declarations of the same kind. Shapes that later text passes look
// for (process.env.X, import.meta.env.X, import.meta.glob calls and their
// options, workers, tagged templates, style calls) contain non-literal parts
// and are never touched.
#include "js/ast.hpp"
#include "platform/arena.hpp"

namespace vornel::js {

void compress(Arena& arena, Node* program);

}  // namespace vornel::js
