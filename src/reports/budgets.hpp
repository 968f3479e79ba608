#pragma once
// Size budgets: limits on the emitted output of a production build.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "engine/engine.hpp"
#include "engine/optimizer.hpp"
#include "platform/error.hpp"

namespace vornel::reports {

struct ChunkSize {
  std::string name;
  std::uint64_t size = 0;
  bool operator==(const ChunkSize&) const = default;
};

struct BudgetViolation {
  std::string label;
  std::string message;
  std::uint64_t actual = 0;
  std::uint64_t limit = 0;
  bool operator==(const BudgetViolation&) const = default;
};

// The emitted bytes of each chunk, in chunk order: the sizes of the output
// files (as manifest.json in `out_dir` names them) of the chunk's modules. A
// module without an output file adds 0.
std::vector<ChunkSize> chunk_sizes(const std::vector<engine::Chunk>& chunks, const engine::BuildEngine& engine,
                                   const std::filesystem::path& out_dir);

std::vector<BudgetViolation> check_budgets(const BudgetConfig& config, const std::vector<ChunkSize>& sizes);

// 1023B, 1.5KB, 1.0MB.
std::string format_byte_size(std::uint64_t bytes);

// The GitHub Actions error annotations of the violations, one line each.
std::string budget_annotations(const std::vector<BudgetViolation>& violations);

// The build command's budget step: prints the result; an error when a limit
// is exceeded. `github_actions` is the value of GITHUB_ACTIONS, if set.
Status enforce_budgets(const BudgetConfig& config, const std::vector<ChunkSize>& sizes,
                       std::optional<std::string_view> github_actions, std::string& out);

}  // namespace vornel::reports
