#pragma once
// The process-wide asynchronous runtime: a pool of worker threads that runs
// spawned tasks (servers, connections, update tasks) and a blocking pool for
// file-system calls and other blocking work. The command body itself runs on
// the main thread and waits for what it spawns.
//
// Code that needs the I/O context (sockets, timers) includes
// "platform/runtime_asio.hpp" in its .cpp files only.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/error.hpp"

namespace vornel::runtime {

// Environment variable that sets the number of worker threads.
inline constexpr const char* kWorkerThreadsEnv = "VORNEL_WORKER_THREADS";
// Blocking threads are created on demand up to this many beyond the workers.
inline constexpr std::size_t kMaxBlockingThreads = 512;
// A blocking thread idle this long ends.
inline constexpr int kBlockingIdleSeconds = 10;

// The worker count for a value of VORNEL_WORKER_THREADS (nullopt = unset):
// a decimal whole number, optionally after one "+", greater than 0; unset
// gives the logical processor count (`hardware`), at least 1. The error names
// the variable, what is wrong and the value.
Result<std::size_t> worker_count(std::optional<std::string_view> value, std::size_t hardware);

struct RuntimeImpl;

class Runtime {
 public:
  // A runtime of `workers` worker threads (at least 1). They start with the
  // first task or the first use of the I/O context, not before.
  explicit Runtime(std::size_t workers);
  ~Runtime();  // shuts down
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  std::size_t workers() const;

  // Runs `task` on a worker thread. An exception escaping a task ends the
  // process (it is never contained to the task).
  void spawn(std::function<void()> task);
  // Runs `task` on a thread of the blocking pool, starting one when none is
  // idle and fewer than kMaxBlockingThreads exist; otherwise the task waits
  // for a free thread.
  void spawn_blocking(std::function<void()> task);

  // Cancels tasks still queued on the workers, waits until every blocking
  // thread has finished the work in hand, and joins all threads. Idempotent.
  void shutdown();

  // Threads of the blocking pool alive now (for tests and diagnostics).
  std::size_t blocking_threads() const;
  // Worker threads started so far: 0 or workers() (for tests and diagnostics).
  std::size_t started_workers() const;

  RuntimeImpl& impl() { return *impl_; }

 private:
  std::unique_ptr<RuntimeImpl> impl_;
};

// Names the calling thread (at most 15 bytes are kept by the system).
void set_thread_name(std::string_view name);

}  // namespace vornel::runtime
