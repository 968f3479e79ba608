#pragma once
// The real imports of a transformed module, in source order.
#include <string>
#include <string_view>
#include <vector>

namespace vornel::engine {

// Script output: the specifiers of static import declarations, export-from
// declarations and import() calls whose argument is a string literal. Strings,
// comments, template literals and regular expressions are skipped.
std::vector<std::string> scan_script_imports(std::string_view code);

// Stylesheet output: the @import specifiers and the url() references to local
// files ("./" is put before a plain relative name; query and fragment cut).
// Remote URLs, data: URLs, fragments and root-absolute paths are not imports.
std::vector<std::string> scan_style_imports(std::string_view css);

}  // namespace vornel::engine
