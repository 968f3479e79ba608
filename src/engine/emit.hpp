#pragma once
// Emission: turns the engine's state after a production build into the output
// directory: one hashed file per module (imports rewritten to the files they
// name, CommonJS wrapped as ES modules), source maps, the files modules name
// (assets, image copies), stylesheets, manifest.json, index.html, and, when
// asked, the verification of the result.
#include <filesystem>

#include "engine/engine.hpp"
#include "engine/output_files.hpp"
#include "platform/error.hpp"

namespace vornel::engine {

// `out_dir` is the one output directory of the build (the root joined with
// `out_dir`; an absolute `out_dir` stands alone).
Status emit_output(BuildEngine& engine, const OutputSettings& settings, const std::filesystem::path& out_dir);

}  // namespace vornel::engine
