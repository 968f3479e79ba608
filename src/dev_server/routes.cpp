#include "dev_server/routes.hpp"

#include <system_error>

#include <fmt/format.h>

#include "config/discovery.hpp"
#include "dev_server/hmr.hpp"
#include "dev_server/imports.hpp"
#include "dev_server/pages.hpp"
#include "dev_server/serving.hpp"
#include "json/json.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "platform/utf8_check.hpp"
#include "transform/module_kind.hpp"
#include "transform/router.hpp"
#include "dev_server/react_refresh.hpp"
#include "engine/secret_names.hpp"

namespace vornel::dev_server {

namespace stdfs = std::filesystem;

namespace {

http::Response denied() { return http::Response::text(403, "Access denied"); }

bool is_file(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::is_regular_file(p, ec);
}

std::optional<std::string> read_utf8(const stdfs::path& p) {
  auto text = fs::read_file(p);
  if (!text || utf8::validate(*text)) return std::nullopt;
  return std::move(*text);
}

using text::replace_all;

std::string first_entry(const VornelConfig& config) { return config.entry.empty() ? std::string() : config.entry[0]; }

// The project page: the configured html_entry; else index.html of the
// detected app directory (its "./" references made root-absolute); else the
// root's index.html. Nothing when none can be read as UTF-8 text.
std::optional<std::string> project_page(const DevState& state) {
  const VornelConfig& config = *state.config;
  const stdfs::path& root = config.root;
  if (config.html_entry) {
    auto file = root / *config.html_entry;
    if (!state.access.may_serve(file)) return std::nullopt;
    return read_utf8(file);
  }
  if (auto dir = config::detect_app_dir(root)) {
    auto file = root / *dir / "index.html";
    if (state.access.may_serve(file)) {
      if (auto page = read_utf8(file)) {
        std::string prefix = "/" + *dir + "/";
        std::string text = std::move(*page);
        for (std::string_view attr : {"src=\"", "src='", "href=\"", "href='"})
          text = replace_all(std::move(text), std::string(attr) + "./", std::string(attr) + prefix);
        return text;
      }
    }
  }
  auto file = root / "index.html";
  if (!state.access.may_serve(file)) return std::nullopt;
  return read_utf8(file);
}

// The src of each `<script type="module">` of the page that names a
// module by a root-absolute path, written as the import map maps it: the
// page's own modules are the instances its imports reach.
std::string map_module_scripts(std::string page, const std::map<std::string, std::string>& entries) {
  std::size_t at = 0;
  while ((at = page.find("<script", at)) != std::string::npos) {
    auto end = page.find('>', at);
    if (end == std::string::npos) break;
    std::string_view tag(page.data() + at, end - at);
    at = end;
    if (tag.find("type=\"module\"") == std::string_view::npos && tag.find("type='module'") == std::string_view::npos)
      continue;
    for (char quote : {'"', '\''}) {
      auto src = tag.find(std::string("src=") + quote);
      if (src == std::string_view::npos || (src > 0 && tag[src - 1] != ' ' && tag[src - 1] != '\t' && tag[src - 1] != '\n'))
        continue;
      std::size_t start = src + 5;
      auto close = tag.find(quote, start);
      if (close == std::string_view::npos) break;
      std::string url(tag.substr(start, close - start));
      if (!url.starts_with('/') || url.starts_with("//")) break;
      std::string mapped = mapped_module_url(url, entries);
      std::size_t from = static_cast<std::size_t>(tag.data() - page.data()) + start;
      page.replace(from, close - start, mapped);
      at = from + mapped.size();
      break;
    }
  }
  return page;
}

http::Response dev_page(const DevState& state, std::string page, const std::string& runtime) {
  auto entries = import_map_entries(state.config->root);
  auto versioned = versioned_import_entries(state);
  // Packages named by their bare names reach the same instances as the
  // URLs the served modules import.
  for (auto& [name, url] : entries) url = mapped_module_url(url, versioned);
  for (auto& [url, target] : versioned) entries.insert_or_assign(url, target);
  page = map_module_scripts(std::move(page), versioned);
  page = inject_import_map(page, import_map_json(entries));
  // The page's socket asks for the updates after the last one sent now:
  // a file saved while the page loads still reaches it.
  // It also names the run of the server that served it: once the server
  // is started again, the page loads again.
  std::string block = fmt::format("\n<script>window.__vornel_hmr_since = {}; window.__vornel_hmr_run = {};</script>",
                                  last_hmr_update(state), text::js_string_literal(state.epoch));
  // React's refresh runtime runs before any module of the page: a classic
  // script runs as the page is read, modules only after.
  if (state.react_refresh) block += "\n<script src=\"" + std::string(kReactRefreshUrl) + "\"></script>";
  page = inject_hmr_runtime(page, block + runtime);
  return http::Response::html(std::move(page));
}

// Reads a file that passed the checks; `not_found` when it cannot be read.
http::Response file_answer(const stdfs::path& file, std::string_view type, std::string_view cache_control,
                           std::string_view not_found) {
  // Large files are streamed to the page as it takes them.
  auto r = http::Response::file(file.string(), type, not_found);
  if (r.status == 500) return http::Response::text(404, std::string(not_found));
  if (r.status == 200) r.headers.push_back({"Cache-Control", std::string(cache_control)});
  return r;
}

// Whether a file name ends with the extension of a kind of file the server
// serves (a module, a stylesheet, an image, a document): a navigation to
// such a name that is missing gets 404, not the page.
bool names_a_file_kind(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
  std::string_view ext = name.substr(dot);
  if (module_kind_from_extension(ext) != ModuleKind::unknown) return true;
  if (content_type_for(name) != "application/octet-stream") return true;
  for (std::string_view known : {".htm", ".txt", ".map", ".xml", ".md", ".zip", ".gz", ".webmanifest"})
    if (ext == known) return true;
  return false;
}

// The page a request names by its file name: "index.html" is the project
// page of GET /; any other names its file under the root. Nothing for a
// file of the public directory (served unchanged) or one that is missing.
std::optional<std::string> page_by_file_name(const DevState& state, std::string_view captured) {
  const VornelConfig& config = *state.config;
  if (is_file(config.root / config.dev_server.public_dir / std::string(captured))) return std::nullopt;
  if (captured == "index.html") {
    if (auto page = project_page(state)) return page;
  }
  auto file = config.root / std::string(captured);
  if (!is_file(file) || !state.access.may_serve(file)) return std::nullopt;
  return read_utf8(file);
}

}  // namespace

http::Response handle_index(const DevState& state) {
  auto page = project_page(state);
  if (!page) page = builtin_dev_page(first_entry(*state.config));
  return dev_page(state, std::move(*page), hmr_client_runtime());
}

http::Response handle_fallback(DevState& state, std::string_view captured, std::string_view fetch_dest,
                               std::string_view query, bool navigation) {
  if (path_leaves_project(captured)) return denied();
  auto slash = captured.rfind('/');
  std::string_view last = slash == std::string_view::npos ? captured : captured.substr(slash + 1);
  // A page asked for by its file name (/index.html, /about.html) is a page
  // like / and /about: with the import map and the HMR runtime.
  if (last.ends_with(".html") || last.ends_with(".htm")) {
    if (auto page = page_by_file_name(state, captured))
      return dev_page(state, std::move(*page), captured == "index.html" ? hmr_client_runtime() : hmr_client_runtime_compact());
  }
  if (last.find('.') != std::string_view::npos) {
    auto r = serve_module(captured, state, fetch_dest, query);
    if (r.status != 404 || !navigation || names_a_file_kind(last)) return r;
  }
  auto page = project_page(state);
  if (!page) page = builtin_dev_page(first_entry(*state.config));
  return dev_page(state, std::move(*page), hmr_client_runtime_compact());
}

http::Response handle_html_entry(const DevState& state, std::string_view name) {
  return state.html_entries.read([&](const std::vector<HtmlEntry>& entries) {
    for (const auto& e : entries) {
      if (e.name != name) continue;
      auto file = state.config->root / e.html;
      std::optional<std::string> page;
      if (state.access.may_serve(file)) page = read_utf8(file);
      if (!page) page = builtin_entry_page(e.name, e.script);
      return dev_page(state, std::move(*page), hmr_client_runtime_compact());
    }
    return http::Response::text(404, "Entry not found");
  });
}

http::Response handle_error_page() { return http::Response::html(std::string(kErrorPageHtml)); }

http::Response handle_router_module(const DevState& state) {
  auto dir = config::resolve_app_dir(*state.config);
  if (!dir) return script_response("export function render() { return null; }");
  auto table = transform::scan_app_routes(state.config->root, *dir);
  if (!table)
    return script_response("console.error('[vornel] Router generation error: " + js_single_quoted(table.error().message()) +
                           "');\nexport function render() { return null; }");
  return script_response(transform::generate_routes_module(*table));
}

http::Response handle_public_asset(const DevState& state, std::string_view captured) {
  if (path_leaves_project(captured)) return denied();
  auto file = state.config->root / state.config->dev_server.public_dir / std::string(captured);
  if (!is_file(file)) return http::Response::text(404, "Static asset not found");
  if (!state.access.may_serve(file)) return denied();
  return file_answer(file, content_type_for(captured), "public, max-age=3600", "Static asset not found");
}

http::Response handle_fs(const DevState& state, std::string_view captured) {
  std::string text(captured);
  if (!text.starts_with('/')) text.insert(0, "/");
  stdfs::path file(text);
  // Secret names are refused whatever the path resolves to.
  for (const auto& part : file)
    if (engine::is_secret_name(part.string())) return denied();
  if (!is_file(file)) return http::Response::text(404, "Virtual file not found");
  std::error_code ec;
  auto canonical = stdfs::canonical(file, ec);
  if (ec) return http::Response::text(404, "Cannot resolve path");
  if (state.access.root().empty()) return http::Response::text(500, "Cannot resolve root");
  if (!state.access.may_serve(canonical)) return denied();
  return file_answer(canonical, content_type_for(canonical.string()), "no-cache", "Virtual file not found");
}

http::Response handle_bare_module(const DevState& state, std::string_view captured) {
  if (path_leaves_project(captured)) return denied();
  const stdfs::path& root = state.config->root;
  std::string rel(captured);
  auto direct = root / "node_modules" / rel;
  std::error_code ec;
  if (stdfs::exists(direct, ec) && is_file(direct)) {
    if (!state.access.may_serve(direct)) return denied();
    if (auto data = fs::read_file(direct)) {
      auto r = http::Response::bytes(200, std::move(*data), content_type_for(captured));
      r.headers.push_back({"Cache-Control", "no-cache"});
      return r;
    }
  }
  auto project = root / rel;
  if (is_file(project)) {
    if (!state.access.may_serve(project)) return denied();
    if (auto data = fs::read_file(project)) {
      auto r = http::Response::bytes(200, std::move(*data), content_type_for(captured));
      r.headers.push_back({"Cache-Control", "no-cache"});
      return r;
    }
  }
  auto manifest_text = fs::read_file(direct / "package.json");
  if (!manifest_text) return http::Response::text(404, "Virtual module not found");
  auto manifest = json::parse(*manifest_text);
  if (!manifest) return http::Response::text(404, "Virtual module not found");
  std::string entry = "index.js";
  if (manifest->is_object()) {
    const json::Value* v = manifest->get("module");
    if (!v) v = manifest->get("main");
    if (v && v->is_string()) entry = *v->as_string();
  }
  auto module = direct / entry;
  if (!is_file(module)) return http::Response::text(404, "Virtual module not found");
  // The manifest is package data: its entry must not lead out of the tree.
  if (!state.access.may_serve(module)) return denied();
  auto data = fs::read_file(module);
  if (!data) return http::Response::text(404, "Virtual module not found");
  auto r = http::Response::javascript(std::move(*data));
  r.headers.push_back({"Cache-Control", "no-cache"});
  return r;
}

}  // namespace vornel::dev_server
