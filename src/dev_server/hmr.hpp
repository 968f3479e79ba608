#pragma once
// The hot-module-replacement side of the dev server: the "/__vornel_hmr"
// socket and the task that turns queued messages into updates for the open
// pages. Start-up calls these two at their place in the sequence.
#include <memory>

#include "dev_server/dev_state.hpp"
#include "platform/http_server.hpp"

namespace vornel::dev_server {

// Registers the HMR socket route(s) on the router.
void add_hmr_routes(http::Router& router, const std::shared_ptr<DevState>& state);
// Starts the update task (and the file watcher when dev_server.hmr is set)
// that receives from `queue`.
void start_hmr_tasks(const std::shared_ptr<DevState>& state, const std::shared_ptr<HmrQueue>& queue);

}  // namespace vornel::dev_server
