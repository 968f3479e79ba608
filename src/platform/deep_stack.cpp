#include "platform/deep_stack.hpp"

#include <pthread.h>

#include "platform/arena.hpp"

namespace vornel {

namespace {

struct Job {
  const std::function<void()>* work;
  void* cache;  // the waiting caller's arena block cache
};

void* trampoline(void* arg) {
  auto* job = static_cast<Job*>(arg);
  arena_detail::use_cache(job->cache);
  (*job->work)();
  arena_detail::use_cache(nullptr);
  return nullptr;
}

}  // namespace

void run_with_stack(std::size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    work();
    return;
  }
  pthread_t thread;
  Job job{&work, arena_detail::thread_cache()};
  bool started = pthread_attr_setstacksize(&attr, bytes) == 0 &&
                 pthread_create(&thread, &attr, trampoline, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) {
    work();
    return;
  }
  pthread_join(thread, nullptr);
}

}  // namespace vornel
