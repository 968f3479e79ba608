#pragma once
// The chunk optimizer: divides the modules reachable from the entries into
// entry chunks, a "vendor" chunk for package modules, a "shared" chunk for
// application modules that several entries reach, and manual chunks.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vornel::engine {

using ModuleId = std::uint32_t;

enum class ChunkKind : std::uint8_t { Entry = 0, Vendor = 1, Async = 2, Shared = 3 };

struct Chunk {
  std::string name;
  std::vector<ModuleId> modules;
  ChunkKind kind = ChunkKind::Entry;
  bool operator==(const Chunk&) const = default;
};

// What the optimizer reads of the engine: a module's path (none when the id
// has no record) and its direct dependencies, at most 256 of them, in the order
// the edges were added. Both must be safe to call from several threads.
struct ChunkGraph {
  std::function<std::optional<std::string_view>(ModuleId)> path;
  std::function<std::size_t(ModuleId, std::span<ModuleId, 256>)> dependencies;
};

struct ChunkSettings {
  // Chunk name → substrings of module paths; kept in the given order.
  std::vector<std::pair<std::string, std::vector<std::string>>> manual_chunks;
  bool inline_dynamic_imports = false;
};

std::vector<Chunk> optimize_chunks(std::span<const ModuleId> entries, const ChunkGraph& graph,
                                   const ChunkSettings& settings);

}  // namespace vornel::engine
