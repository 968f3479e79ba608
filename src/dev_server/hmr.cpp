#include "dev_server/hmr.hpp"

#include <algorithm>
#include <charconv>
#include <thread>

#include "dev_server/dev_server.hpp"
#include "dev_server/file_watcher.hpp"
#include "dev_server/imports.hpp"
#include "dev_server/serving.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "platform/websocket.hpp"

namespace vornel::dev_server {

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

// "[::1]" and "::1" name the same host.
std::string_view unbracket(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

void prune_closed(DevState& state) {
  state.hmr_clients.write([](std::vector<std::shared_ptr<ws::Connection>>& clients) {
    std::erase_if(clients, [](const auto& c) { return !c->is_open(); });
    return 0;
  });
}

ws::Decision hmr_socket(const std::shared_ptr<DevState>& state, const http::Request& request, unsigned port) {
  ws::Decision d;
  // The messages carry whole file texts: a page of another site must not
  // read them.
  if (!hmr_origin_allowed(request.header("Origin"), state->config->dev_server.host, port)) {
    d.refuse = http::Response::text(403, "Forbidden origin");
    return d;
  }
  d.callbacks.on_open = [state](const std::shared_ptr<ws::Connection>& socket) {
    log::info(kLogTarget, "HMR client connected");
    socket->send_text(std::string(kHmrGreeting));
    state->hmr_clients.write([&](auto& clients) {
      clients.push_back(socket);
      return 0;
    });
  };
  d.callbacks.on_end = [state](const std::shared_ptr<ws::Connection>& socket, ws::EndReason reason) {
    if (reason == ws::EndReason::CloseFrame) log::info(kLogTarget, "HMR client disconnected");
    socket->close();
    prune_closed(*state);
  };
  return d;
}

}  // namespace

bool hmr_origin_allowed(std::optional<std::string_view> origin, std::string_view bind_host, unsigned port) {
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
  std::string_view host = rest;
  std::optional<std::string_view> port_text;
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(0, close + 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port_text = after.substr(1);
    }
  } else if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port_text = rest.substr(colon + 1);
  }
  if (host.empty() || host.find_first_of("/?#@") != std::string_view::npos) return false;
  unsigned origin_port = default_port;
  if (port_text) {
    const char* first = port_text->data();
    const char* last = first + port_text->size();
    auto [end, ec] = std::from_chars(first, last, origin_port);
    if (port_text->empty() || ec != std::errc() || end != last) return false;
  }
  if (origin_port != port) return false;
  std::string_view name = unbracket(host);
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

}  // namespace

void handle_hmr_message(DevState& state, HmrMessage message) {
  log::info(kLogTarget, "HMR update: {} (type: {})", message.path, message.type);
  // The page holds a stylesheet as it was served, not as it is written: a
  // sheet with Tailwind directives, @apply or scoped module classes would
  // lose them if its own text replaced it.
  if (message.type == "update" && message.css && message.full_code) {
    message.css = served_stylesheet(message.path, *message.full_code, state);
  }
  if (message.type == "update" && message.full_code) {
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
  if (message.type == "update") {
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
  // One text for every page: the same frame goes to each.
  auto frame = std::make_shared<const std::string>(hmr_message_json(message));
  state.hmr_clients.read([&](const std::vector<std::shared_ptr<ws::Connection>>& clients) {
    for (const auto& client : clients) (void)client->send_text(frame);
    return 0;
  });
}

void add_hmr_routes(http::Router& router, const std::shared_ptr<DevState>& state) {
  router.upgrade("/__vornel_hmr", ws::handler([state](const http::Request& request, unsigned port) {
                   return hmr_socket(state, request, port);
                 }));
}

void start_hmr_tasks(const std::shared_ptr<DevState>& state, const std::shared_ptr<HmrQueue>& queue) {
  if (state->config->dev_server.hmr) start_file_watcher(state->config->root, queue);
  std::thread([state, queue] {
    while (auto message = queue->receive()) handle_hmr_message(*state, std::move(*message));
  }).detach();
}

}  // namespace vornel::dev_server
