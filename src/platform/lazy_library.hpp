#pragma once
// A shared library that the program calls through forwarders of its own rather
// than links (see tls_library.cpp and tbb_library.cpp): it is opened on the
// first look-up of one of its symbols, so that the commands that never call it
// do not pay for loading it at start-up.
#include <dlfcn.h>

#include <mutex>
#include <string>
#include <utility>

#include "platform/panic.hpp"

namespace vornel {

class LazyLibrary {
 public:
  // `name`: the library's file name (its soname); `user`: what needs it, for
  // the line the program stops with when it cannot be loaded.
  LazyLibrary(std::string name, std::string user) : name_(std::move(name)), user_(std::move(user)) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The address of `symbol`, from any thread; the program stops when the
  // library or the symbol is missing.
  void* symbol(const char* symbol) {
    std::call_once(once_, [this] {
      handle_ = ::dlopen(name_.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle_) {
        const char* why = ::dlerror();
        fatal(user_ + " needs " + name_ + ", which could not be loaded: " + (why ? why : "unknown error"));
      }
    });
    void* f = ::dlsym(handle_, symbol);
    if (!f) fatal(name_ + " has no " + symbol);
    return f;
  }

 private:
  std::string name_, user_;
  std::once_flag once_;
  void* handle_ = nullptr;
};

}  // namespace vornel
