/*
 * Maps a whole regular file for reading; open() first drops any earlier mapping, so a failure
 * leaves the object empty.
 */
#include "platform/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vornel::fs {

MappedFile::~MappedFile() {
  if (data_) ::munmap(data_, size_);
}

void MappedFile::open(const std::filesystem::path& path) {
  if (data_) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
  // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO, which S_ISREG
  // then rejects.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (p != MAP_FAILED) {
      data_ = p;
      size_ = static_cast<std::size_t>(st.st_size);
    }
  }
  ::close(fd);
}

}  // namespace vornel::fs
