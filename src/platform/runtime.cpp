#include "platform/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "platform/panic.hpp"
#include "platform/runtime_asio.hpp"

namespace vornel::runtime {

Result<std::size_t> worker_count(std::optional<std::string_view> value, std::size_t hardware) {
  if (!value) return std::max<std::size_t>(hardware, 1);
  std::string_view v = *value;
  std::string_view digits = v;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  const char* problem = nullptr;
  std::size_t n = 0;
  if (digits.empty()) {
    problem = "cannot parse a number from empty text";
  } else {
    for (char c : digits) {
      if (c < '0' || c > '9') {
        problem = "invalid digit";
        break;
      }
      std::size_t d = static_cast<std::size_t>(c - '0');
      if (n > (SIZE_MAX - d) / 10) {
        problem = "number too large";
        break;
      }
      n = n * 10 + d;
    }
  }
  if (problem) return failf("{} must be a whole number: {}: \"{}\"", kWorkerThreadsEnv, problem, v);
  if (n == 0) return failf("{} cannot be 0", kWorkerThreadsEnv);
  return n;
}

void set_thread_name(std::string_view name) {
  std::string n(name.substr(0, 15));
  pthread_setname_np(pthread_self(), n.c_str());
}

// The blocking pool: threads start on demand and end after an idle period.
// Threads are detached and share the state, so one that is just ending never
// touches freed memory; shut-down waits until every one has left its loop.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads) : state_(std::make_shared<State>()) { state_->max = max_threads; }

  void submit(std::function<void()> task) {
    std::unique_lock lock(state_->mu);
    if (state_->stopping) return;
    state_->queue.push_back(std::move(task));
    // Every queued task needs an idle thread or a new one.
    if (state_->queue.size() > state_->idle && state_->live < state_->max) {
      ++state_->live;
      std::thread([s = state_] { run(*s); }).detach();
    } else {
      state_->cv.notify_one();
    }
  }

  std::size_t live() const {
    std::lock_guard lock(state_->mu);
    return state_->live;
  }

  void shutdown() {
    std::unique_lock lock(state_->mu);
    state_->stopping = true;
    state_->cv.notify_all();
    // Threads finish the task in hand and whatever is still queued.
    state_->done.wait(lock, [this] { return state_->live == 0; });
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv, done;
    std::deque<std::function<void()>> queue;
    std::size_t max = 0, live = 0, idle = 0;
    bool stopping = false;
  };

  static void run(State& s) {
    set_thread_name("vornel-blocking");
    arm_thread_failure_report();
    std::unique_lock lock(s.mu);
    while (true) {
      if (!s.queue.empty()) {
        auto task = std::move(s.queue.front());
        s.queue.pop_front();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
        continue;
      }
      if (s.stopping) break;
      ++s.idle;
      bool woke = s.cv.wait_for(lock, std::chrono::seconds(kBlockingIdleSeconds),
                                [&s] { return !s.queue.empty() || s.stopping; });
      --s.idle;
      if (!woke) break;  // idle too long
    }
    --s.live;
    s.done.notify_all();
  }

  std::shared_ptr<State> state_;
};

// The worker threads start with the first task or the first use of the I/O
// context: most commands never need them, and a command that does not should
// not pay for making and joining them.
struct RuntimeImpl {
  explicit RuntimeImpl(std::size_t n)
      : count(n), io(static_cast<int>(std::min<std::size_t>(n, 1 << 20))), guard(io.get_executor()), blocking(kMaxBlockingThreads) {}

  void start() {
    if (started.load(std::memory_order_acquire)) return;
    std::lock_guard lock(start_mu);
    if (started.load(std::memory_order_relaxed) || stopped) return;
    workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      workers.emplace_back([this] {
        set_thread_name("vornel-worker");
        arm_thread_failure_report();
        io.run();
      });
    }
    started.store(true, std::memory_order_release);
  }

  std::size_t count;
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
  std::mutex start_mu;
  std::atomic<bool> started{false};
  bool stopped = false;  // under start_mu: no worker starts after shut-down
  std::vector<std::thread> workers;
  BlockingPool blocking;
  std::once_flag shut;
};

Runtime::Runtime(std::size_t workers) : impl_(std::make_unique<RuntimeImpl>(std::max<std::size_t>(workers, 1))) {}

Runtime::~Runtime() { shutdown(); }

std::size_t Runtime::workers() const { return impl_->count; }

void Runtime::spawn(std::function<void()> task) {
  impl_->start();
  boost::asio::post(impl_->io, std::move(task));
}

void Runtime::spawn_blocking(std::function<void()> task) { impl_->blocking.submit(std::move(task)); }

std::size_t Runtime::blocking_threads() const { return impl_->blocking.live(); }

std::size_t Runtime::started_workers() const {
  std::lock_guard lock(impl_->start_mu);
  return impl_->workers.size();
}

void Runtime::shutdown() {
  std::call_once(impl_->shut, [this] {
    {
      std::lock_guard lock(impl_->start_mu);
      impl_->stopped = true;
    }
    impl_->guard.reset();
    impl_->io.stop();  // pending handlers are dropped, not run
    impl_->blocking.shutdown();
    for (auto& t : impl_->workers)
      if (t.joinable()) t.join();
  });
}

boost::asio::io_context& io_context(Runtime& runtime) {
  runtime.impl().start();
  return runtime.impl().io;
}

}  // namespace vornel::runtime
