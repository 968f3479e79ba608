// Engine-side adapter over the native module graph library.
#include <sys/stat.h>

#include <vector>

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

Result<std::string> read_module_file(std::string_view path) {
  // A load suffix ("?raw") names a form of the file, not another file.
  path = without_load_query(path);
  // The native whole-file read, copied once into the text.
  uint8_t* data = nullptr;
  uint64_t len = 0;
  if (path.empty() || fast_read_file(reinterpret_cast<const uint8_t*>(path.data()), path.size(), &data, &len) != 0) {
    struct stat st{};
    if (!path.empty() && ::stat(std::string(path).c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
      return failf("Failed to read file: {}: not a regular file", path);
    return failf("Failed to read file: {}", path);
  }
  std::string text(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
  fast_free_buffer(data, len);
  return text;
}

std::optional<SourceStamp> module_file_stamp(std::string_view path) {
  path = without_load_query(path);
  struct stat st{};
  if (path.empty() || path.find('\0') != std::string_view::npos || ::stat(std::string(path).c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode))
    return std::nullopt;
  auto ns = [](const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
  };
  return SourceStamp{static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim),
                   static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_dev)};
}

Result<std::string> read_module_file(std::string_view path, std::optional<SourceStamp>& stamp) {
  // Stamp first: a write after it (even during the read) moves the stamp, so
  // what is recorded never vouches for bytes other than the ones read.
  stamp = module_file_stamp(path);
  auto text = read_module_file(path);
  if (text && stamp && stamp->size != text->size()) stamp.reset();
  return text;
}

}  // namespace vornel::engine
