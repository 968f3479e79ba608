#pragma once
// The build step that writes the file-based route module.
#include <filesystem>

#include "platform/error.hpp"

namespace vornel {
struct VornelConfig;
}

namespace vornel::cli {

// Resolves the app directory of the configuration; when it holds routes,
// logs them and writes "__vornel_router.js" into `out_dir`. No app
// directory, or one without routes, writes nothing. Gives whether the file
// was written; a failed scan or write is the error.
Result<bool> write_route_module(const VornelConfig& config, const std::filesystem::path& out_dir);

}  // namespace vornel::cli
