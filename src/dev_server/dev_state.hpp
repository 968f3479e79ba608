#pragma once
// The dev server's one shared record and the queue of hot-update messages.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "dev_server/access.hpp"
#include "dev_server/middleware.hpp"
#include "engine/engine.hpp"
#include "platform/http_server.hpp"
#include "platform/websocket.hpp"
#include "transform/project_files.hpp"

namespace vornel::dev_server {

// One operation of a line diff. `line` is a 0-based position in the old
// text; `count` old lines go away there (delete, replace) and `content`
// comes in (insert, replace).
struct DiffOp {
  enum class Kind { Insert, Delete, Replace } kind = Kind::Insert;
  std::uint32_t line = 0;
  std::uint32_t count = 0;
  std::vector<std::string> content;
  bool operator==(const DiffOp&) const = default;
};

// The line diff of a changed file against its previous text: operations in
// ascending line order, and the line counts of both texts.
struct HmrDiff {
  std::vector<DiffOp> ops;
  std::uint32_t old_lines = 0;
  std::uint32_t new_lines = 0;
  bool operator==(const HmrDiff&) const = default;
};

// One module a page re-imports for an update: `accepted` (the changed module
// or one of its importers) under a fresh URL stamped with `timestamp`, whose
// new exports go to the accept callbacks of `path`: the module itself when it
// accepts itself, else the importer that accepts it.
struct HmrUpdate {
  std::string path;
  std::string accepted;
  std::uint64_t timestamp = 0;
  bool operator==(const HmrUpdate&) const = default;
};

// One hot-module-replacement message for the open pages. The socket that
// carries them and their JSON wire form belong to the HMR side; module
// serving only puts "error" messages on the queue.
struct HmrMessage {
  std::string type;  // "update", "error", ...
  std::string path;  // request path of the module, "/"-separated, no leading "/"
  std::optional<std::string> css;
  std::vector<std::string> deps;
  std::optional<std::string> message;
  std::optional<std::string> file;
  std::optional<std::string> stack;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> column;
  std::optional<bool> full_reload;
  std::optional<HmrDiff> diff;
  // The modules the pages re-import, worked out by the update task.
  std::vector<HmrUpdate> updates;
  std::optional<std::string> full_code;
};

// Unbounded first-in first-out queue: any number of senders, one receiver.
// Sending never blocks; after close() sends are dropped and receive() drains
// what is left, then answers nothing.
class HmrQueue {
 public:
  // False when the queue is closed (the message is dropped).
  bool send(HmrMessage message);
  // Blocks until a message arrives or the queue is closed and empty.
  std::optional<HmrMessage> receive();
  // Without blocking.
  std::optional<HmrMessage> try_receive();
  void close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<HmrMessage> items_;
  bool closed_ = false;
};

// One HTML page of a multi-page project.
struct HtmlEntry {
  std::string name;    // file name without ".html", or "index"
  std::string html;    // page file relative to the root
  std::string script;  // module script of the page, root-relative with "/", or empty
  bool operator==(const HtmlEntry&) const = default;
};

// A module answer kept for the next request of the same file: valid while
// the file's bytes hash the same.
struct ServedModule {
  std::uint64_t source_hash = 0;
  std::string found;                  // the file read for it
  std::uint64_t body_hash = 0;        // content hash of the response body
  http::Response response;
  std::vector<std::string> imported;  // request paths of the modules the answer imports
  std::vector<std::uint64_t> stamps;  // their hot-update stamps when it was made
  std::uint64_t text_hash = 0;        // content hash of the file's bytes (source_hash may hold more)
  // The file's stamp, taken before its bytes were read: while it stays the
  // same, and the answer follows from those bytes alone, it holds unread.
  std::optional<engine::SourceStamp> file_stamp;
};

// What a served script accepts through import.meta.hot.accept: its own new
// versions, and new versions of the modules named (as module paths).
struct HotAccepts {
  bool self = false;
  std::vector<std::string> deps;
};

struct LazyPipeline {
  bool initialized = false;
};

// Installed package files that served scripts import, made on threads of
// their own while the page still runs the importers: a big library's
// hundreds of files are then ready, or being made, when the page asks.
class AheadQueue {
 public:
  AheadQueue() = default;
  AheadQueue(const AheadQueue&) = delete;
  AheadQueue& operator=(const AheadQueue&) = delete;
  ~AheadQueue();
  // Starts `threads` threads that run `make` for each path pushed.
  void start(std::size_t threads, std::function<void(const std::string&)> make);
  // Queues the paths never queued before; nothing before start().
  void push(const std::vector<std::string>& paths);
  // Blocks until every path queued so far is made.
  void wait_idle();

 private:
  void run();
  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable idle_cv_;
  std::deque<std::string> queue_;
  std::set<std::string> queued_;
  std::function<void(const std::string&)> make_;
  std::vector<std::thread> threads_;
  std::size_t busy_ = 0;
  bool stop_ = false;
};

// A value behind its own read-write lock. Handlers run on the server's
// threads and block while they wait; no two of these are ever held together.
template <typename T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  template <typename F>
  auto read(F&& f) const {
    std::shared_lock lock(mu_);
    return f(static_cast<const T&>(value_));
  }
  template <typename F>
  auto write(F&& f) {
    std::unique_lock lock(mu_);
    return f(value_);
  }

 private:
  mutable std::shared_mutex mu_;
  T value_;
};

struct DevState {
  std::shared_ptr<const VornelConfig> config;
  std::shared_ptr<HmrQueue> hmr_tx;
  // Fixed at start, like `config`.
  AccessRules access;
  // What the transforms read of the root's settings files, read once and
  // forgotten when one of them changes.
  std::shared_ptr<transform::ProjectFiles> project_files;
  // React's refresh runtime file (react-refresh's), for a React project that has it.
  std::optional<std::filesystem::path> react_refresh;
  Locked<std::unique_ptr<engine::BuildEngine>> engine;
  // Module key -> request paths of the modules that import it (each once).
  Locked<std::map<std::string, std::vector<std::string>>> importers;
  Locked<LazyPipeline> lazy_pipeline;
  // Request path -> source text as last served or changed.
  Locked<std::map<std::string, std::string>> content_cache;
  // Module path -> the text its last update carried to the pages. A save of
  // that text again is a second save; a serving that read the text before
  // its update came (as `content_cache` records it) does not make it one.
  Locked<std::map<std::string, std::string>> updated_texts;
  // Module path -> what the script as last served accepts.
  Locked<std::map<std::string, HotAccepts>> hot_accepts;
  // Stylesheets a script imported as text or as a URL (?inline, ?raw,
  // ?url): an edit of one goes to those importers, not to a style element.
  Locked<std::set<std::string>> sheets_served_as_text;
  // Module path -> the error of its last serving and when it was made: a page
  // whose socket opens just after it asked for the module (as on a reload)
  // gets it too.
  Locked<std::map<std::string, std::pair<std::chrono::steady_clock::time_point, HmrMessage>>> module_errors;
  // Module path -> time (ms) of the last hot update that re-imports it: the
  // scripts served since import it under that stamp, so that a re-imported
  // importer gets the new module, not the page's old instance.
  Locked<std::map<std::string, std::uint64_t>> hmr_stamps;
  // Request path -> import specifiers of its source text.
  Locked<std::map<std::string, std::vector<std::string>>> import_sets;
  Locked<std::vector<MiddlewareSpec>> middleware;
  Locked<std::vector<HtmlEntry>> html_entries;
  // Request path -> request paths of the modules it imports, as they
  // resolved when it was last served (the edges `importers` holds reversed).
  Locked<std::map<std::string, std::vector<std::string>>> resolved_imports;
  // Package file path -> whether it is CommonJS (named imports of it then
  // read its exports object).
  Locked<std::map<std::string, bool>> commonjs_files;
  // Request path and kind of request -> the answer last made for it.
  Locked<std::map<std::string, ServedModule>> served;
  // Module path -> the answer being made for it ahead of the pages' request
  // (the modules of a hot update): a request for it waits for that answer.
  Locked<std::map<std::string, std::shared_future<void>>> making;
  // Names this run of the server in the versioned module URLs
  // ("/@v/<epoch>/src/App.tsx"), which the browser may keep without asking
  // again: random, so that no other run's answers are taken for this one's.
  std::string epoch;
  // Module path -> content hash of the script first answered under its
  // versioned URL in this run. The URL stands for that answer only: once
  // the module's answer differs, the pages import it by its plain URL.
  Locked<std::map<std::string, std::uint64_t>> versioned_answers;
  // The modules a worker asked for: a worker has no hot runtime, so a
  // change that reaches one reloads the pages.
  Locked<std::set<std::string>> worker_modules;
  // Module path -> source map of an installed package's file, which its
  // answer names by URL instead of carrying it (see `package_map`).
  Locked<std::map<std::string, std::string>> package_maps;
  // The open HMR sockets, in the order they connected, and the update frames
  // last sent to them, numbered: a page whose socket opens after a change
  // (saved while the page loaded) is sent what it missed.
  struct HmrPages {
    std::vector<std::shared_ptr<ws::Connection>> sockets;
    std::uint64_t last_update = 0;
    std::deque<std::pair<std::uint64_t, std::shared_ptr<const std::string>>> recent;
    std::size_t recent_bytes = 0;
  };
  Locked<HmrPages> hmr_clients;
  // Request path -> its last answer compressed, by coding: an answer
  // served again (a module the browser asks for on every load) is
  // compressed once. Dropped when the answer for that path changes.
  struct CompressedAnswer {
    std::uint64_t body_hash = 0;
    std::size_t body_size = 0;
    std::map<http::Encoding, std::string> bodies;
  };
  Locked<std::map<std::string, CompressedAnswer>> compressed;
  // Last, so that its threads stop before anything they use goes away.
  AheadQueue ahead;
};

}  // namespace vornel::dev_server
