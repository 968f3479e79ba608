#pragma once
// File helpers shared by every subsystem. Writes that must never leave a torn
// file behind go through write_file_atomic: a temporary file in the same
// directory, renamed into place once it is complete.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "platform/error.hpp"

namespace vornel::fs {

namespace stdfs = std::filesystem;

// Reads a whole file. The error says "Failed to read {path}: {reason}".
Result<std::string> read_file(const stdfs::path& path);

// Writes (creating or replacing) a file in one go, not atomically.
Status write_file(const stdfs::path& path, std::string_view data);

// Writes to "<name>.<random>.tmp" beside the target (created exclusively,
// never through a link), then renames it over the target. On any failure the
// temporary file is removed and the target is left as it was.
Status write_file_atomic(const stdfs::path& path, std::string_view data);

// Same, with the bytes produced by a callback that writes to a file descriptor.
// `named`, when given, is set to the file's status as it stands under its
// name (taken from the open file once named); its st_ino stays 0 when the
// write went a way that does not tell it (the caller then asks the file system).
Status write_file_atomic_with(const stdfs::path& path, const std::function<Status(int fd)>& produce,
                              struct stat* named = nullptr);

// Writes all of `data` to a file descriptor, retrying short writes.
Status write_all(int fd, std::string_view data);

// Creates the directory and its parents; an existing directory is fine.
Status create_dirs(const stdfs::path& dir);

// A random suffix of 16 hexadecimal digits for temporary names.
std::string random_suffix();

// Visits every entry below `dir` depth first. Links to directories are
// entered only when they do not lead back into a directory that is already
// on the walk (so link cycles end). `visit` gets each regular file.
// Listing failures are returned as errors.
// `enter`, when given, decides whether a subdirectory is walked.
Status walk_files(const stdfs::path& dir, const std::function<Status(const stdfs::path&)>& visit,
                  const std::function<bool(const stdfs::path&)>& enter = {});

// A path with a NUL byte names another file than it says (the system stops
// reading at the NUL): the error "{what} holds a NUL byte: {path}", with the
// NUL written as \0.
Status check_no_nul(const stdfs::path& path, std::string_view what);

// An exclusive advisory lock held on a lock file for the life of the value;
// the file is removed when the lock is released.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();
  bool held() const { return fd_ >= 0; }
  const stdfs::path& path() const { return path_; }

 private:
  friend Result<FileLock> lock_file(const stdfs::path&, const std::function<void()>&);
  void release();
  int fd_ = -1;
  stdfs::path path_;
};

// Takes the lock of `path` (created when missing, never through a link). When
// another process holds it, `on_wait` is called once and the call waits until
// the lock is free. A lock file that was removed or replaced while waiting is
// opened again, so two holders never lock different files of one name.
Result<FileLock> lock_file(const stdfs::path& path, const std::function<void()>& on_wait = {});

// True when `path` lies inside `dir` (after making both absolute and
// normalising "." and ".." lexically). `dir` itself counts as inside.
bool is_within(const stdfs::path& path, const stdfs::path& dir);

}  // namespace vornel::fs
