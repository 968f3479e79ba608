#pragma once
// The browser runtime of every dev page (hot updates, error overlay), the
// two page steps that every dev page goes through, and the built-in pages.
#include <string>
#include <string_view>

namespace vornel::dev_server {

// The runtime block: a line break and one classic <script> element. The
// full variant goes into GET /, the compact one into the other pages.
const std::string& hmr_client_runtime();
const std::string& hmr_client_runtime_compact();

// Inserts <script type="importmap"> before "</head>" (else before "<body",
// else at the front). `import_map` must already be safe inside a script
// element (build_import_map writes "<", ">" and "&" escaped).
std::string inject_import_map(std::string_view page, std::string_view import_map);
// Inserts the runtime block before "</body>", or appends it and "</body></html>".
std::string inject_hmr_runtime(std::string_view page, std::string_view runtime_block);

// The id of the style element of a style module or a component's side
// style: "__vornel_style_" and the request path (without leading "/") with
// every character other than ASCII letters and digits written "_". The
// runtime computes the same id for an update.
std::string style_element_id(std::string_view request_path);

// GET / when the project has no readable page: a root element and the
// module script `script` (escaped).
std::string builtin_dev_page(std::string_view script);
// An HTML entry whose page file cannot be read.
std::string builtin_entry_page(std::string_view name, std::string_view script);

extern const std::string_view kErrorPageHtml;

}  // namespace vornel::dev_server
