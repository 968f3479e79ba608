#pragma once
// The hot-module-replacement side of the dev server: the "/__vornel_hmr"
// socket, the registry of open pages, the update task that turns queued
// messages into updates for them, and the line diff those updates carry.
// Start-up calls `add_hmr_routes` and `start_hmr_tasks` at their place in the
// sequence; the rest is here for the tests.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dev_server/dev_state.hpp"
#include "platform/http_server.hpp"

namespace vornel::dev_server {

// The first frame every page gets.
inline constexpr std::string_view kHmrGreeting = R"({"message":"Vornel HMR connected","type":"connected"})";

// A middle region longer than this (old or new side) becomes one replace.
inline constexpr std::uint32_t kDiffMaxLcsLines = 200;
// A diff with more operations is not sent.
inline constexpr std::size_t kDiffMaxOps = 10;
// A diff whose changed lines reach this share of the larger line count is not sent.
inline constexpr std::uint32_t kDiffMaxChangedPercent = 30;

// Registers GET /__vornel_hmr (the socket upgrade); "?since=N" asks for the
// updates after the N-th (see `last_hmr_update`).
void add_hmr_routes(http::Router& router, const std::shared_ptr<DevState>& state);

// The number of the last update sent to the pages: a page served now has
// seen every update up to it.
std::uint64_t last_hmr_update(const DevState& state);
// Registers the socket of a page that connected; a page that says which
// update it saw last is sent the updates after it (all of them, or a reload
// when more changed than is kept). A page served by another run of the
// server (`run`, the run's epoch it was served with) is told to reload.
void open_hmr_page(DevState& state, const std::shared_ptr<ws::Connection>& socket, std::optional<std::uint64_t> since,
                   std::optional<std::string_view> run = std::nullopt);
// Whether a root-relative path names a file of the module graph (one a
// served module imports, or one served as a module), or a folder holding
// one: a folder moved away (to the trash, or renamed) is reported by its
// own name only. The file watcher passes on the changes of these.
bool in_module_graph(const DevState& state, std::string_view rel);

// Starts the update task that receives from `queue`, and the file watcher
// when dev_server.hmr is set. Both run for the rest of the process.
void start_hmr_tasks(const std::shared_ptr<DevState>& state, const std::shared_ptr<HmrQueue>& queue);

// The compact JSON of a message: keys in the order type, path, message,
// file, css, stack, line, column, deps, full_reload, updates, diff, full_code; absent
// fields and an empty deps list left out. Always valid UTF-8.
std::string hmr_message_json(const HmrMessage& message);

// Whether a socket request with that Origin header may connect: no Origin,
// an http(s) origin whose host and port (explicit or the scheme's default)
// are those of the request's Host header `request_host` (a page of this
// server), or one whose host is `bind_host`, localhost, 127.0.0.1 or [::1]
// and whose port is `port`.
bool hmr_origin_allowed(std::optional<std::string_view> origin, std::string_view bind_host, unsigned port,
                        std::optional<std::string_view> request_host = std::nullopt);

// The lines of a text: cut after each line feed, terminators (LF or CRLF)
// left out, no empty last line after a final line feed.
std::vector<std::string_view> split_lines(std::string_view text);

// The line diff of `new_text` against `old_text`; applying its operations to
// the old lines gives the new lines.
HmrDiff compute_hmr_diff(std::string_view old_text, std::string_view new_text);
// The lines of `old_text` with the diff applied.
std::vector<std::string> apply_hmr_diff(std::string_view old_text, const HmrDiff& diff);
// Sum over the operations of inserted lines, deleted lines and the larger
// side of each replace.
std::uint32_t diff_changed_lines(const HmrDiff& diff);
// Whether the diff is small enough to go out with its update.
bool diff_worth_sending(const HmrDiff& diff);

// Appends every direct and indirect importer of `path` to `deps`, each once,
// in depth-first discovery order; importers are looked up under the path and
// the path with ".js", ".ts" and ".tsx" appended. Iterative: the depth of
// the import chain costs heap, not stack.
void collect_importers(const std::string& path, const std::map<std::string, std::vector<std::string>>& importers,
                       std::vector<std::string>& deps, std::unordered_set<std::string>& visited);

// What a change of `path` does to the open pages: the modules they re-import
// (each accepting module found by climbing the importers, with the module it
// accepts) and the modules to stamp (every module between the changed one and
// the module re-imported, both included); or a reload, when some chain of
// importers ends without a module that accepts.
struct HotPlan {
  bool reload = false;
  std::vector<HmrUpdate> updates;
  std::vector<std::string> stamped;
};
HotPlan plan_hot_update(const std::string& path, const std::map<std::string, std::vector<std::string>>& importers,
                        const std::map<std::string, HotAccepts>& accepts, std::uint64_t timestamp);

// One message of the update task, completely: the diff against the last
// text and the cache, the import set, the importers, then a copy to every
// open page.
void handle_hmr_message(DevState& state, HmrMessage message);

}  // namespace vornel::dev_server
