#include "dev_server/hmr.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <charconv>
#include <set>
#include <thread>

#include "dev_server/dev_server.hpp"
#include "dev_server/file_watcher.hpp"
#include "dev_server/imports.hpp"
#include "dev_server/serving.hpp"
#include "json/json.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "platform/websocket.hpp"
#include "transform/module_kind.hpp"
#include "transform/vue.hpp"

namespace vornel::dev_server {

namespace stdfs = std::filesystem;

bool HmrQueue::send(HmrMessage message) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    items_.push_back(std::move(message));
  }
  cv_.notify_one();
  return true;
}

std::optional<HmrMessage> HmrQueue::receive() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !items_.empty(); });
  if (items_.empty()) return std::nullopt;
  auto m = std::move(items_.front());
  items_.pop_front();
  return m;
}

std::optional<HmrMessage> HmrQueue::try_receive() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  auto m = std::move(items_.front());
  items_.pop_front();
  return m;
}

void HmrQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

namespace {

// How long after a module failed a page that connects is told.
constexpr auto kRecentError = std::chrono::seconds(5);
// How many of the last update frames (and how many of their bytes) a page
// that connects late can be sent.
constexpr std::size_t kKeptUpdates = 64;
constexpr std::size_t kKeptUpdateBytes = 16u << 20;

// The value of `name` ("name=value") in a socket request's query.
std::optional<std::string_view> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=')
      return pair.substr(name.size() + 1);
  }
  return std::nullopt;
}

// The "since=N" of a socket request: the number of the last update sent
// before the page was served.
std::optional<std::uint64_t> update_seen(std::string_view query) {
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    if (!pair.starts_with("since=")) continue;
    pair.remove_prefix(6);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(pair.data(), pair.data() + pair.size(), n);
    if (ec == std::errc() && end == pair.data() + pair.size()) return n;
    return std::nullopt;
  }
  return std::nullopt;
}

// "[::1]" and "::1" name the same host.
std::string_view unbracket(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

void prune_closed(DevState& state) {
  state.hmr_clients.write([](DevState::HmrPages& pages) {
    std::erase_if(pages.sockets, [](const auto& c) { return !c->is_open(); });
    return 0;
  });
}

ws::Decision hmr_socket(const std::shared_ptr<DevState>& state, const http::Request& request, unsigned port) {
  ws::Decision d;
  // The messages carry whole file texts: a page of another site must not
  // read them.
  if (!hmr_origin_allowed(request.header("Origin"), state->config->dev_server.host, port, request.header("Host"))) {
    d.refuse = http::Response::text(403, "Forbidden origin");
    return d;
  }
  auto since = update_seen(request.query);
  std::optional<std::string> run;
  if (auto r = query_value(request.query, "run")) run = std::string(*r);
  d.callbacks.on_open = [state, since, run](const std::shared_ptr<ws::Connection>& socket) {
    log::info(kLogTarget, "HMR client connected");
    socket->send_text(std::string(kHmrGreeting));
    open_hmr_page(*state, socket, since, run);
    // The modules that failed just now: the page may have asked for them
    // before its socket was open.
    auto errors = state->module_errors.read([](const auto& all) {
      std::vector<std::string> frames;
      const auto recent = std::chrono::steady_clock::now() - kRecentError;
      for (const auto& [path, error] : all)
        if (error.first >= recent) frames.push_back(hmr_message_json(error.second));
      return frames;
    });
    for (auto& frame : errors) socket->send_text(std::move(frame));
  };
  // What a page says: a module that took its new version and then could
  // not use it (import.meta.hot.invalidate).
  d.callbacks.on_text = [state](const std::shared_ptr<ws::Connection>&, std::string text) {
    auto value = json::parse(text);
    if (!value) return;
    const json::Value* type = value->get("type");
    const json::Value* path = value->get("path");
    if (!type || !path || !type->as_string() || !path->as_string() || *type->as_string() != "invalidate") return;
    // Handled in turn with the file changes, off the socket's thread.
    if (state->hmr_tx) state->hmr_tx->send(HmrMessage{.type = std::string(kInvalidate), .path = *path->as_string()});
  };
  d.callbacks.on_end = [state](const std::shared_ptr<ws::Connection>& socket, ws::EndReason reason) {
    if (reason == ws::EndReason::CloseFrame) log::info(kLogTarget, "HMR client disconnected");
    socket->close();
    prune_closed(*state);
  };
  return d;
}

}  // namespace

std::uint64_t last_hmr_update(const DevState& state) {
  return state.hmr_clients.read([](const DevState::HmrPages& pages) { return pages.last_update; });
}

void open_hmr_page(DevState& state, const std::shared_ptr<ws::Connection>& socket, std::optional<std::uint64_t> since,
                   std::optional<std::string_view> run) {
  state.hmr_clients.write([&](DevState::HmrPages& pages) {
    pages.sockets.push_back(socket);
    // A page of an earlier run (the server was started again, files may
    // have changed meanwhile) loads again.
    if (run && *run != state.epoch) {
      socket->send_text(std::string(R"({"type":"update","path":"","full_reload":true})"));
      return 0;
    }
    // Registered and sent what it missed under one lock: an update is
    // either in what it is sent here or sent to it as to every page.
    if (!since || *since >= pages.last_update) return 0;
    if (pages.recent.empty() || pages.recent.front().first > *since + 1) {
      // More changed than is kept: the page loads again.
      socket->send_text(std::string(R"({"type":"update","path":"","full_reload":true})"));
      return 0;
    }
    for (const auto& [number, frame] : pages.recent)
      if (number > *since) (void)socket->send_text(frame);
    return 0;
  });
}

namespace {

struct Authority {
  std::string_view host;  // without brackets
  unsigned port = 0;
};

// "host", "host:port", "[v6]" or "[v6]:port"; the port is `default_port`
// when none is written.
std::optional<Authority> parse_authority(std::string_view rest, unsigned default_port) {
  std::string_view host = rest;
  std::optional<std::string_view> port_text;
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, close + 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
    }
  } else if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port_text = rest.substr(colon + 1);
  }
  if (host.empty() || host.find_first_of("/?#@") != std::string_view::npos) return std::nullopt;
  unsigned port = default_port;
  if (port_text) {
    const char* first = port_text->data();
    const char* last = first + port_text->size();
    auto [end, ec] = std::from_chars(first, last, port);
    if (port_text->empty() || ec != std::errc() || end != last) return std::nullopt;
  }
  return Authority{unbracket(host), port};
}

}  // namespace

bool hmr_origin_allowed(std::optional<std::string_view> origin, std::string_view bind_host, unsigned port,
                        std::optional<std::string_view> request_host) {
  if (!origin) return true;
  std::string_view rest = *origin;
  unsigned default_port = 0;
  auto scheme_end = rest.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string_view scheme = rest.substr(0, scheme_end);
  if (http::iequals(scheme, "http")) default_port = 80;
  else if (http::iequals(scheme, "https")) default_port = 443;
  else return false;
  rest.remove_prefix(scheme_end + 3);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  auto from = parse_authority(rest, default_port);
  if (!from) return false;
  // A page of this server, whatever name it was reached by (a server on all
  // addresses opened by the machine's own address, or through a forwarded
  // port): its origin is the authority the socket is asked of.
  if (request_host)
    if (auto to = parse_authority(*request_host, default_port))
      if (http::iequals(to->host, from->host) && to->port == from->port) return true;
  if (from->port != port) return false;
  std::string_view name = from->host;
  if (http::iequals(name, "localhost") || name == "127.0.0.1" || name == "::1") return true;
  return !bind_host.empty() && http::iequals(name, unbracket(bind_host));
}

namespace {

// The stylesheets the pages were served that hold Tailwind directives.
std::vector<std::string> tailwind_sheets(const DevState& state) {
  std::vector<std::string> served;
  state.content_cache.read([&](const std::map<std::string, std::string>& cache) {
    for (const auto& [path, code] : cache)
      if (path.ends_with(".css")) served.push_back(path);
    return 0;
  });
  std::vector<std::string> out;
  for (std::string& path : served) {
    auto text = fs::read_file(state.config->root / path);
    if (text && text->find("@tailwind") != std::string::npos) out.push_back(std::move(path));
  }
  return out;
}

// Whether a worker ran one of `modules`: it has no hot runtime and keeps
// what it loaded, so an update that reaches it reloads the pages, which
// start their workers again.
bool reaches_a_worker(const DevState& state, const std::vector<std::string>& modules) {
  return state.worker_modules.read([&](const std::set<std::string>& workers) {
    return std::any_of(modules.begin(), modules.end(), [&](const std::string& m) { return workers.contains(m); });
  });
}

}  // namespace

HotPlan plan_hot_update(const std::string& path, const std::map<std::string, std::vector<std::string>>& importers,
                        const std::map<std::string, HotAccepts>& accepts, std::uint64_t timestamp) {
  HotPlan plan;
  auto accepts_of = [&](const std::string& m) -> const HotAccepts* {
    auto it = accepts.find(m);
    return it == accepts.end() ? nullptr : &it->second;
  };
  auto add = [&](const std::string& owner, const std::string& accepted) {
    HmrUpdate u{owner, accepted, timestamp};
    if (std::find(plan.updates.begin(), plan.updates.end(), u) == plan.updates.end()) plan.updates.push_back(u);
  };
  // Every module reached lies between the changed one and a module that
  // accepts (a reload is the only other end), so all of them are stamped.
  // Iterative: a long chain of importers costs heap, not stack.
  std::vector<std::string> todo{path};
  std::unordered_set<std::string> seen{path};
  while (!todo.empty()) {
    std::string m = std::move(todo.back());
    todo.pop_back();
    plan.stamped.push_back(m);
    const HotAccepts* own = accepts_of(m);
    if (own && own->self) {
      add(m, m);
      continue;
    }
    auto it = importers.find(m);
    if (it == importers.end() || it->second.empty()) {
      plan.reload = true;
      break;
    }
    for (auto imp = it->second.rbegin(); imp != it->second.rend(); ++imp) {
      const HotAccepts* by = accepts_of(*imp);
      if (by && std::find(by->deps.begin(), by->deps.end(), m) != by->deps.end()) {
        add(*imp, m);
        continue;
      }
      // A module reached before (an import cycle, or two ways up) is walked once.
      if (seen.insert(*imp).second) todo.push_back(*imp);
    }
  }
  if (plan.reload) {
    plan.updates.clear();
    plan.stamped.clear();
  }
  return plan;
}

namespace {

bool is_stylesheet_path(std::string_view path) {
  for (std::string_view ext : {".css", ".scss", ".sass", ".less", ".styl", ".stylus", ".pcss", ".postcss"})
    if (path.ends_with(ext)) return true;
  return false;
}

// Milliseconds since 1970, never the same twice in one run.
std::uint64_t next_hmr_timestamp() {
  static std::atomic<std::uint64_t> last{0};
  auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  std::uint64_t prev = last.load();
  while (true) {
    std::uint64_t next = now > prev ? now : prev + 1;
    if (last.compare_exchange_weak(prev, next)) return next;
  }
}

}  // namespace

namespace {

// Whether `written` may be the file that the unresolved import of module
// `importer` (its error text `message`) names: a relative import names its
// file without or with an extension, or a folder's index; an alias or a
// package name may be any file the pages have not run (`unseen`).
bool may_be_missing_file(const std::string& importer, std::string_view message, const std::string& written,
                         bool unseen) {
  message.remove_prefix(kUnresolvedImport.size());
  if (!message.starts_with('"')) return unseen;
  message.remove_prefix(1);
  std::string_view specifier = message.substr(0, message.find("\" from \""));
  specifier = specifier.substr(0, specifier.find_first_of("?#"));
  if (!specifier.starts_with("./") && !specifier.starts_with("../")) return unseen;
  std::string key = module_key(importer, specifier);
  while (key.ends_with('/')) key.pop_back();
  return written == key || written.starts_with(key + ".") || written.starts_with(key + "/index.");
}

// The modules whose last serving stopped at an import that may name
// `written`, a file just written.
std::vector<std::string> modules_missing_an_import(const DevState& state, const std::string& written, bool unseen) {
  return state.module_errors.read([&](const auto& errors) {
    std::vector<std::string> out;
    for (const auto& [path, error] : errors) {
      const auto& text = error.second.message;
      if (path != written && text && text->starts_with(kUnresolvedImport) &&
          may_be_missing_file(path, *text, written, unseen))
        out.push_back(path);
    }
    return out;
  });
}

void handle_update(DevState& state, HmrMessage message, bool again);
void invalidate_hot_module(DevState& state, const std::string& path);

// For a stylesheet that only other stylesheets import (@import): the
// sheets above it that are on the pages by themselves (imported by a
// script, or by no module: a page's link), which then go out again. The
// sheets on the way up, the changed one included, get a new stamp, under
// which the sheets above import them. Nothing when a script imports the
// sheet itself, or nothing imports it.
std::optional<std::vector<std::string>> sheets_through_importers(DevState& state, const std::string& sheet) {
  std::vector<std::string> tops, stamped;
  bool through = state.importers.read([&](const std::map<std::string, std::vector<std::string>>& importers) {
    auto importers_of = [&](const std::string& m) -> const std::vector<std::string>* {
      auto it = importers.find(m);
      return it == importers.end() || it->second.empty() ? nullptr : &it->second;
    };
    const auto* direct = importers_of(sheet);
    if (!direct || !std::all_of(direct->begin(), direct->end(), [](const std::string& m) { return is_stylesheet_path(m); }))
      return false;
    std::vector<std::string> todo{sheet};
    std::unordered_set<std::string> seen{sheet};
    while (!todo.empty()) {
      std::string m = std::move(todo.back());
      todo.pop_back();
      stamped.push_back(m);
      const auto* above = importers_of(m);
      bool by_itself = !above;
      for (const auto& imp : above ? *above : std::vector<std::string>{}) {
        if (!is_stylesheet_path(imp)) by_itself = true;
        else if (seen.insert(imp).second) todo.push_back(imp);
      }
      if (by_itself && m != sheet) tops.push_back(m);
    }
    return true;
  });
  if (!through) return std::nullopt;
  const std::uint64_t stamp = next_hmr_timestamp();
  state.hmr_stamps.write([&](std::map<std::string, std::uint64_t>& stamps) {
    for (const auto& m : stamped) stamps[m] = stamp;
    return 0;
  });
  return tops;
}

}  // namespace

namespace {

// A module with glob imports (or import() of a computed target) answers
// otherwise once a file they may name is added or removed: it goes as an
// update of its own.
void resend_moved_patterns(DevState& state, std::string_view changed) {
  for (auto& [path, text] : modules_with_moved_patterns(state, changed))
    handle_update(state, HmrMessage{.type = "update", .path = path, .full_code = std::move(text)}, true);
}

}  // namespace

namespace {

// A file that went away leaves the module graph. The modules whose last
// answer imports it lose their kept answers and are sent again, so that the
// pages show the import that now names no file instead of running on as if
// it were there; when the file comes back they are sent again as modules
// missing an import.
void resend_importers_of_gone_file(DevState& state, const std::string& gone) {
  std::vector<std::string> importers = state.resolved_imports.read([&](const auto& edges) {
    std::vector<std::string> out;
    for (const auto& [module, imported] : edges)
      if (!module.starts_with("node_modules/") && std::find(imported.begin(), imported.end(), gone) != imported.end())
        out.push_back(module);
    return out;
  });
  forget_gone_module(state, gone);
  for (const std::string& importer : importers) {
    auto text = fs::read_file(state.config->root / importer);
    if (!text) continue;
    handle_update(state, HmrMessage{.type = "update", .path = importer, .full_code = std::move(*text)}, true);
  }
}

}  // namespace

namespace {

// The modules of the graph whose paths lie below the folder `dir`.
std::vector<std::string> known_modules_below(const DevState& state, const std::string& dir) {
  const std::string below = dir + "/";
  std::set<std::string> found;
  auto collect = [&](const auto& map) {
    for (auto it = map.lower_bound(below); it != map.end() && it->first.starts_with(below); ++it) found.insert(it->first);
    return 0;
  };
  state.resolved_imports.read(collect);
  state.importers.read(collect);
  return {found.begin(), found.end()};
}

}  // namespace

void handle_hmr_message(DevState& state, HmrMessage message) {
  if (message.type == kInvalidate) return invalidate_hot_module(state, message.path);
  if (message.type == kReadAgain) {
    auto text = fs::read_file(state.config->root / message.path);
    if (!text || *text == message.full_code) return;
    return handle_update(state, HmrMessage{.type = "update", .path = message.path, .full_code = std::move(*text)}, true);
  }
  if (message.type == kServeAgain) {
    // Sent once per failure that stands: the update erases it.
    const bool stands = state.module_errors.read([&](const auto& errors) {
      auto it = errors.find(message.path);
      return it != errors.end() && it->second.second.message &&
             it->second.second.message->starts_with(kUnresolvedImport);
    });
    if (!stands) return;
    auto text = fs::read_file(state.config->root / message.path);
    if (!text) return;
    return handle_update(state, HmrMessage{.type = "update", .path = message.path, .full_code = std::move(*text)}, true);
  }
  const bool written = message.type == "update" && message.full_code && !message.path.ends_with(".html") &&
                       !message.path.ends_with(".htm");
  if (!written) {
    std::error_code ec;
    const std::string path = message.path;
    const bool gone = message.type == "update" && !message.full_code && !stdfs::exists(state.config->root / path, ec);
    handle_update(state, std::move(message), false);
    if (gone) {
      resend_moved_patterns(state, path);
      resend_importers_of_gone_file(state, path);
      // A folder moved away takes its files with it, and no news comes of
      // them one by one.
      for (const std::string& file : known_modules_below(state, path)) {
        if (stdfs::exists(state.config->root / file, ec)) continue;
        resend_moved_patterns(state, file);
        resend_importers_of_gone_file(state, file);
      }
    }
    return;
  }
  const std::string path = message.path;
  // A file no page has run: new, or not imported yet.
  const bool unseen = !state.hot_accepts.read([&](const std::map<std::string, HotAccepts>& a) {
    return a.contains(path);
  });
  handle_update(state, std::move(message), false);
  resend_moved_patterns(state, path);
  // A module that failed because an import named no file is served again
  // once that file appears (an import written before its file, a file
  // deleted and written back with the same text). Each goes as its own
  // update: the page re-imports or reloads as for an edit of it.
  for (const std::string& waiting : modules_missing_an_import(state, path, unseen)) {
    auto text = fs::read_file(state.config->root / waiting);
    if (!text) continue;
    handle_update(state, HmrMessage{.type = "update", .path = waiting, .full_code = std::move(*text)}, true);
  }
}

namespace {

// `again`: the module's text is sent although it is the text last seen (a
// module served again because what it imports appeared).
// The served components, with their texts, whose props' or events' types
// are read from the file `changed`.
std::vector<std::pair<std::string, std::string>> vue_components_typed_by(DevState& state, const std::string& changed) {
  // Serving a component records it as an importer of those files.
  auto candidates = state.importers.read([&](const std::map<std::string, std::vector<std::string>>& importers) {
    std::vector<std::string> out;
    if (auto it = importers.find(changed); it != importers.end())
      for (const auto& path : it->second)
        if (path.ends_with(".vue")) out.push_back(path);
    return out;
  });
  if (candidates.empty()) return {};
  auto components = state.content_cache.read([&](const std::map<std::string, std::string>& cache) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& path : candidates)
      if (auto it = cache.find(path); it != cache.end() && transform::vue_may_import_types(it->second))
        out.emplace_back(path, it->second);
    return out;
  });
  const stdfs::path file = (state.config->root / changed).lexically_normal();
  std::erase_if(components, [&](const auto& c) {
    for (const auto& f : transform::vue_type_files(c.second, c.first, *state.config))
      if (f.lexically_normal() == file) return false;
    return true;
  });
  return components;
}

// One text for every page: the same frame goes to each. The pages then ask
// for the modules of the update, whose answers are made meanwhile.
void send_to_pages(DevState& state, const HmrMessage& message) {
  auto frame = std::make_shared<const std::string>(hmr_message_json(message));
  std::vector<std::string> ahead;
  if (!message.updates.empty()) {
    ahead.push_back(message.path);
    for (const auto& u : message.updates)
      if (std::find(ahead.begin(), ahead.end(), u.accepted) == ahead.end()) ahead.push_back(u.accepted);
  }
  const bool sent = state.hmr_clients.write([&](DevState::HmrPages& pages) {
    if (message.type == "update") {
      pages.recent.emplace_back(++pages.last_update, frame);
      pages.recent_bytes += frame->size();
      while (pages.recent.size() > kKeptUpdates || (pages.recent.size() > 1 && pages.recent_bytes > kKeptUpdateBytes)) {
        pages.recent_bytes -= pages.recent.front().second->size();
        pages.recent.pop_front();
      }
    }
    for (const auto& client : pages.sockets) (void)client->send_text(frame);
    return !pages.sockets.empty();
  });
  if (sent) make_modules_ahead(state, ahead);
}

void handle_update(DevState& state, HmrMessage message, bool again) {
  log::info(kLogTarget, "HMR update: {} (type: {})", message.path, message.type);
  if (message.type == "prune") {
    // The pages drop the sheet's style; a module that imports it again
    // imports a new instance of it, which puts the style back.
    state.hmr_stamps.write([&](std::map<std::string, std::uint64_t>& stamps) {
      return stamps[message.path] = next_hmr_timestamp();
    });
  }
  const bool update = message.type == "update";
  const bool env = update && (is_env_file(message.path) || is_settings_file(message.path));
  if (env) {
    // import.meta.env is read from these files as modules are made, and the
    // settings files (tsconfig.json's path mappings and JSX options, the
    // PostCSS plugins, ...) shape every answer: the answers made before go,
    // the settings are read again, and the pages load again. The file's
    // text stays here.
    if (state.project_files) state.project_files->forget();
    state.served.write([](std::map<std::string, ServedModule>& served) {
      return std::erase_if(served, [](const auto& entry) { return !entry.first.starts_with("node_modules/"); });
    });
    message.full_code.reset();
    message.css.reset();
  }
  const bool page = update && (env || message.path.ends_with(".html") || message.path.ends_with(".htm"));
  // A file that went away or could not be read carries nothing to show; one
  // that is not text (an image, a font) goes on without its text.
  if (update && !message.full_code && !page) {
    std::error_code ec;
    if (!stdfs::is_regular_file(state.config->root / message.path, ec)) return;
  }
  if (update && message.full_code && !again) {
    // Saving the same text again (editors often write twice) changes
    // nothing: the text of the last update, or for a module not updated
    // yet the text it was served with. A page served since the last update
    // may hold another text (one the watcher never reported, as when a
    // file goes A, B, A while a page loads): then the save is news to it.
    auto same_as = [&](const std::map<std::string, std::string>& texts) -> std::optional<bool> {
      auto it = texts.find(message.path);
      if (it == texts.end()) return std::nullopt;
      return it->second == *message.full_code;
    };
    auto same = state.updated_texts.read(same_as);
    auto served_same = state.content_cache.read(same_as);
    if (same.value_or(served_same.value_or(false)) && served_same.value_or(true)) return;
  }
  if (update && message.full_code && !again && !message.path.ends_with(".vue")) {
    // A file that the types of served components' props or events are read
    // from: those components change with it.
    if (auto typed = vue_components_typed_by(state, message.path); !typed.empty()) {
      for (auto& [path, text] : typed)
        handle_update(state, HmrMessage{.type = "update", .path = path, .full_code = std::move(text)}, true);
      if (!in_module_graph(state, message.path)) return;
    }
  }
  // The page holds a stylesheet as it was served, not as it is written: a
  // sheet with Tailwind directives, @apply or scoped module classes would
  // lose them if its own text replaced it.
  // A CSS module whose classes changed exports another map of names: the
  // modules that read it run again, as when a script changes.
  bool classes_changed = false;
  if (update && message.css && message.full_code) {
    auto sheet = served_stylesheet(message.path, *message.full_code, state);
    if (sheet && sheet->classes) {
      auto before = state.content_cache.read([&](const std::map<std::string, std::string>& cache) {
        auto it = cache.find(message.path);
        return it == cache.end() ? std::optional<std::string>() : it->second;
      });
      if (before && *before != *message.full_code)
        if (auto old = served_stylesheet(message.path, *before, state)) classes_changed = old->classes != sheet->classes;
    }
    message.css = sheet ? std::optional<std::string>(std::move(sheet->css)) : std::nullopt;
  }
  // A sheet whose edit imports a file that is not there: the pages get its
  // style, then the error, which stands until the file appears.
  std::optional<HmrMessage> sheet_error;
  if (update && message.full_code && message.path.ends_with(".css") && !message.path.starts_with("node_modules/"))
    sheet_error = missing_sheet_import(message.path, (state.config->root / message.path).string(), *message.full_code,
                                       state.config->root);
  if (update) {
    // A changed file's last error is no longer its error.
    state.module_errors.write([&](auto& errors) { return errors.erase(message.path); });
  }
  if (update && message.full_code) {
    const std::string& code = *message.full_code;
    state.content_cache.read([&](const std::map<std::string, std::string>& cache) {
      if (auto it = cache.find(message.path); it != cache.end()) {
        HmrDiff diff = compute_hmr_diff(it->second, code);
        if (diff_worth_sending(diff)) message.diff = std::move(diff);
        else message.diff.reset();
      }
      return 0;
    });
    state.content_cache.write([&](std::map<std::string, std::string>& cache) {
      cache[message.path] = code;
      return 0;
    });
    state.updated_texts.write([&](std::map<std::string, std::string>& texts) {
      texts[message.path] = code;
      return 0;
    });
    std::vector<std::string> specifiers = extract_import_specifiers(code);
    bool unchanged = state.import_sets.read([&](const std::map<std::string, std::vector<std::string>>& sets) {
      auto it = sets.find(message.path);
      return it != sets.end() && it->second == specifiers;
    });
    if (!unchanged) {
      log::info(kLogTarget, "Import patterns changed for {}, re-optimizing dependencies", message.path);
      state.import_sets.write([&](std::map<std::string, std::vector<std::string>>& sets) {
        sets[message.path] = std::move(specifiers);
        return 0;
      });
    }
  }
  if (update && message.full_code && is_stylesheet_path(message.path)) {
    // A sheet read into others reaches the pages through them.
    if (auto tops = sheets_through_importers(state, message.path)) {
      for (const std::string& top : *tops) {
        auto text = fs::read_file(state.config->root / top);
        if (!text) continue;
        handle_update(state, HmrMessage{.type = "update", .path = top, .css = *text, .full_code = std::move(*text)}, true);
      }
      return;
    }
  }
  if (update) {
    std::vector<std::string> deps;
    std::unordered_set<std::string> visited;
    state.importers.read([&](const std::map<std::string, std::vector<std::string>>& importers) {
      collect_importers(message.path, importers, deps, visited);
      return 0;
    });
    // Tailwind sheets are made from the classes that markup and scripts
    // use: a change to one of those files refreshes them too.
    if (!message.path.ends_with(".css")) {
      for (std::string& sheet : tailwind_sheets(state))
        if (std::find(deps.begin(), deps.end(), sheet) == deps.end()) deps.push_back(std::move(sheet));
    }
    if (!deps.empty()) message.deps = std::move(deps);
  }
  if (page) {
    message.full_reload = true;
  } else if (update && ((!message.css && !is_stylesheet_path(message.path)) || classes_changed ||
                         state.sheets_served_as_text.read([&](const std::set<std::string>& sheets) {
                           return sheets.contains(message.path);
                         }))) {
    // A script the pages never loaded changes nothing on them; one they
    // loaded is re-imported where some module accepts it, else they reload.
    auto accepts = state.hot_accepts.read([](const std::map<std::string, HotAccepts>& a) { return a; });
    if (classes_changed || accepts.contains(message.path)) {
      HotPlan plan = state.importers.read([&](const std::map<std::string, std::vector<std::string>>& importers) {
        return plan_hot_update(message.path, importers, accepts, next_hmr_timestamp());
      });
      if (plan.reload || reaches_a_worker(state, plan.stamped)) {
        message.full_reload = true;
        // The reloaded page names a changed asset by a URL it has not kept.
        auto dot = message.path.rfind('.');
        if (dot != std::string::npos && module_kind_from_extension(message.path.substr(dot)) == ModuleKind::asset)
          state.hmr_stamps.write([&](std::map<std::string, std::uint64_t>& stamps) {
            return stamps[message.path] = next_hmr_timestamp();
          });
      } else if (!plan.updates.empty()) {
        state.hmr_stamps.write([&](std::map<std::string, std::uint64_t>& stamps) {
          for (const auto& m : plan.stamped) stamps[m] = plan.updates.front().timestamp;
          return 0;
        });
        message.updates = std::move(plan.updates);
      }
    }
  }
  send_to_pages(state, message);
  if (sheet_error) {
    state.module_errors.write([&](auto& errors) {
      errors[sheet_error->path] = {std::chrono::steady_clock::now(), *sheet_error};
      return 0;
    });
    handle_update(state, std::move(*sheet_error), false);
  }
}

// A module that took its new version and then could not use it: the update
// goes on from its importers as if it did not accept itself; where nothing
// above it accepts, the pages reload.
void invalidate_hot_module(DevState& state, const std::string& path) {
  log::info(kLogTarget, "HMR invalidate: {}", path);
  auto accepts = state.hot_accepts.read([](const std::map<std::string, HotAccepts>& a) { return a; });
  if (auto own = accepts.find(path); own != accepts.end()) own->second.self = false;
  HotPlan plan = state.importers.read([&](const std::map<std::string, std::vector<std::string>>& importers) {
    return plan_hot_update(path, importers, accepts, next_hmr_timestamp());
  });
  HmrMessage message{.type = "update", .path = path};
  if (plan.reload || plan.updates.empty() || reaches_a_worker(state, plan.stamped)) {
    message.full_reload = true;
  } else {
    state.hmr_stamps.write([&](std::map<std::string, std::uint64_t>& stamps) {
      for (const auto& m : plan.stamped) stamps[m] = plan.updates.front().timestamp;
      return 0;
    });
    message.updates = std::move(plan.updates);
  }
  send_to_pages(state, message);
}

}  // namespace

void add_hmr_routes(http::Router& router, const std::shared_ptr<DevState>& state) {
  router.upgrade("/__vornel_hmr", ws::handler([state](const http::Request& request, unsigned port) {
                   return hmr_socket(state, request, port);
                 }));
}

bool in_module_graph(const DevState& state, std::string_view rel) {
  const std::string key(rel);
  const std::string below = key + "/";
  auto holds = [&](const auto& map) {
    auto it = map.lower_bound(key);
    if (it != map.end() && it->first == key) return true;
    it = map.lower_bound(below);
    return it != map.end() && it->first.starts_with(below);
  };
  return state.importers.read(holds) || state.content_cache.read(holds);
}

void start_hmr_tasks(const std::shared_ptr<DevState>& state, const std::shared_ptr<HmrQueue>& queue) {
  if (state->config->dev_server.hmr) {
    // The module graph: every file a served module imports, and every file served as a module.
    std::weak_ptr<DevState> weak = state;
    auto served = [weak](std::string_view rel) {
      auto s = weak.lock();
      return s && in_module_graph(*s, rel);
    };
    start_file_watcher(state->config->root, queue, state->config->cache.dir, std::move(served));
  }
  std::thread([state, queue] {
    while (auto message = queue->receive()) handle_hmr_message(*state, std::move(*message));
  }).detach();
}

}  // namespace vornel::dev_server
