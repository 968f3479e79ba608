#include "platform/fs.hpp"
#include "platform/fd_read.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace vornel::fs {

namespace {

Error errno_error(std::string_view what, const stdfs::path& path, int err) {
  return Error(fmt::format("Failed to {} {}: {}", what, path.string(), std::strerror(err)));
}

}  // namespace

Result<std::string> read_file(const stdfs::path& path) {
  // Never waits for a FIFO's writer, and reads regular files only: a FIFO or
  // a device is an error, not a hang.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(errno_error("read", path, errno));
  std::string out;
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(errno_error("read", path, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return fail(errno_error("read", path, EISDIR));
    return fail(Error(fmt::format("Failed to read {}: not a regular file", path.string())));
  }
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  int err = read_to_end(fd, out);
  ::close(fd);
  if (err) return fail(errno_error("read", path, err));
  return out;
}

int read_to_end(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status write_file(const stdfs::path& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno_error("write", path, errno));
  auto st = write_all(fd, data);
  if (::close(fd) != 0 && st) return fail(errno_error("write", path, errno));
  if (!st) return fail(Error(fmt::format("Failed to write {}: {}", path.string(), st.error().message())));
  return {};
}

std::string random_suffix() {
  thread_local std::mt19937_64 rng{std::random_device{}() ^ (static_cast<std::uint64_t>(::getpid()) << 32)};
  return fmt::format("{:016x}", rng());
}

namespace {

// Writes by way of a named temporary file beside `path`, renamed over it once complete.
Status write_through_temp_name(const stdfs::path& path, const std::function<Status(int fd)>& produce) {
  stdfs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = path;
    tmp += "." + random_suffix() + ".tmp";
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return fail(errno_error("write", path, errno));
  }
  if (fd < 0) return fail(errno_error("write", path, EEXIST));
  auto st = produce(fd);
  if (st && ::close(fd) != 0) st = fail(std::strerror(errno));
  else if (!st) ::close(fd);
  if (st && ::rename(tmp.c_str(), path.c_str()) != 0) st = fail(std::strerror(errno));
  if (!st) {
    ::unlink(tmp.c_str());
    return fail(Error(fmt::format("Failed to write {}: {}", path.string(), st.error().message())));
  }
  return {};
}

// Links the complete unnamed file `fd` under `name`; errno on failure.
int link_unnamed(int fd, const stdfs::path& name) {
  char proc[48];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

}  // namespace

Status write_file_atomic_with(const stdfs::path& path, const std::function<Status(int fd)>& produce,
                              struct stat* named) {
  // The file is made unnamed in its directory and gets its name once
  // complete: one entry is added there, where a named temporary file adds
  // one, renames it and drops the old one. A name already taken is replaced
  // through a temporary name. Where unnamed files are not to be had (another
  // file system, no /proc), the named temporary file is the way.
  const stdfs::path parent = path.has_parent_path() ? path.parent_path() : stdfs::path(".");
  if (named) named->st_ino = 0;
  const int fd = ::open(parent.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (fd < 0) return write_through_temp_name(path, produce);
  auto failed = [&](std::string_view why) {
    return fail(Error(fmt::format("Failed to write {}: {}", path.string(), why)));
  };
  if (auto st = produce(fd); !st) {
    ::close(fd);
    return failed(st.error().message());
  }
  int err = link_unnamed(fd, path);
  if (err == EEXIST) {
    stdfs::path tmp;
    for (int attempt = 0; attempt < 8 && err == EEXIST; ++attempt) {
      tmp = path;
      tmp += "." + random_suffix() + ".tmp";
      err = link_unnamed(fd, tmp);
    }
    if (err == 0) {
      // Complete and closed before it takes the name: a failure leaves the old file.
      if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
        return failed(std::strerror(err));
      }
      return {};
    }
  } else if (err == 0) {
    // Linked: nothing changes the file's status from here on (the link was the last change).
    if (named && ::fstat(fd, named) != 0) named->st_ino = 0;
    if (::close(fd) != 0) {
      err = errno;
      ::unlink(path.c_str());
      return failed(std::strerror(err));
    }
    return {};
  }
  // Not linked: the bytes made go out through a named temporary file.
  std::string bytes;
  const int read_error = ::lseek(fd, 0, SEEK_SET) == 0 ? read_to_end(fd, bytes) : errno;
  ::close(fd);
  if (read_error) return failed(std::strerror(read_error));
  return write_through_temp_name(path, [&](int out) { return write_all(out, bytes); });
}

Status write_file_atomic(const stdfs::path& path, std::string_view data) {
  return write_file_atomic_with(path, [&](int fd) { return write_all(fd, data); });
}

Status create_dirs(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  std::error_code dir_ec;
  if (ec && !stdfs::is_directory(dir, dir_ec)) {
    return fail(Error(fmt::format("Failed to create directory {}: {}", dir.string(), ec.message())));
  }
  return {};
}

namespace {

struct DirId {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const DirId&) const = default;
};

Status walk_dir(const stdfs::path& dir, std::set<DirId>& on_walk,
                const std::function<Status(const stdfs::path&)>& visit,
                const std::function<bool(const stdfs::path&)>& enter) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return fail(errno_error("read directory", dir, errno));
  DirId id{st.st_dev, st.st_ino};
  if (!on_walk.insert(id).second) return {};  // a link back into the walk
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) {
    on_walk.erase(id);
    return fail(Error(fmt::format("Failed to read directory {}: {}", dir.string(), ec.message())));
  }
  std::vector<stdfs::directory_entry> entries;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  if (ec) {
    on_walk.erase(id);
    return fail(Error(fmt::format("Failed to read directory {}: {}", dir.string(), ec.message())));
  }
  for (const auto& e : entries) {
    std::error_code sec;
    auto status = e.status(sec);  // follows links
    if (sec) continue;            // dangling link or vanished entry
    Status r;
    if (stdfs::is_directory(status)) {
      if (!enter || enter(e.path())) r = walk_dir(e.path(), on_walk, visit, enter);
    } else if (stdfs::is_regular_file(status)) {
      r = visit(e.path());
    }
    if (!r) {
      on_walk.erase(id);
      return r;
    }
  }
  on_walk.erase(id);
  return {};
}

}  // namespace

Status walk_files(const stdfs::path& dir, const std::function<Status(const stdfs::path&)>& visit,
                  const std::function<bool(const stdfs::path&)>& enter) {
  std::set<DirId> on_walk;
  return walk_dir(dir, on_walk, visit, enter);
}

Status check_no_nul(const stdfs::path& path, std::string_view what) {
  const std::string& s = path.native();
  if (s.find('\0') == std::string::npos) return {};
  std::string shown;
  for (char c : s) {
    if (c == '\0') shown += "\\0";
    else shown += c;
  }
  return failf("{} holds a NUL byte: {}", what, shown);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (fd_ < 0) return;
  // Removed while still held: a waiter that then gets the lock sees that its
  // file is gone and opens the new one.
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

Result<FileLock> lock_file(const stdfs::path& path, const std::function<void()>& on_wait) {
  bool told = false;
  for (;;) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return fail(errno_error("lock", path, errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        int err = errno;
        ::close(fd);
        return fail(errno_error("lock", path, err));
      }
      if (!told && on_wait) on_wait();
      told = true;
      int rc;
      while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
      }
      if (rc != 0) {
        int err = errno;
        ::close(fd);
        return fail(errno_error("lock", path, err));
      }
    }
    struct stat held{}, now{};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
        held.st_ino == now.st_ino) {
      FileLock lock;
      lock.fd_ = fd;
      lock.path_ = path;
      return lock;
    }
    ::close(fd);  // the file was replaced meanwhile: lock the current one
  }
}

bool is_within(const stdfs::path& path, const stdfs::path& dir) {
  auto p = stdfs::absolute(path).lexically_normal();
  auto d = stdfs::absolute(dir).lexically_normal();
  auto pi = p.begin();
  for (auto di = d.begin(); di != d.end(); ++di) {
    if (di->empty()) continue;  // trailing separator
    if (pi == p.end() || *pi != *di) return false;
    ++pi;
  }
  return true;
}

}  // namespace vornel::fs
