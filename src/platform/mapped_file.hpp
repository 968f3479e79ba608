#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace vornel::fs {

// A regular file's bytes mapped read-only, its pages filled in one go. No
// bytes when the file is missing, empty, not a regular file or cannot be
// mapped. Our writers replace such files by rename, never in place, so a
// mapping keeps the bytes it was opened with.
class MappedFile {
 public:
  MappedFile() = default;
  explicit MappedFile(const std::filesystem::path& path) { open(path); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();
  void open(const std::filesystem::path& path);
  bool mapped() const { return data_ != nullptr; }
  std::string_view bytes() const {
    return data_ ? std::string_view(static_cast<const char*>(data_), size_) : std::string_view();
  }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace vornel::fs
