#pragma once
// A recursive file watcher (Linux inotify). It watches a directory tree and
// delivers create, modify and remove events with absolute paths, and its own
// errors, through its channel; the caller receives them with a time-out.
// Directories created later are watched as they appear (their files are
// reported as created). A file saved the editor way (a temporary file renamed
// over it) is a modify of the target. Events come from the watcher's own
// thread; the watcher and its channel close when it is destroyed.
//
// `start_polling` is the same watcher without change notification: it scans
// the tree at an interval and compares modification times and sizes, for
// systems where notification cannot be set up (no inotify, watch limits). A
// change is reported (settled) once a later scan finds the file unchanged, so
// a save that a scan catches half-done is still one event; removals are
// reported at once.
#include <chrono>
#include <filesystem>
#include <functional>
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
  // The writer is done with the file: it closed it after writing, or renamed
  // it into place. A plain modify may be followed by more of the same save.
  bool settled = false;
};

struct Options {
  // Directories (absolute) for which this answers true are not watched, nor
  // anything below them; empty: every directory is.
  std::function<bool(const std::filesystem::path&)> skip_dir;
};

struct Timeout {};
struct Closed {};
// One receive: an event, a watcher error, a time-out or the closed channel.
using Received = std::variant<Event, Error, Timeout, Closed>;

class Watcher {
 public:
  // Starts watching `dir` and everything below it.
  static Result<std::unique_ptr<Watcher>> start(const std::filesystem::path& dir, Options options = {});
  // Scans the tree every `interval` instead; fails only when `dir` cannot be
  // listed.
  static Result<std::unique_ptr<Watcher>> start_polling(const std::filesystem::path& dir, Options options,
                                                        std::chrono::milliseconds interval);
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
