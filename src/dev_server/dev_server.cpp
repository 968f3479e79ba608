/*
 * Starts the dev server and routes its requests. `run_dev_server` builds the shared state, starts
 * the hot-update tasks and the package import work, then fills a router and serves until the
 * server stops. The route handlers that need the state hold a shared pointer to it, and its
 * changing parts are reached through read and write callbacks. Requests that match no fixed, entry
 * or proxy route reach the fallback, whose answers get an ETag and, where the client accepts it, a
 * compressed body kept for the next request.
 */
#include "dev_server/dev_server.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "dev_server/hmr.hpp"
#include "dev_server/react_refresh.hpp"
#include "dev_server/middleware.hpp"
#include "dev_server/proxy.hpp"
#include "dev_server/routes.hpp"
#include "dev_server/serving.hpp"
#include "json/json.hpp"
#include "platform/fs.hpp"
#include "platform/hash.hpp"
#include "platform/log.hpp"
#include "plugin_host/plugin_host.hpp"
#include "transform/project_files.hpp"

extern char** environ;

namespace vornel::dev_server {

namespace stdfs = std::filesystem;

namespace {

// The order is the priority: for "about", src/about.tsx is tried first and about.ts last. The
// first pattern also supplies the script name when none of the files exists.
constexpr std::string_view kEntryScriptCandidates[] = {"src/{}.tsx", "src/{}.ts", "src/{}/index.tsx",
                                                       "src/{}/index.ts", "{}.tsx", "{}.ts"};

std::string first_entry_or(const VornelConfig& config, std::string_view fallback) {
  return config.entry.empty() ? std::string(fallback) : config.entry[0];
}

// Entry names become route paths: only plain path segments do.
bool plain_segment(std::string_view name) {
  // "." and ".." would be resolved away by a client, and "?", "#" and "%" have their own meaning
  // in a URL, so a route with such a name could not be reached as written.
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == '?' || c == '#' || c == '%' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

std::string fetch_dest(const http::Request& r) {
  // A missing header gives an empty string, which equals no destination such as "script".
  auto d = r.header("Sec-Fetch-Dest");
  return d ? std::string(*d) : std::string();
}

// A browser navigation (the address bar, a link, a reload): it wants a page.
// Without the fetch metadata a browser sends, an Accept that names HTML.
bool is_navigation(const http::Request& r) {
  // When the mode header is present it decides alone; Accept is consulted only without it.
  if (auto mode = r.header("Sec-Fetch-Mode")) return *mode == "navigate";
  auto accept = r.header("Accept");
  return accept && accept->find("text/html") != std::string_view::npos;
}

// The answer in the coding the request takes, compressed once per answer:
// the compression layer then leaves it alone.
void compress_kept(DevState& state, const http::Request& r, http::Response& res, std::uint64_t body_hash) {
  const http::Encoding encoding = http::response_encoding(r, res);
  if (encoding == http::Encoding::Identity) return;
  const std::size_t size = res.body.size();
  // Hash and size must both match the current body, otherwise a file edited since the last request
  // would be answered with its old compressed bytes. The match is copied out, so nothing refers to
  // the map after the callback.
  auto kept = state.compressed.read([&](const auto& all) -> std::optional<std::string> {
    auto it = all.find(r.path);
    if (it == all.end() || it->second.body_hash != body_hash || it->second.body_size != size) return std::nullopt;
    auto body = it->second.bodies.find(encoding);
    if (body == it->second.bodies.end()) return std::nullopt;
    return body->second;
  });
  if (!kept) {
    // Compression runs between the two callbacks, so two requests may compress the same body at
    // once; the later write replaces an equal result. On failure the answer stays as it is,
    // uncompressed.
    kept = http::compress(encoding, res.body);
    if (!kept) return;
    state.compressed.write([&](auto& all) {
      auto& entry = all[r.path];
      // A changed body drops the kept results of all encodings, not just the one being stored,
      // since they share one hash and size.
      if (entry.body_hash != body_hash || entry.body_size != size) entry = {body_hash, size, {}};
      entry.bodies.insert_or_assign(encoding, *kept);
      return 0;
    });
  }
  http::set_encoded_body(res, encoding, std::move(*kept));
}

// The answer's ETag (weak: the body may go out encoded), and 304 when the
// request already holds that body; else the body, compressed.
http::Response with_etag(DevState& state, const http::Request& r, http::Response res,
                         std::optional<std::uint64_t> body_hash = {}) {
  // A streamed file has no body here to take a tag of.
  if (res.status != 200 || !res.file_path.empty()) return res;
  // `handle_versioned` already has the hash and passes it in, which saves hashing the body twice.
  const std::uint64_t hash = body_hash ? *body_hash : hash::content_hash(res.body);
  // Sixteen hex digits of hash, then the size in hex: hash 0x1a and 255 bytes give
  // W/"000000000000001a-ff". Both come from the uncompressed body, so the tag is the same for each
  // encoding.
  std::string tag = fmt::format("W/\"{:016x}-{:x}\"", hash, res.body.size());
  // The header may list several tags, hence a search instead of a comparison. The quotes are part
  // of `tag`, so a longer tag cannot match by accident.
  if (auto held = r.header("If-None-Match"); held && held->find(tag) != std::string_view::npos) {
    http::Response not_modified;
    not_modified.status = 304;
    not_modified.headers.push_back({"ETag", tag});
    // Repeated on the 304 so the browser renews its copy under the same caching rule as the full
    // answer.
    if (auto cc = res.header("Cache-Control")) not_modified.headers.push_back({"Cache-Control", std::string(*cc)});
    return not_modified;
  }
  res.headers.push_back({"ETag", std::move(tag)});
  // Must follow the tag: it replaces `res.body`, and `hash` has to describe the body before
  // compression.
  compress_kept(state, r, res, hash);
  return res;
}

// Whether a project that names no framework is a React project: its
// package.json depends on React, and neither on another JSX framework nor
// on another JSX runtime in its tsconfig.
bool depends_on_react(const stdfs::path& root) {
  auto deps = transform::package_dependencies(root, {"react", "solid-js", "preact", "vue", "svelte"});
  // The indexes follow the order of the names above: 0 is react, 1 to 4 are the other frameworks.
  if (!deps[0] || deps[1] || deps[2] || deps[3] || deps[4]) return false;
  for (const char* name : {"tsconfig.json", "jsconfig.json"}) {
    auto ts = fs::read_file(root / name);
    if (!ts) continue;
    auto at = ts->find("\"jsxImportSource\"");
    if (at == std::string::npos) continue;
    // The seven characters compared include both quotes, so "react" passes while "preact" or
    // "react-x" ends in false. A missing colon or quote carries npos through both searches and
    // also ends in false. A file without the setting has no say.
    auto value = ts->find('"', ts->find(':', at));
    if (value == std::string::npos || ts->compare(value, 7, "\"react\"") != 0) return false;
  }
  return true;
}

// A module by its versioned URL "/@v/<epoch>/<path>": answered as "/<path>"
// is; a script that is the answer the URL stands for may be kept by the
// browser for good.
http::Response handle_versioned(DevState& state, const http::Request& r) {
  // A capture of "abc/src/main.tsx" splits at its first slash into epoch "abc" and path
  // "src/main.tsx". Without a slash there is no path to look up.
  std::string_view capture = r.capture;
  auto slash = capture.find('/');
  if (slash == std::string_view::npos) return http::Response::text(404, "Module not found");
  std::string_view epoch = capture.substr(0, slash);
  std::string_view path = capture.substr(slash + 1);
  const std::string dest = fetch_dest(r);
  http::Response res = handle_fallback(state, path, dest, r.query, is_navigation(r));
  if (res.status != 200) return res;
  const std::uint64_t body_hash = hash::content_hash(res.body);
  auto type = res.header("Content-Type");
  const bool script = type && type->starts_with("application/javascript");
  // A streamed file has no body here that the URL could stand for.
  if (epoch == state.epoch && r.query.empty() && dest == "script" && script && res.file_path.empty() &&
      versioned_answer_holds(state, path, body_hash)) {
    res.set_header("Cache-Control", "max-age=31536000, immutable");
  }
  return with_etag(state, r, std::move(res), body_hash);
}

// The configureServer hooks of the plugin files in root/plugins. What they
// register is logged only; no route or layer is built from it.
void run_plugin_step(const stdfs::path& root) {
  std::error_code ec;
  auto dir = root / "plugins";
  if (!stdfs::is_directory(dir, ec)) return;
  auto host = plugin_host::create_plugin_host();
  if (!host) {
    log::warn(kLogTarget, "Plugins not loaded: {}", host.error().chain());
    return;
  }
  std::vector<std::string> files;
  // An error while listing ends the loop, and the files found up to then are still loaded.
  for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    auto dot = name.rfind('.');
    // Skips names without an extension and names such as ".js", where the dot comes first.
    if (dot == std::string::npos || dot == 0) continue;
    std::string ext = name.substr(dot + 1);
    if (ext == "js" || ext == "ts" || ext == "mjs" || ext == "cjs") files.push_back(it->path().string());
  }
  if (!files.empty() && !plugin_host::load_plugins(*host, files)) {
    plugin_host::drop_plugin_host(std::move(*host));
    return;
  }
  auto records = plugin_host::run_configure_server_hooks(*host);
  // Each way out after the host was created drops it. The records are used after this, so they
  // must not refer to the host's memory.
  plugin_host::drop_plugin_host(std::move(*host));
  for (const auto& r : records)
    log::info(kLogTarget, "[plugin:{}] configureServer registered middleware ({} bytes)", r.plugin, r.text.size());
}

}  // namespace

std::vector<HtmlEntry> detect_html_entries(const VornelConfig& config) {
  std::vector<HtmlEntry> entries;
  // A configured page ends detection at once, without checking that it exists. Its script is the
  // first configured entry, or empty when there is none.
  if (config.html_entry) {
    entries.push_back({"index", *config.html_entry, first_entry_or(config, "")});
    return entries;
  }
  const stdfs::path& root = config.root;
  // The root comes before src, which matters when both hold a page of the same name:
  // `build_dev_router` gives the route to the earlier entry.
  for (const stdfs::path& dir : {root, root / "src"}) {
    std::error_code ec;
    // A missing src directory sets `ec`, so the loop body does not run and no error is reported.
    for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code fec;
      if (!it->is_regular_file(fec)) continue;
      std::string file = it->path().filename().string();
      if (!file.ends_with(".html")) continue;
      // Five is the length of ".html"; "about.html" becomes "about".
      std::string name = file.substr(0, file.size() - 5);
      if (name == "404" || name == "error") continue;
      std::string script;
      if (name == "index") {
        script = first_entry_or(config, "src/index.tsx");
      } else {
        script = fmt::format(fmt::runtime(kEntryScriptCandidates[0]), name);
        for (auto pattern : kEntryScriptCandidates) {
          std::string candidate = fmt::format(fmt::runtime(pattern), name);
          std::error_code cec;
          if (stdfs::exists(root / candidate, cec)) {
            script = candidate;
            break;
          }
        }
      }
      entries.push_back({name, it->path().lexically_relative(root).string(), script});
    }
  }
  // The list is thus not empty on return, even for a project without any HTML file.
  if (entries.empty()) entries.push_back({"index", "index.html", first_entry_or(config, "src/index.tsx")});
  if (entries.size() >= 2) {
    log::info(kLogTarget, "Multi-entry dev server: {} entries detected", entries.size());
    for (const auto& e : entries) log::info(kLogTarget, "  Entry '{}': {} → {}", e.name, e.html, e.script);
  }
  return entries;
}

std::shared_ptr<DevState> make_dev_state(const VornelConfig& config, engine::BuildEngine engine,
                                         std::shared_ptr<HmrQueue> queue) {
  std::vector<MiddlewareSpec> kept;
  for (const auto& text : config.dev_server.middleware)
    if (auto entry = parse_middleware_spec(text)) kept.push_back(std::move(*entry));
  // The count is of the configured entries, so it includes those that did not parse and were left
  // out of `kept`.
  if (!config.dev_server.middleware.empty()) {
    log::warn(kLogTarget, "dev_server.middleware: {} entr{} not applied (the dev server runs no middleware)",
              config.dev_server.middleware.size(), config.dev_server.middleware.size() == 1 ? "y is" : "ies are");
  }
  auto entries = detect_html_entries(config);

  auto state = std::make_shared<DevState>();
  // Served scripts carry their source maps inline, whatever the build does.
  VornelConfig served = config;
  served.source_maps = true;
  served.build.source_map_mode = "external";
  // A React project that names no framework gets React's dev server:
  // components refresh in place.
  if (served.framework == Framework::Auto && depends_on_react(served.root)) served.framework = Framework::React;
  // The configuration is const from here on, so the adjustments to `served` must come before. The
  // access rules, project files and refresh lookup below read this adjusted copy, not the caller's
  // `config`.
  state->config = std::make_shared<const VornelConfig>(std::move(served));
  state->hmr_tx = std::move(queue);
  state->access = AccessRules(*state->config);
  state->project_files = std::make_shared<transform::ProjectFiles>(state->config->root);
  // A new value for each state: versioned URLs a browser kept from an earlier run no longer match
  // it, and `handle_versioned` does not mark them immutable.
  state->epoch = fs::random_suffix().substr(0, 12);
  state->react_refresh = find_react_refresh(*state->config);
  // `engine` is moved into the state here and must not be used in this function afterwards.
  state->engine.write([&](auto& e) {
    e = std::make_unique<engine::BuildEngine>(std::move(engine));
    return 0;
  });
  state->middleware.write([&](auto& m) {
    m = std::move(kept);
    return 0;
  });
  state->html_entries.write([&](auto& h) {
    h = std::move(entries);
    return 0;
  });
  return state;
}

http::Router build_dev_router(const std::shared_ptr<DevState>& state) {
  http::Router router;
  // The lambda copies the shared pointer, so the state lives as long as the router, even after the
  // caller lets go of its own.
  router.get("/", [state](const http::Request&) { return handle_index(*state); });
  add_hmr_routes(router, state);
  // The socket's path without the upgrade: no page, no module.
  router.get("/__vornel_hmr", [](const http::Request&) {
    auto r = http::Response::text(426, "Upgrade Required");
    r.headers.push_back({"Upgrade", "websocket"});
    return r;
  });
  // The handler dereferences `react_refresh` without a test, so the route may exist only when the
  // lookup in `make_dev_state` found something.
  if (state->react_refresh)
    router.get(std::string(kReactRefreshUrl),
               [state](const http::Request&) { return react_refresh_script(*state->react_refresh); });
  router.get("/__vornel_error", [](const http::Request&) { return handle_error_page(); });
  router.get("/__vornel_router", [state](const http::Request&) { return handle_router_module(*state); });
  router.prefix(std::string(kPackageMapPrefix), http::kGet,
                [state](const http::Request& r) { return package_map(*state, r.capture); });
  router.prefix("/@fs/", http::kGet, [state](const http::Request& r) { return handle_fs(*state, r.capture); });
  router.prefix("/@v/", http::kGet, [state](const http::Request& r) { return handle_versioned(*state, r); });
  router.prefix("/@id/", http::kGet,
                [state](const http::Request& r) { return handle_bare_module(*state, r.capture); });
  router.prefix("/__vornel_public/", http::kGet,
                [state](const http::Request& r) { return handle_public_asset(*state, r.capture); });
  // Runs after the fixed routes are registered, because the check for a taken path can only see
  // routes that are already in the router. "index" is passed over, as "/" already answers for it.
  state->html_entries.read([&](const std::vector<HtmlEntry>& entries) {
    for (const auto& e : entries) {
      if (e.name == "index") continue;
      std::string path = "/" + e.name;
      // A name that is no plain path segment, or whose path is taken (a fixed
      // route, an earlier entry of that name), gets no route of its own.
      if (!plain_segment(e.name) || router.find(path, nullptr) != nullptr) {
        log::warn(kLogTarget, "Skipping entry route {}: not a free plain path segment", path);
        continue;
      }
      // The handler keeps its own copy; `e` refers into the guarded list and is valid only inside
      // this callback.
      std::string name = e.name;
      router.get(path, [state, name](const http::Request&) { return handle_html_entry(*state, name); });
      log::info(kLogTarget, "Multi-entry route: {} → {}", path, e.html);
    }
    return 0;
  });
  // Ordinary module and page requests end here. The destination and the navigation flag go along
  // so that the same path can be answered differently for a script, another resource or a page
  // visit.
  router.fallback(http::kGet, [state](const http::Request& r) {
    return with_etag(*state, r, handle_fallback(*state, r.capture, fetch_dest(r), r.query, is_navigation(r)));
  });
  return router;
}

void open_browser(std::string url) {
  // `run_dev_server` calls this before it binds, so the delay is the time the listener has to come
  // up. The thread is detached and owns its copy of the URL, since nobody waits for it.
  std::thread([url = std::move(url)] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    pid_t pid = 0;
    std::string program = "xdg-open";
    // The argument list wants mutable pointers and a null at the end. Both strings outlive the
    // spawn call, which is all it needs.
    char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    // The error number is the return value and not errno, hence `strerror(rc)` below.
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) {
      log::warn(kLogTarget, "Failed to open browser: {}", std::strerror(rc));
      return;
    }
    log::info(kLogTarget, "Opened browser at {}", url);
    int status = 0;
    waitpid(pid, &status, 0);  // reaps the opener; it ends once the browser is asked
  }).detach();
}

Status run_dev_server(const VornelConfig& config, engine::BuildEngine engine) {
  const std::uint16_t port = config.dev_server.port;
  const std::string host = config.dev_server.host;
  auto queue = std::make_shared<HmrQueue>();
  auto state = make_dev_state(config, std::move(engine), queue);
  // The tasks and the state share one queue, so both must exist by now. The import work that
  // follows gets at least two threads: 16 reported by the system give 8, and 0, which
  // `hardware_concurrency` may return, gives 2.
  start_hmr_tasks(state, queue);
  // Beside the serving threads, which mostly wait for the page's requests.
  start_making_package_imports_ahead(*state, std::max(2u, std::thread::hardware_concurrency() / 2));

  http::Router router = build_dev_router(state);

  // Runs to its end on this thread, so slow plugin files delay the start. Its failures are not
  // passed on, and the server starts regardless.
  run_plugin_step(state->config->root);
  // Added after the dev server's own routes and before the router is moved into the server, the
  // last point at which it can change.
  add_proxy_routes(router, config.proxy, {.bind_host = config.dev_server.host});

  std::string address = host + ":" + std::to_string(port);
  bool https = config.https.has_value();
  if (config.dev_server.open) open_browser(std::string(https ? "https" : "http") + "://" + address);
  // Stays null for plain HTTP. A certificate or key that cannot be loaded ends the start with that
  // error, before the port is bound.
  std::shared_ptr<const http::TlsConfig> tls;
  if (https) {
    log::info(kLogTarget, "Dev server running at https://{}", address);
    auto loaded = http::load_tls_config(config.https->cert, config.https->key);
    if (!loaded) return std::unexpected(std::move(loaded).error());
    tls = std::move(*loaded);
  } else {
    log::info(kLogTarget, "Dev server running at http://{}", address);
  }
  auto server = http::Server::bind({.host = host,
                                    .port = port,
                                    .threads = 0,
                                    .check_host = true,
                                    .log_target = std::string(kLogTarget),
                                    .tls = std::move(tls)},
                                   std::move(router));
  // A failed bind, such as a port already in use, is returned to the caller. Otherwise `run`
  // blocks, and success is reported only once it returns.
  if (!server) return std::unexpected(std::move(server).error());
  (*server)->run();
  return {};
}

}  // namespace vornel::dev_server
