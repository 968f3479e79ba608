#pragma once
// `vornel cache clear` and `vornel cache stats` over the project's cache
// directory (`cache.dir` taken relative to the project root).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "config/config.hpp"
#include "platform/error.hpp"

namespace vornel::cli {

// The cache directory `cache clear` may empty, with its links resolved.
// Refused, naming the directory and touching nothing: a path with a NUL byte
// or a ".." component; one that is not a directory; one that is not strictly
// inside the project root (the root itself and anything outside it, through
// links too, whatever the working directory); one inside ".git"; one that is
// or holds an input of the project (`inputs`: the configuration file, `src`,
// `.git`, the HTML entry, the public directory, the entries).
Result<std::filesystem::path> clearable_cache_dir(const std::filesystem::path& dir, const std::filesystem::path& root,
                                                  const std::vector<std::filesystem::path>& inputs);

// What `cache clear` must never take: the configuration file (the one given
// with --config, else the one found in the root), `src`, `.git`, the HTML
// entry, the public directory and the entries.
std::vector<std::filesystem::path> cache_protected_inputs(const VornelConfig& config,
                                                          const std::optional<std::filesystem::path>& config_file);

// The printed text of the command. Clear removes only what the cache wrote
// (entry files, the graph file, the lock and temporary files), warns about
// and keeps everything else, and removes the directory when that leaves it
// empty.
Result<std::string> cache_command_output(CacheAction action, const VornelConfig& config,
                                         const std::optional<std::filesystem::path>& config_file = std::nullopt);
Status run_cache_command(CacheAction action, const VornelConfig& config,
                         const std::optional<std::filesystem::path>& config_file = std::nullopt);

}  // namespace vornel::cli
