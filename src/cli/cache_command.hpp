#pragma once
// `vornel cache clear` and `vornel cache stats` over the configured cache
// directory (taken relative to the current directory, as configured).
#include <filesystem>
#include <string>

#include "cli/cli.hpp"
#include "config/config.hpp"
#include "platform/error.hpp"

namespace vornel::cli {

// The directory `cache clear` may remove: `dir` made absolute with its
// parent's links resolved (the last component is not followed). Fails,
// naming the directory, unless it lies strictly inside `root` or `cwd`
// (and is neither of them).
Result<std::filesystem::path> removable_cache_dir(const std::filesystem::path& dir,
                                                  const std::filesystem::path& root,
                                                  const std::filesystem::path& cwd);

// The printed text of the command; clear removes the directory first.
Result<std::string> cache_command_output(CacheAction action, const VornelConfig& config);
Status run_cache_command(CacheAction action, const VornelConfig& config);

}  // namespace vornel::cli
