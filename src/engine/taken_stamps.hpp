#pragma once
// Stamps of files that one step of a command took, for another step that
// looks at the same files in the same command: each file is stat'ed once.
// The taker gives them once (or closes: nothing to give); the reader waits
// for either. The paths are views: the taker keeps what they point into
// alive until the reader is done with them.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/module.hpp"

namespace vornel::engine {

class TakenStamps {
 public:
  // Each path's stamp (nothing: not a regular file then) at the same index.
  struct Taken {
    std::vector<std::string_view> paths;
    std::vector<std::optional<SourceStamp>> stamps;
  };
  // The first of give and close counts; later calls change nothing.
  void give(Taken taken) {
    {
      std::lock_guard lock(mutex_);
      if (done_) return;
      taken_ = std::move(taken);
      done_ = true;
    }
    ready_.notify_all();
  }
  void close() { give({}); }
  // What was given (empty when it was closed), once it is.
  const Taken& wait() const {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return done_; });
    return taken_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable ready_;
  bool done_ = false;
  Taken taken_;
};

}  // namespace vornel::engine
