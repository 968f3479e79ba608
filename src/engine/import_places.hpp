#pragma once
// The string literals in a module's output that name other modules.
#include <optional>
#include <string_view>
#include <vector>

#include "engine/module.hpp"

namespace vornel::engine {

// Static imports, export-from, import() with a literal, worker URLs and, for
// CommonJS, require calls, in source order; nothing when the code does not parse.
std::optional<std::vector<SpecifierRef>> find_specifier_refs(std::string_view code, bool commonjs);

}  // namespace vornel::engine
