/*
 * Adds up the emitted bytes of each chunk and holds them against the configured limits.
 * `chunk_sizes` needs a finished build, because it reads the manifest and the files in the output
 * directory; its list then goes through `enforce_budgets` to `check_budgets`, which returns
 * violations that are turned into console lines and annotations. Nothing is kept between calls. A
 * limit of 0 switches that one check off, and a size equal to its limit passes.
 */
#include "reports/budgets.hpp"

#include <map>
#include <system_error>

#include <fmt/format.h>

#include "engine/output_files.hpp"
#include "json/json.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"

namespace vornel::reports {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kBudgets = "divuduvevi_rovu::budgets";

// Annotation data ends at a line break and treats % as an escape.
std::string annotation_data(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Each input character is looked at once, so the % of an inserted escape is not escaped again:
    // "50%" plus a line feed becomes "50%25%0A".
    if (c == '%') out += "%25";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
  return out;
}

}  // namespace

std::vector<ChunkSize> chunk_sizes(const std::vector<engine::Chunk>& chunks, const engine::BuildEngine& engine,
                                   const stdfs::path& out_dir) {
  // Source path -> output file, from the manifest emission wrote.
  std::map<std::string, std::string, std::less<>> files;
  // A manifest that is missing or does not parse leaves `files` empty; every chunk is then
  // reported with size 0 instead of an error.
  if (auto text = fs::read_file(out_dir / "manifest.json")) {
    if (auto manifest = json::parse(*text); manifest && manifest->is_object()) {
      for (const auto& member : *manifest->as_object()) {
        const json::Value* file = member.value.get("file");
        // Entries without a string "file" are skipped, so their modules count as having no output.
        if (file && file->is_string()) files.emplace(member.key, *file->as_string());
      }
    }
  }
  // The lookup below works only if `source_path_of` yields the same text as the manifest's keys,
  // which is why it gets the project root; without a config the root is an empty path.
  const stdfs::path root = engine.config ? engine.config->root : stdfs::path();
  // Remembers each output file's size, so a file shared by several modules or chunks is looked up
  // on disk once.
  std::map<std::string, std::uint64_t, std::less<>> size_of;
  std::vector<ChunkSize> out;
  out.reserve(chunks.size());
  for (const engine::Chunk& chunk : chunks) {
    ChunkSize cs{chunk.name, 0};
    for (engine::ModuleId id : chunk.modules) {
      auto rec = engine.modules.find(id);
      if (rec == engine.modules.end()) continue;
      auto file = files.find(engine::source_path_of(rec->second.path, root));
      if (file == files.end()) continue;
      auto cached = size_of.find(file->second);
      if (cached == size_of.end()) {
        std::error_code ec;
        stdfs::path p = out_dir / file->second;
        std::uint64_t n = 0;
        // The name comes from the manifest, and joining an absolute path would replace `out_dir`
        // altogether; a path outside the directory, or one that is no regular file, counts as 0.
        if (fs::is_within(p, out_dir) && stdfs::is_regular_file(p, ec)) {
          auto sz = stdfs::file_size(p, ec);
          // On failure `file_size` returns the largest possible value, which would ruin the sum,
          // so `n` stays 0.
          if (!ec) n = sz;
        }
        cached = size_of.emplace(file->second, n).first;
      }
      cs.size += cached->second;
    }
    out.push_back(std::move(cs));
  }
  return out;
}

std::string format_byte_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{}B", bytes);
  // Units are powers of 1024 with one decimal: 1536 gives "1.5KB" and 2621440 gives "2.5MB".
  if (bytes < 1048576) return fmt::format("{:.1f}KB", static_cast<double>(bytes) / 1024.0);
  return fmt::format("{:.1f}MB", static_cast<double>(bytes) / 1048576.0);
}

// The checks are independent and run in a fixed order: total, single chunks, count, entries. One
// large chunk can therefore appear in several violations.
std::vector<BudgetViolation> check_budgets(const BudgetConfig& config, const std::vector<ChunkSize>& sizes) {
  std::vector<BudgetViolation> out;
  if (!config.enabled) return out;
  std::uint64_t total = 0;
  for (const auto& c : sizes) total += c.size;
  if (config.max_bundle_size != 0 && total > config.max_bundle_size) {
    out.push_back({"total bundle size",
                   fmt::format("Total bundle size {} exceeds budget of {}", format_byte_size(total),
                               format_byte_size(config.max_bundle_size)),
                   total, config.max_bundle_size});
  }
  if (config.max_chunk_size != 0) {
    for (const auto& c : sizes) {
      if (c.size <= config.max_chunk_size) continue;
      out.push_back({fmt::format("chunk '{}'", c.name),
                     fmt::format("Chunk '{}' size {} exceeds per-chunk budget of {}", c.name, format_byte_size(c.size),
                                 format_byte_size(config.max_chunk_size)),
                     c.size, config.max_chunk_size});
    }
  }
  const std::uint64_t count = sizes.size();
  if (config.max_chunk_count != 0 && count > config.max_chunk_count) {
    out.push_back({"chunk count", fmt::format("Chunk count {} exceeds budget of {}", count, config.max_chunk_count),
                   count, config.max_chunk_count});
  }
  // An entry's size is the sum of the chunks whose name starts with the entry's name. With "main"
  // at 30 bytes and "main-admin" at 50, the entry "main" measures 80. An entry that matches no
  // chunk measures 0 and passes.
  for (const auto& [name, budget] : config.entry_budgets) {
    std::uint64_t size = 0;
    for (const auto& c : sizes)
      if (std::string_view(c.name).starts_with(name)) size += c.size;
    if (budget != 0 && size > budget) {
      out.push_back({fmt::format("entry '{}'", name),
                     fmt::format("Entry '{}' size {} exceeds budget of {}", name, format_byte_size(size),
                                 format_byte_size(budget)),
                     size, budget});
    }
  }
  if (!out.empty()) log::warn(kBudgets, "Budget check failed with {} violation(s)", out.size());
  else log::info(kBudgets, "Budget check passed: {} chunks, {} total", count, format_byte_size(total));
  return out;
}

std::string budget_annotations(const std::vector<BudgetViolation>& violations) {
  std::string out;
  for (const auto& v : violations) {
    // Only the message is escaped; the final line feed is added outside `annotation_data` because
    // it has to end the command.
    out += fmt::format("::error file=vornel.config.ts::{}\n",
                       annotation_data(fmt::format("Budget violation: {} (actual: {}, limit: {})", v.message,
                                                   format_byte_size(v.actual), format_byte_size(v.limit))));
  }
  return out;
}

Status enforce_budgets(const BudgetConfig& config, const std::vector<ChunkSize>& sizes,
                       std::optional<std::string_view> github_actions, std::string& out) {
  auto violations = check_budgets(config, sizes);
  if (violations.empty()) {
    out += "  \x1b[32m✓ budgets\x1b[0m all within limits\n";
    return {};
  }
  // Only the presence of the value counts, not its text.
  if (github_actions) out += budget_annotations(violations);
  for (const auto& v : violations) out += fmt::format("  \x1b[31m✗ budget\x1b[0m {}\n", v.message);
  // The error carries just the number of violations. The details are in `out`, so a caller that
  // drops it on failure loses them.
  return failf("Budget check failed with {} violation(s)", violations.size());
}

}  // namespace vornel::reports
