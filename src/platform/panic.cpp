/*
 * Ends the process with one line on standard error and kInternalFailureStatus, whether the failure
 * arrives as a direct call, through std::terminate or as a fatal signal. panic() and the terminate
 * handler share report(), which builds its line in a std::string; the signal handler writes its
 * pieces straight from fixed buffers instead. install_failure_handlers() arms the alternate stack
 * of the calling thread only, so other threads have to call arm_thread_failure_report()
 * themselves.
 */
#include "platform/panic.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

namespace vornel {

namespace {

void write_stderr(const char* data, std::size_t n) {
  // A write may take only part of the bytes, so the rest is offered again; an error other than
  // EINTR drops what is left.
  while (n > 0) {
    ssize_t w = ::write(2, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

void report(std::string_view message) {
  char name[32] = {0};
  pthread_getname_np(pthread_self(), name, sizeof name);
  std::string line = "vornel: internal error in thread '";
  line += name;
  line += "': ";
  for (char c : message) line.push_back(c == '\n' ? ' ' : c);
  line.push_back('\n');
  write_stderr(line.data(), line.size());
}

[[noreturn]] void on_terminate() {
  std::string message = "terminated";
  if (auto current = std::current_exception()) {
    try {
      // Rethrowing makes the type visible to the handlers below. bad_alloc has to come before its
      // base std::exception, which would catch it otherwise.
      std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
      message = "memory allocation failed";
    } catch (const std::exception& e) {
      message = std::string("uncaught exception: ") + e.what();
    } catch (...) {
      message = "uncaught exception of unknown type";
    }
  }
  report(message);
  std::_Exit(kInternalFailureStatus);
}

#ifndef VORNEL_SANITIZE
[[noreturn]] void on_fatal_signal(int sig) {
  // Only async-signal-safe calls from here on.
  const char* what = sig == SIGSEGV ? "segmentation fault (or stack overflow)"
                     : sig == SIGBUS ? "bus error"
                     : sig == SIGFPE ? "arithmetic fault"
                     : sig == SIGILL ? "illegal instruction"
                                     : "fatal signal";
  char name[32] = {0};
  pthread_getname_np(pthread_self(), name, sizeof name);
  const char* parts[] = {"vornel: internal error in thread '", name, "': ", what, "\n"};
  for (const char* p : parts) write_stderr(p, std::strlen(p));
  _exit(kInternalFailureStatus);
}
#endif

}  // namespace

void panic(std::string_view message) {
  report(message);
  std::_Exit(kInternalFailureStatus);
}

void fatal(std::string_view message) {
  std::string line = "vornel: ";
  for (char c : message) line.push_back(c == '\n' ? ' ' : c);
  line.push_back('\n');
  write_stderr(line.data(), line.size());
  std::_Exit(kInternalFailureStatus);
}

void arm_thread_failure_report() {
#ifndef VORNEL_SANITIZE
  thread_local std::unique_ptr<char[]> alt_stack;
  // A repeated call on the same thread keeps the stack it already has.
  if (alt_stack) return;
  constexpr std::size_t kSize = 64 * 1024;
  alt_stack.reset(new char[kSize]);
  stack_t ss{};
  ss.ss_sp = alt_stack.get();
  ss.ss_size = kSize;
  sigaltstack(&ss, nullptr);
#endif
}

void install_failure_handlers() {
  std::set_terminate(on_terminate);
#ifndef VORNEL_SANITIZE
  // The sanitizers report these faults themselves in the check build.
  arm_thread_failure_report();
  struct sigaction sa{};
  sa.sa_handler = on_fatal_signal;
  // SA_ONSTACK moves the handler to the alternate stack; after a stack overflow the normal one has
  // no room to run it.
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(sig, &sa, nullptr);
#endif
}

}  // namespace vornel
