#pragma once
// Reading a directory by descriptor in large batches: one getdents64 call
// per 32 KiB of entries, with no DIR stream to set up (fdopendir costs two
// fcntl calls per directory). For walks over trees of thousands of files.
#include <dirent.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace vornel::engine {

// Calls `fn(name, d_type)` for each entry of the directory open at `fd`,
// "." and ".." left out; `name` is NUL-terminated. `fn` returns false to
// stop. Gives 0, or the errno of a failed read. The descriptor stays open.
template <typename Fn>
int for_each_dir_entry(int fd, Fn&& fn) {
  alignas(alignof(struct dirent64)) char buffer[32768];
  for (;;) {
    const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += e->d_reclen;
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      if (!fn(e->d_name, e->d_type)) return 0;
    }
  }
}

}  // namespace vornel::engine
