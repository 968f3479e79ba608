#pragma once
// Room `reports`: what is said about builds after they ran (history and the
// dashboard, the analyzer, budgets, the accessibility lint, benchmarks,
// webhooks). Uses `platform`, `json`, `config` and `engine`.
//
// The build history: one record per successful production build, kept in
// ".vornel/history.json" under the project root (newest 100, oldest first).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace vornel::reports {

struct BuildRecord {
  std::uint64_t timestamp = 0;
  unsigned __int128 duration_ms = 0;
  std::uint64_t modules_built = 0;
  std::uint64_t modules_cached = 0;
  std::uint64_t bundle_size = 0;
  std::string mode = "production";
  double cache_hit_rate = 0.0;
  std::uint64_t chunk_count = 0;
  bool success = true;
  std::optional<std::string> error;
  bool operator==(const BuildRecord&) const = default;
};

struct BuildHistory {
  std::vector<BuildRecord> builds;
  bool operator==(const BuildHistory&) const = default;
};

inline constexpr std::size_t kHistoryLimit = 100;

std::filesystem::path history_path(const std::filesystem::path& root);

// The file's text: two-space pretty layout, no newline after the last brace.
std::string history_json(const BuildHistory& history);
// Reads the text of a history file; an error when it breaks the format.
Result<BuildHistory> parse_history(std::string_view text);

// Reads the project's history. No file gives an empty history; a file that
// cannot be read (invalid UTF-8 included) is an error; a file that does not
// parse is renamed aside to "history.json.corrupt" (a numbered name when that
// exists already) with a warning and reads as empty.
Result<BuildHistory> load_build_history(const std::filesystem::path& root);

double cache_hit_rate(std::uint64_t built, std::uint64_t cached);
// Whole seconds since the epoch; 0 for a clock before 1970.
std::uint64_t unix_seconds_now();

// Appends one record (dropping the oldest beyond the limit) and rewrites the
// file atomically.
Status record_build(const std::filesystem::path& root, unsigned __int128 duration_ms, std::uint64_t modules_built,
                    std::uint64_t modules_cached, std::uint64_t bundle_size, std::uint64_t chunk_count,
                    std::optional<std::string> error = std::nullopt);

// Bytes of every regular file under the output directory, subdirectories
// included; 0 when it does not exist or cannot be listed.
std::uint64_t measure_output_size(const std::filesystem::path& out_dir);

std::string u128_decimal(unsigned __int128 v);

}  // namespace vornel::reports
