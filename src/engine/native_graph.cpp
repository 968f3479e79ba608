// Engine-side adapter over the native module graph library.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <unordered_map>
#include <vector>

#include <tbb/parallel_for.h>

#include "engine/module.hpp"
#include "engine/seams.hpp"
#include "module_graph/module_graph.h"

namespace vornel::engine {

struct NativeGraph::Impl {
  GraphStore* store = nullptr;
  std::size_t count = 0;
};

NativeGraph::NativeGraph() : impl_(std::make_unique<Impl>()) { impl_->store = graph_create(); }
NativeGraph::~NativeGraph() {
  if (impl_ && impl_->store) graph_destroy(impl_->store);
}

GraphStore* NativeGraph::handle() const { return impl_->store; }

ModuleId NativeGraph::add_module(std::string_view path) {
  ++impl_->count;
  return graph_add_module(impl_->store, reinterpret_cast<const std::uint8_t*>(path.data()), path.size());
}

void NativeGraph::add_dependency(ModuleId from, ModuleId to) { graph_add_dependency(impl_->store, from, to); }

std::vector<ModuleId> NativeGraph::dependencies(ModuleId id) const {
  std::vector<ModuleId> out(256);
  for (;;) {
    auto n = graph_get_dependencies(impl_->store, id, out.data(), out.size());
    if (n < out.size()) {
      out.resize(n);
      return out;
    }
    out.resize(out.size() * 4);
  }
}

std::size_t NativeGraph::module_count() const { return impl_->count; }

namespace {

std::int64_t stamp_ns(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
}

SourceStamp stamp_of(const struct stat& st) {
  return SourceStamp{static_cast<std::uint64_t>(st.st_size), stamp_ns(st.st_mtim), stamp_ns(st.st_ctim),
                     static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_dev)};
}

// The whole file, opened once: its stamp is the descriptor's, taken before
// the bytes are read (so a later write always moves it), and the bytes go
// straight into the text. Opened without waiting (a FIFO would block until
// a writer comes) and read only when it is a regular file.
Result<std::string> read_whole(std::string_view path, std::optional<SourceStamp>* stamp) {
  if (stamp) stamp->reset();
  // A load suffix ("?raw") names a form of the file, not another file.
  path = without_load_query(path);
  // A path with a NUL inside would name another file than the one asked for.
  if (path.empty() || path.find('\0') != std::string_view::npos) return failf("Failed to read file: {}", path);
  const std::string cpath(path);
  const int fd = ::open(cpath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failf("Failed to read file: {}", path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return failf("Failed to read file: {}", path);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return failf("Failed to read file: {}", path);
    return failf("Failed to read file: {}: not a regular file", path);
  }
  // As many bytes as the file had when it was looked at: a file that shrank
  // gives the shorter text (and no stamp).
  std::string text;
  text.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t r = ::read(fd, text.data() + got, text.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ::close(fd);
      return failf("Failed to read file: {}", path);
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  text.resize(got);
  if (stamp && got == static_cast<std::size_t>(st.st_size)) *stamp = stamp_of(st);
  return text;
}

}  // namespace

Result<std::string> read_module_file(std::string_view path) { return read_whole(path, nullptr); }

std::optional<SourceStamp> module_file_stamp(std::string_view path) {
  path = without_load_query(path);
  struct stat st{};
  if (path.empty() || path.find('\0') != std::string_view::npos || ::stat(std::string(path).c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode))
    return std::nullopt;
  return stamp_of(st);
}

std::vector<std::optional<SourceStamp>> module_file_stamps(std::span<const std::string_view> paths) {
  std::vector<std::optional<SourceStamp>> out(paths.size());
  // The files by their directory (the name after the last separator); a path
  // with a load suffix, a NUL or no directory part is looked at on its own.
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> by_dir;
  std::vector<std::uint32_t> alone;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string_view p = paths[i];
    const std::size_t slash = p.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == p.size() || p.find('\0') != std::string_view::npos ||
        without_load_query(p).size() != p.size())
      alone.push_back(static_cast<std::uint32_t>(i));
    else
      by_dir[slash == 0 ? p.substr(0, 1) : p.substr(0, slash)].push_back(static_cast<std::uint32_t>(i));
  }
  std::vector<const std::pair<const std::string_view, std::vector<std::uint32_t>>*> dirs;
  dirs.reserve(by_dir.size());
  for (const auto& d : by_dir) dirs.push_back(&d);
  tbb::parallel_for(std::size_t(0), dirs.size(), [&](std::size_t k) {
    const auto& [dir, files] = *dirs[k];
    // Opened for lookups only: a name in it is then found without walking
    // the whole path again, following links as stat does.
    const int fd = ::open(std::string(dir).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      for (std::uint32_t i : files) out[i] = module_file_stamp(paths[i]);
      return;
    }
    for (std::uint32_t i : files) {
      const std::string name(paths[i].substr(paths[i].rfind('/') + 1));
      struct stat st {};
      if (::fstatat(fd, name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) out[i] = stamp_of(st);
    }
    ::close(fd);
  });
  tbb::parallel_for(std::size_t(0), alone.size(), [&](std::size_t k) { out[alone[k]] = module_file_stamp(paths[alone[k]]); });
  return out;
}

Result<std::string> read_module_file(std::string_view path, std::optional<SourceStamp>& stamp) {
  return read_whole(path, &stamp);
}

}  // namespace vornel::engine
