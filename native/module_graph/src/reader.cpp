// The whole-file reader. No state between calls: each read owns its path copy
// and returns a fresh malloc'd buffer that fast_free_buffer releases from any
// thread.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "module_graph/module_graph.h"

namespace {

struct ReadTask {
  const uint8_t* path;
  uint64_t path_len;
  uint8_t** out_data;
  uint64_t* out_len;
  int32_t result;
};

void* run_task(void* arg) {
  auto* t = static_cast<ReadTask*>(arg);
  t->result = fast_read_file(t->path, t->path_len, t->out_data, t->out_len);
  return nullptr;
}

constexpr uint64_t kThreadlessBatch = 8;
constexpr uint64_t kMaxThreads = 16;

}  // namespace

extern "C" {

int32_t fast_read_file(const uint8_t* path, uint64_t path_len, uint8_t** out_data, uint64_t* out_len) {
  if (path_len >= SIZE_MAX) return -1;
  char* cpath = static_cast<char*>(std::malloc(static_cast<size_t>(path_len) + 1));
  if (cpath == nullptr) return -1;
  if (path_len) std::memcpy(cpath, path, static_cast<size_t>(path_len));
  cpath[path_len] = '\0';
  // A path with a NUL inside would name another file than the one asked for.
  bool embedded_nul = std::strlen(cpath) != path_len;
  // Opened without waiting (a FIFO would block until a writer comes) and
  // read only when it is a regular file: a FIFO or a device never ends.
  int fd = embedded_nul ? -1 : ::open(cpath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  std::free(cpath);
  if (fd < 0) return -1;

  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  size_t size = static_cast<size_t>(end);
  auto* buf = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (buf == nullptr) {
    ::close(fd);
    return -1;
  }
  // One read fills the buffer for any file the kernel hands over whole; the
  // loop only continues for reads the kernel splits (over 2 GiB) or that a
  // signal interrupts. A file that shrank gives the shorter length.
  size_t got = 0;
  while (got < size) {
    ssize_t r = ::read(fd, buf + got, size - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      std::free(buf);
      ::close(fd);
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  *out_data = buf;
  *out_len = got;
  return 0;
}

int32_t fast_read_files(const uint8_t* const* paths, const uint64_t* path_lens, uint64_t count,
                        uint8_t** out_data, uint64_t* out_lens) {
  int32_t status = 0;
  if (count <= kThreadlessBatch) {
    for (uint64_t i = 0; i < count; ++i)
      if (fast_read_file(paths[i], path_lens[i], &out_data[i], &out_lens[i]) != 0) status = -1;
    return status;
  }
  uint64_t batch = count < kMaxThreads ? count : kMaxThreads;
  auto* tasks = static_cast<ReadTask*>(std::calloc(static_cast<size_t>(count), sizeof(ReadTask)));
  if (tasks == nullptr) return -1;
  for (uint64_t i = 0; i < count; ++i) tasks[i] = {paths[i], path_lens[i], &out_data[i], &out_lens[i], -1};

  pthread_t threads[kMaxThreads];
  bool started[kMaxThreads];
  for (uint64_t first = 0; first < count; first += batch) {
    uint64_t n = count - first < batch ? count - first : batch;
    for (uint64_t k = 0; k < n; ++k) {
      started[k] = ::pthread_create(&threads[k], nullptr, run_task, &tasks[first + k]) == 0;
      if (!started[k]) run_task(&tasks[first + k]);
    }
    for (uint64_t k = 0; k < n; ++k)
      if (started[k]) ::pthread_join(threads[k], nullptr);
  }
  for (uint64_t i = 0; i < count; ++i)
    if (tasks[i].result != 0) status = -1;
  std::free(tasks);
  return status;
}

void fast_free_buffer(uint8_t* data, uint64_t /*len*/) { std::free(data); }

}  // extern "C"
