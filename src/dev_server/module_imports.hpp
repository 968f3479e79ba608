#pragma once
// The imports of a served script, resolved as the build resolves them
// (extension and index probing, aliases, tsconfig paths, package exports)
// and written as the URLs under which the dev server serves those files, so
// that every way of naming a file reaches one module instance.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "platform/text.hpp"
#include "transform/source_map.hpp"

namespace vornel::dev_server {

struct ServedImports {
  std::string code;
  // Request paths (no leading "/", no query) of the modules the code
  // imports, each once, in source order.
  std::vector<std::string> imported;
  // The replacements made, in ascending order (for the source map).
  std::vector<transform::TextEdit> edits;
  // Import specifiers that name no file: the specifier and the reason.
  std::vector<std::pair<std::string, std::string>> unresolved;
};

// The URL path under which the dev server serves `file`: "/" and its path
// below the root, or "/node_modules/…" for a package file of a node_modules
// directory above the root (a workspace's hoisted packages); nothing for a
// file elsewhere. Bytes outside the unreserved set are percent-escaped.
std::optional<std::string> served_url(const std::filesystem::path& root, const std::filesystem::path& file);

using text::url_path_escaped;

// The string literals (quotes included) that name modules in the
// import.meta.hot.accept(...) calls of `code`: a string or an array of
// strings as first argument.
struct AcceptedLiteral {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string_view text;  // without the quotes
};
std::vector<AcceptedLiteral> hot_accept_literals(std::string_view code);

// Rewrites the specifiers of the static imports, export-from declarations,
// import() calls with a literal and worker URLs of `code` (found by parsing
// it: string literals elsewhere stay as written) to the URLs of the files
// they resolve to from `importer`; so are the modules named by
// import.meta.hot.accept that are not written relative to the importer or
// the root (an alias, a tsconfig path), for the page to know them. A specifier that resolves to nothing
// becomes what `unresolved` gives for it (nothing: its text stays).
// `is_commonjs` tells the package files that are CommonJS: named imports of
// those read the module's exports object. Nothing when the code does not
// parse.
std::optional<ServedImports> resolve_served_imports(
    std::string_view code, const std::filesystem::path& importer, const VornelConfig& config,
    const std::function<bool(const std::filesystem::path&)>& is_commonjs,
    const std::function<std::optional<std::string>(const std::string&)>& unresolved);

// The source map of a served script: `map_json` describes `before`, the
// transformed code; `after` is the served text, `before` with `edits`
// applied (sorted, an insertion at 0 for what is put before it). Its one
// source is named `source_url` (the URL the file is served under), so that
// the browser shows the file where it is served. Nothing when the map
// cannot be read.
std::optional<std::string> served_source_map(std::string_view map_json, std::string_view before, std::string_view after,
                                             const std::vector<transform::TextEdit>& edits,
                                             std::string_view source_url);

// A source map of `code` that leads each of its lines whose text (without
// the indentation) is a line of `source` to that line: for the output of a
// transform that gives no map of its own (a component's compiled script).
std::string line_source_map(std::string_view code, std::string_view source);

// The comment that carries a source map inline at the end of a script.
std::string inline_source_map_comment(std::string_view map_json);

}  // namespace vornel::dev_server
