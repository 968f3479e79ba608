#pragma once
// The build steps of the file-based route module.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/error.hpp"

namespace vornel {
struct VornelConfig;
}

namespace vornel::cli {

// Before the build: resolves the app directory of the configuration; when it
// holds routes, logs them and writes the route module where the build takes
// it from (engine::kRouteModuleFile under the root), so that it and every page
// it imports are built like the other modules. Gives the entry to add to the
// build, nothing when there is no app directory or no route.
Result<std::optional<std::string>> prepare_route_module(const VornelConfig& config);

// After emission: "__vornel_router.js" in `out_dir` re-exports the route
// module as the build wrote it (found in the output's manifest.json). Gives
// whether the file was written.
Result<bool> write_route_module(const VornelConfig& config, const std::filesystem::path& out_dir);

}  // namespace vornel::cli
