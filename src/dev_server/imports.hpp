#pragma once
// Text-level services of the dev server: the import scan and rewriting of
// served scripts, the require rewriting of CommonJS package files, the
// import map of the installed packages and the Content-Type by extension.
// None of them parses the script: they are plain substring searches.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"

namespace vornel::dev_server {

// The specifiers after `from "`, `from '`, `import "`, `import '` and
// `import(` (the next quoted text after it), sorted, without repeats.
// Comments and strings count: the scan is textual.
std::vector<std::string> extract_import_specifiers(std::string_view text);

// Relative specifiers ("./", "../") get a file extension
// (`complete_extension`); then each alias maps the specifiers that begin
// with its `from` to its `to` (every occurrence, the separator after `from`
// kept). Bare names, absolute paths and URLs stay as written.
std::string rewrite_imports(std::string_view code, const std::vector<PathAlias>& aliases);

// The aliases as the browser must see them: a target written relative
// ("./src") or as a file-system path inside the root names a folder of the
// project, so it becomes a root path ("/src"), as the build reads it; other
// targets stay as written.
std::vector<PathAlias> served_aliases(const std::vector<PathAlias>& aliases, const std::filesystem::path& root);

// ".js", ".ts", ".jsx", ".tsx", ".mjs", ".json" and ".css" endings stay;
// anything else gets ".tsx" (module serving tries the real extensions).
std::string complete_extension(std::string_view specifier);

// Relative `require("./x")` / `require('../x')` calls of a file below
// node_modules (`package_path` such as lodash/fp/index.js) are written as
// "/node_modules/..." paths; ".." climbs one level only.
std::string rewrite_requires(std::string_view text, std::string_view package_path);

// The node_modules directories whose packages the project sees, nearest
// first: root/node_modules, then that of every ancestor of the root (where a
// workspace hoists its packages). Only existing directories.
std::vector<std::filesystem::path> package_dirs(const std::filesystem::path& root);

// The import map JSON of the packages installed in `package_dirs(root)` (a
// name in a nearer directory wins): {"imports":{...}}, compact, keys in byte
// order; every package points at the dev server
// ("/node_modules/<name>/<entry>"), its "exports" subpaths too. "<", ">" and
// "&" are written as \u escapes so the text can stand in a <script> element.
std::string build_import_map(const std::filesystem::path& root);
// The entries of that import map: specifier → URL.
std::map<std::string, std::string> import_map_entries(const std::filesystem::path& root);
// The import map JSON of `entries`, as build_import_map writes it.
std::string import_map_json(std::map<std::string, std::string> entries);

// The specifiers (as `rewrite_imports` finds them) that `entries` names
// become their URLs: module workers do not see the page's import map.
std::string rewrite_bare_imports(std::string_view code, const std::map<std::string, std::string>& entries);

// Each closed specifier (as `rewrite_imports` finds them) for which
// `replacement` gives a text becomes that text.
std::string map_import_specifiers(std::string_view code,
                                  const std::function<std::optional<std::string>(std::string_view)>& replacement);

// Specifiers that name no package but a file of the project root
// ("src/locales/en.json", as glob imports write them) become "/src/...":
// the browser takes a bare specifier for a package.
std::string rewrite_root_file_imports(std::string_view code, const std::filesystem::path& root);

// A stylesheet that is put into the page as a <style> element: its relative
// url() and @import values resolve against the page, not the stylesheet, so
// they are written as absolute paths from the stylesheet's request path
// ("node_modules/x/font/x.css": "./fonts/x.woff2?v" becomes
// "/node_modules/x/font/fonts/x.woff2?v"). Remote, absolute, data and
// fragment values stay; so does a value that climbs above the root. With
// `root`, an @import of a name that is no file beside the sheet names the
// package's stylesheet ("@picocss/pico": "/node_modules/@picocss/pico/css/pico.min.css").
std::string absolute_css_urls(std::string_view css, std::string_view request_path,
                              const std::filesystem::path& root = {});

// A file of a package whose "browser" field (object form) replaces it:
// the request path of the replacement ("node_modules/axios/lib/platform/
// browser/index.js" for .../node/index.js), an empty text when the field
// maps it to false, nothing when the package keeps it. `rel` is the file's
// request path.
std::optional<std::string> browser_replacement(const std::filesystem::path& file, std::string_view rel);

// The URL the import map gives `specifier` (a package or one of its
// subpaths), worked out for that package alone; nothing for other names.
std::optional<std::string> package_url(const std::filesystem::path& root, std::string_view specifier);

// The entry file of an installed package, relative to its directory:
// "module", else "main" (when a string; "index.js" otherwise), else
// "index.js".
std::string package_entry(const std::filesystem::path& package_dir);

// Whether the nearest package.json above `file`, below node_modules, says
// `"sideEffects": false`: a module of it that the page does not use need not run.
bool package_has_no_side_effects(const std::filesystem::path& file);

// The Content-Type for the text after the last "." of `path` (exact case);
// "application/octet-stream" for anything not in the table.
std::string_view content_type_for(std::string_view path);

}  // namespace vornel::dev_server
