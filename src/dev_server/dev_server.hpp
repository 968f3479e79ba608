#pragma once
// Room `dev_server`: `vornel dev` (module serving, hot updates, proxies,
// the watcher). Uses `platform`, `json`, `config`, `transform`, `engine`, the
// native file reader and `plugin_host` for configureServer.
//
// `vornel dev`: start-up of the dev server and its routing.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dev_server/dev_state.hpp"
#include "engine/engine.hpp"
#include "platform/error.hpp"
#include "platform/http_server.hpp"

namespace vornel::dev_server {

inline constexpr std::string_view kLogTarget = "vidodozere_dev_server";

// The HTML pages of the project: the configured html_entry alone, else the
// .html files of the root and of src (404 and error pages skipped), else
// index.html.
std::vector<HtmlEntry> detect_html_entries(const VornelConfig& config);

// Start-up up to the listener: the middleware entries, the HTML entries and
// the shared state, with its own copy of the configuration.
std::shared_ptr<DevState> make_dev_state(const VornelConfig& config, engine::BuildEngine engine,
                                         std::shared_ptr<HmrQueue> queue);

// Routes of the dev server over `state`, under the compression layer.
http::Router build_dev_router(const std::shared_ptr<DevState>& state);

// Runs `xdg-open <url>` (no shell) after half a second, on its own thread.
void open_browser(std::string url);

// The dev command's server: builds the state and the router, binds
// dev_server.host:port and serves until the process ends. Returns the bind
// error unchanged.
Status run_dev_server(const VornelConfig& config, engine::BuildEngine engine);

}  // namespace vornel::dev_server
