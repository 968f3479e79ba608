#pragma once
// Module serving: one project file per request, transformed for the browser.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "dev_server/dev_state.hpp"
#include "platform/http_server.hpp"
#include "transform/transform_output.hpp"

namespace vornel::dev_server {

// The extensions tried, in order, when the requested file does not exist.
inline constexpr std::string_view kModuleCandidateExtensions[] = {"tsx", "ts",  "jsx", "js",    "mjs",
                                                                  "css", "json", "vue", "svelte"};

// The answer for one module request. `request_path` is root-relative,
// "/"-separated, without a leading "/". `fetch_dest` is the request's
// Sec-Fetch-Dest header (empty when absent): an image, font or media
// element that asks for an asset gets the file's bytes, a style sheet link
// gets the style text, everything else the module script. Never fails:
// every failure is an HTTP answer. `query` is the request's query text: a
// load query in it ("raw", "url", "worker", "sharedworker", "inline") gives
// the module the build makes of such an import.
http::Response serve_module(std::string_view request_path, DevState& state, std::string_view fetch_dest = {},
                            std::string_view query = {});

// Makes the answers of the modules (module paths, as scripts) that the
// pages are about to ask for, keeping them as any answer is kept; requests
// for them meanwhile wait for these answers instead of making their own.
void make_modules_ahead(DevState& state, const std::vector<std::string>& module_paths);

// From now on the installed package files that a served script imports are
// made ahead of the pages' requests on `threads` threads (state.ahead).
void start_making_package_imports_ahead(DevState& state, std::size_t threads);

// Records the module as importer of what it imports, prepends the
// import.meta.hot polyfill and builds the script answer.
http::Response inject_hmr_polyfill(std::string_view request_path, std::string code, DevState& state);

// The module path (the file that serving finds, relative to the root) that
// the import `written` of the module at `importer` names: "./store",
// "./store.tsx" and "/src/store.ts" name one module. Bare names and
// specifiers that name no file give `module_key`.
std::string served_module_path(const std::filesystem::path& root, std::string_view importer, std::string_view written);

// What the code accepts through import.meta.hot.accept(...): itself (no
// argument, or a callback) and the modules named by a string or an array of
// strings, as module paths.
HotAccepts hot_accepts_of(std::string_view code, std::string_view module_path, const std::filesystem::path& root);

// The "error" message of a module that failed to transform, with the line
// and column its causes name.
HmrMessage transform_error_message(std::string_view request_path, std::string_view found_text, const Error& e,
                                   std::string_view source, const std::filesystem::path& root);

// The "error" message for the first script block of a single-file
// component that does not parse, at the component file's own line.
std::optional<HmrMessage> sfc_script_error(std::string_view request_path, std::string_view found_text,
                                          std::string_view source, const VornelConfig& config);

// The "error" message for the first relative or bare import of the
// transformed `code` that names no file, naming the specifier and the
// importer; nothing when every one resolves. Its text starts with
// kUnresolvedImport.
inline constexpr std::string_view kUnresolvedImport = "Failed to resolve import ";
std::optional<HmrMessage> unresolved_import_message(std::string_view request_path, std::string_view found_text,
                                                    std::string_view code,
                                                    std::string_view source, const VornelConfig& config);
// The type of a message for the update task alone: module `path` was
// answered with an import that named no file, and that file was there by
// the time the failure was recorded (written while the answer was made).
// The module goes to the pages again if that failure still stands.
inline constexpr std::string_view kServeAgain = "serve-again";
// On the HMR queue: a page's module that took its new version and then
// could not use it (import.meta.hot.invalidate).
inline constexpr std::string_view kInvalidate = "invalidate";
// For the update task alone: module `path` was written while its answer
// was made from the text before (`full_code`). The update of that save may
// have gone out before the answer was recorded, naming no page's module:
// the file goes to the pages again unless it still holds that text.
inline constexpr std::string_view kReadAgain = "read-again";

// The path under which the browser requests the module that `specifier`
// names from the module at `request_path`.
std::string module_key(std::string_view request_path, std::string_view specifier);

// `text` escaped for a single-quoted JavaScript string literal.
std::string js_single_quoted(std::string_view text);

// The error of a stylesheet (`request_path`, its file `found_text`, its
// text `source`) whose first relative @import names no file, as an
// unresolved script import is reported; nothing when every one is there.
std::optional<HmrMessage> missing_sheet_import(std::string_view request_path, std::string_view found_text,
                                               std::string_view source, const std::filesystem::path& root);

// The style text the page holds for the stylesheet at `request_path` with
// the text `source`: transformed as it is served (PostCSS and Tailwind,
// CSS modules' scoped names, url()s made absolute), and for a CSS module
// the classes it exports. Nothing when the transform fails.
struct ServedStylesheet {
  std::string css;
  std::optional<std::vector<CssModuleClass>> classes;
};
std::optional<ServedStylesheet> served_stylesheet(std::string_view request_path, std::string_view source,
                                                  const DevState& state);

// The hash a kept answer of the file `path` (its bytes `bytes`) holds for:
// its bytes, and for a module with glob imports or import() calls of a
// computed target the files those may name.
std::uint64_t answer_source_hash(const DevState& state, const std::filesystem::path& path, std::string_view bytes);

// The modules the pages were served, other than `changed`, whose glob
// imports or computed import() calls name other files than when they were
// served (a file was added or removed) while their own text is the same,
// with their texts.
std::vector<std::pair<std::string, std::string>> modules_with_moved_patterns(DevState& state, std::string_view changed);

// Drops the answers kept for the modules that import `request_path`: what
// they import must be asked again (a hot update gives the module a new URL).
void forget_served_importers(DevState& state, std::string_view request_path);
// A module whose file went away: it imports nothing any more (hot updates
// no longer climb through it to the modules it imported) and the kept
// answers that import it go.
void forget_gone_module(DevState& state, const std::string& module_path);

// The source map of an installed package's file that was served, by the URL
// its answer names: kPackageMapPrefix and the module path. 404 for a file
// not served yet (no map is made for the asking).
inline constexpr std::string_view kPackageMapPrefix = "/@vornel/map/";
http::Response package_map(const DevState& state, std::string_view module_path);

// ---- Versioned module URLs ----
// The page's import map sends every module import under a directory of the
// root, and node_modules, to "/@v/<epoch>/" and the same path. The first
// script answered under such a URL is what it stands for in this run of the
// server: the browser may keep it without asking again. A module whose
// answer differs later is mapped back to its plain URL, which the browser
// revalidates, so a reload asks only for what changed.

// "/@v/<epoch>/".
std::string versioned_prefix(const DevState& state);

// Whether the script answer with the body hash `body_hash` is the one the
// versioned URL of `request_path` stands for (the first one sent under it
// is recorded).
bool versioned_answer_holds(DevState& state, std::string_view request_path, std::uint64_t body_hash);

// The import map entries of the versioned URLs: a prefix entry per
// directory, and the plain URL for each module whose answer is no longer
// the one its versioned URL stands for (its file, or the hot-update stamps
// of what it imports, changed).
std::map<std::string, std::string> versioned_import_entries(const DevState& state);

// The URL the import map `entries` gives for the URL `url`: its exact
// entry, else its longest prefix entry, else `url` itself.
std::string mapped_module_url(std::string_view url, const std::map<std::string, std::string>& entries);

// A script answer: Content-Type JavaScript, Cache-Control "no-cache".
http::Response script_response(std::string body);

}  // namespace vornel::dev_server
