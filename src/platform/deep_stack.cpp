#include "platform/deep_stack.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "platform/arena.hpp"

namespace vornel {

namespace {

// What is kept of a helper's stack between jobs: the part near its top that
// every job uses. Deeper pages that a job touched go back to the system when
// it ends, so one deeply nested input does not hold its memory for good.
constexpr std::size_t kWarmStackBytes = std::size_t(8) << 20;
constexpr std::size_t kGuardBytes = std::size_t(64) << 10;

// The low end of the calling thread's stack (above its guard area), found once
// per thread; null when it cannot be told.
thread_local const char* t_stack_low = nullptr;
thread_local const char* t_stack_high = nullptr;
thread_local bool t_stack_known = false;

// A main-thread stack the system reports as bigger than this is taken as this
// big: an unlimited one grows only as far as the address space allows.
constexpr std::size_t kTrustedStackBytes = std::size_t(64) << 20;

// Set on helper threads: work they start themselves gets a thread of its own.
thread_local bool t_on_helper = false;

// A thread with a big stack that runs the jobs of the one thread that owns it,
// one at a time, while that thread waits.
class Helper {
 public:
  static std::unique_ptr<Helper> start(std::size_t bytes) {
    std::unique_ptr<Helper> h(new Helper);
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    h->size_ = (bytes + kGuardBytes + page - 1) / page * page;
    void* mem = mmap(nullptr, h->size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                     -1, 0);
    if (mem == MAP_FAILED) return nullptr;
    h->stack_ = static_cast<char*>(mem);
    if (mprotect(h->stack_, kGuardBytes, PROT_NONE) != 0) return nullptr;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return nullptr;
    bool started = pthread_attr_setstack(&attr, h->stack_ + kGuardBytes, h->size_ - kGuardBytes) == 0 &&
                   pthread_create(&h->thread_, &attr, &Helper::loop, h.get()) == 0;
    pthread_attr_destroy(&attr);
    if (!started) return nullptr;
    h->running_ = true;
    h->bytes_ = bytes;
    h->pid_ = getpid();
    return h;
  }

  ~Helper() {
    if (running_) {
      {
        std::lock_guard lock(mutex_);
        stop_ = true;
      }
      wake_.notify_all();
      pthread_join(thread_, nullptr);
    }
    if (stack_) munmap(stack_, size_);
  }

  std::size_t bytes() const { return bytes_; }
  pid_t pid() const { return pid_; }

  void run(const std::function<void()>& work, void* cache) {
    std::unique_lock lock(mutex_);
    work_ = &work;
    cache_ = cache;
    done_ = false;
    failure_ = nullptr;
    wake_.notify_all();
    finished_.wait(lock, [this] { return done_; });
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  Helper() = default;

  static void* loop(void* arg) {
    auto* self = static_cast<Helper*>(arg);
    t_on_helper = true;
    std::unique_lock lock(self->mutex_);
    while (true) {
      self->wake_.wait(lock, [self] { return self->stop_ || self->work_; });
      if (self->stop_) return nullptr;
      const std::function<void()>* work = std::exchange(self->work_, nullptr);
      lock.unlock();
      arena_detail::use_cache(self->cache_);
      try {
        (*work)();
      } catch (...) {
        self->failure_ = std::current_exception();
      }
      arena_detail::use_cache(nullptr);
      self->release_deep_pages();
      lock.lock();
      self->done_ = true;
      self->finished_.notify_all();
    }
  }

  void release_deep_pages() {
    char* low = stack_ + kGuardBytes;
    char* high = stack_ + size_;
    if (static_cast<std::size_t>(high - low) <= kWarmStackBytes) return;
    madvise(low, static_cast<std::size_t>(high - low) - kWarmStackBytes, MADV_DONTNEED);
  }

  pthread_t thread_{};
  char* stack_ = nullptr;
  std::size_t size_ = 0;
  std::size_t bytes_ = 0;
  pid_t pid_ = 0;
  bool running_ = false;

  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  const std::function<void()>* work_ = nullptr;
  void* cache_ = nullptr;
  bool done_ = false;
  bool stop_ = false;
  std::exception_ptr failure_;
};

// The calling thread's helper, made on first use and ended with the thread.
thread_local std::unique_ptr<Helper> t_helper;

struct Job {
  const std::function<void()>* work;
  void* cache;  // the waiting caller's arena block cache
};

void* trampoline(void* arg) {
  auto* job = static_cast<Job*>(arg);
  t_on_helper = true;
  arena_detail::use_cache(job->cache);
  (*job->work)();
  arena_detail::use_cache(nullptr);
  return nullptr;
}

// A thread of its own for one piece of work; false when none could be made.
bool run_on_new_thread(std::size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  Job job{&work, arena_detail::thread_cache()};
  bool started = pthread_attr_setstacksize(&attr, bytes) == 0 && pthread_create(&thread, &attr, trampoline, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return false;
  pthread_join(thread, nullptr);
  return true;
}

const char* stack_low() noexcept {
  if (t_stack_known) return t_stack_low;
  t_stack_known = true;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
  void* addr = nullptr;
  std::size_t size = 0, guard = 0;
  bool ok = pthread_attr_getstack(&attr, &addr, &size) == 0 && pthread_attr_getguardsize(&attr, &guard) == 0;
  pthread_attr_destroy(&attr);
  if (!ok || !addr || size <= guard) return nullptr;
  const char* low = static_cast<const char*>(addr) + guard;
  const char* high = static_cast<const char*>(addr) + size;
  // Only the main thread's size is a guess (its limit, which may be "unlimited"); another thread's
  // stack was made with the size it reports.
  if (static_cast<std::size_t>(high - low) > kTrustedStackBytes && gettid() == getpid()) low = high - kTrustedStackBytes;
  t_stack_low = low;
  t_stack_high = high;
  return low;
}

}  // namespace

std::size_t stack_left() noexcept {
  const char* low = stack_low();
  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  // A frame outside the thread's own stack (a stack the caller switched to) tells nothing.
  if (!low || here <= low || here >= t_stack_high) return 0;
  return static_cast<std::size_t>(here - low);
}

void run_with_stack(std::size_t bytes, const std::function<void()>& work) {
  if (t_on_helper) {
    if (!run_on_new_thread(bytes, work)) work();
    return;
  }
  if (t_helper && t_helper->pid() != getpid()) {
    // A forked copy of this process: the helper thread is not here, so its state is left alone.
    (void)t_helper.release();
  }
  if (!t_helper || t_helper->bytes() < bytes) {
    t_helper.reset();
    t_helper = Helper::start(bytes);
  }
  if (!t_helper) {
    if (!run_on_new_thread(bytes, work)) work();
    return;
  }
  t_helper->run(work, arena_detail::thread_cache());
}

}  // namespace vornel
