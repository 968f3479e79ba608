/*
 * Reports a fatal failure and ends the process. panic_index formats its text and hands it to
 * panic, which writes straight to the stderr descriptor, first the message and then the trace,
 * while g_writing holds back the exit until other reporting threads are done.
 */
#include "panic.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace module_graph {
namespace {

// Threads currently writing their failure; the process ends once all are done.
std::atomic<int> g_writing{0};
thread_local bool t_panicking = false;

void write_all(const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(STDERR_FILENO, p, n);
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

void panic(const char* message) {
  // True when this thread fails again while reporting; the nested call then exits at once, without
  // waiting on g_writing.
  if (t_panicking) {
    static const char kRecursive[] = "aborting due to recursive panic\n";
    write_all(kRecursive, sizeof kRecursive - 1);
    ::_exit(3);
  }
  t_panicking = true;
  g_writing.fetch_add(1, std::memory_order_acq_rel);

  char line[512];
  int n = std::snprintf(line, sizeof line, "thread %ld panic: %s\n", static_cast<long>(::gettid()), message);
  // snprintf returns the uncut length: if the text needs 600 bytes, `line` holds 511 and a NUL, so
  // 511 are written.
  if (n > 0) write_all(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
  void* frames[64];
  int depth = ::backtrace(frames, 64);
  if (depth > 0) {
    static const char kTrace[] = "stack backtrace:\n";
    write_all(kTrace, sizeof kTrace - 1);
    ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
  }

  g_writing.fetch_sub(1, std::memory_order_acq_rel);
  // Let any other failing thread finish its message before the process ends.
  while (g_writing.load(std::memory_order_acquire) != 0) ::usleep(1000);
  ::_exit(3);
}

void panic_index(uint64_t index, uint64_t len) {
  char msg[96];
  std::snprintf(msg, sizeof msg, "index out of bounds: index %llu, len %llu", static_cast<unsigned long long>(index),
                static_cast<unsigned long long>(len));
  panic(msg);
}

}  // namespace module_graph
