#pragma once
// A recursive file watcher (Linux inotify). It watches a directory tree and
// delivers create, modify and remove events with absolute paths, and its own
// errors, through its channel; the caller receives them with a time-out.
// Directories created later are watched as they appear (their files are
// reported as created). A file saved the editor way (a temporary file renamed
// over it) is a modify of the target. Events come from the watcher's own
// thread; the watcher and its channel close when it is destroyed.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/error.hpp"

namespace vornel::watch {

enum class EventKind { Create, Modify, Remove };

struct Event {
  EventKind kind = EventKind::Modify;
  std::vector<std::filesystem::path> paths;  // absolute
};

struct Timeout {};
struct Closed {};
// One receive: an event, a watcher error, a time-out or the closed channel.
using Received = std::variant<Event, Error, Timeout, Closed>;

class Watcher {
 public:
  // Starts watching `dir` and everything below it.
  static Result<std::unique_ptr<Watcher>> start(const std::filesystem::path& dir);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Waits at most `timeout` for the next item.
  Received receive(std::chrono::milliseconds timeout);

  struct Impl;

 private:
  explicit Watcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vornel::watch
