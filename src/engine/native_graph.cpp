// Engine-side adapter over the native module graph.
#include <vector>

#include "platform/fs.hpp"
#include "engine/seams.hpp"

namespace vornel::engine {

struct NativeGraph::Impl {
  std::vector<std::string> paths;
  std::vector<std::vector<ModuleId>> deps;
};

NativeGraph::NativeGraph() : impl_(std::make_unique<Impl>()) {}
NativeGraph::~NativeGraph() = default;

ModuleId NativeGraph::add_module(std::string_view path) {
  impl_->paths.emplace_back(path);
  impl_->deps.emplace_back();
  return static_cast<ModuleId>(impl_->paths.size() - 1);
}

void NativeGraph::add_dependency(ModuleId from, ModuleId to) { impl_->deps.at(from).push_back(to); }

std::vector<ModuleId> NativeGraph::dependencies(ModuleId id) const { return impl_->deps.at(id); }

std::size_t NativeGraph::module_count() const { return impl_->paths.size(); }

Result<std::string> read_module_file(std::string_view path) {
  if (path.empty()) return failf("Failed to read file: {}", path);
  auto r = fs::read_file(std::filesystem::path(path));
  if (!r) return failf("Failed to read file: {}", path);
  return r;
}

}  // namespace vornel::engine
