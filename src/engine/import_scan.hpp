#pragma once
// The real imports of a transformed module, in source order.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornel::engine {

// Script output: the specifiers of static import declarations, export-from
// declarations, import() calls whose argument is a string literal, and the
// worker modules of new Worker(new URL("x", import.meta.url)) and
// new SharedWorker(…) with a local "x". Strings, comments, template literals
// and regular expressions are skipped.
std::vector<std::string> scan_script_imports(std::string_view code);

// A worker URL that names a module of the build: "./", "../" or "/" (not
// "//"), or a plain file name ("w.js", which the URL takes as "./w.js"): the
// import the build follows for it, else nothing.
std::optional<std::string> worker_url_specifier(std::string_view specifier);

// new URL("./file.ext", import.meta.url) outside a worker constructor names
// the file itself: the import the build follows for it is the file with
// ?url ("./" put before a plain file name such as "data.bin"). Nothing for a
// specifier that is not relative or carries a query.
std::optional<std::string> file_url_specifier(std::string_view specifier);

// Stylesheet output: the @import specifiers and the url() references to local
// files ("./" is put before a plain relative name; query and fragment cut).
// Remote URLs, data: URLs, fragments and root-absolute paths are not imports.
std::vector<std::string> scan_style_imports(std::string_view css);

// The local file a stylesheet's url() value names: the value without query
// and fragment, its percent escapes decoded (url(my%20photo.png) names
// "my photo.png"; a value whose escapes do not decode is taken as written),
// and "./" put before a plain relative name. Empty when nothing is left.
std::string css_url_file(std::string_view value);

// Whether `image-set(` or `-webkit-image-set(` (any case) starts at `p`, not as
// the end of a longer name: its string arguments are URLs.
bool image_set_at(std::string_view css, std::size_t p);

}  // namespace vornel::engine
