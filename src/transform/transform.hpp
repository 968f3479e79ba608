#pragma once
// Room `transform`: one module at a time, from source text to what the
// browser loads (scripts, components, styles, data files, images, the route
// module). Uses `platform`, `json`, `js`, `css` and the configuration record.
//
// The single entry of the module transform pipeline: one source file of a
// known kind becomes browser-ready JavaScript (or CSS for stylesheets).
#include <string_view>

#include "platform/error.hpp"
#include "transform/module_kind.hpp"
#include "transform/transform_output.hpp"

namespace vornel {
struct VornelConfig;
}

namespace vornel::transform {

class ProjectFiles;

// Selects the branch by `kind` and returns its result (or its error)
// unchanged. `path` may be empty; `production` is true only for a production
// build. `project` (may be null) holds what the caller's build has read of
// the root's own files (tsconfig.json, package.json, the browser list, the
// PostCSS configuration); without it they are read for this module.
// Synchronous: safe to call from any thread.
Result<TransformOutput> transform_module(std::string_view source, ModuleKind kind, std::string_view path,
                                         bool production, const VornelConfig& config,
                                         ProjectFiles* project = nullptr);

// The same, as in development but for a mode of another name (the test
// runner's "test"): import.meta.env.MODE and VORNEL_MODE, the mode's
// environment files and process.env.NODE_ENV follow `mode`.
Result<TransformOutput> transform_module_for_mode(std::string_view source, ModuleKind kind, std::string_view path,
                                                  std::string_view mode, const VornelConfig& config);

// The record for csv, tsv and unknown modules: `code` set, everything else
// empty, absent or false.
TransformOutput plain_module_output(std::string code);

}  // namespace vornel::transform
