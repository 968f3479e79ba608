#pragma once
// The modules an import's load query asks for ("./logo.svg?raw",
// "./worker.ts?worker"), made the same way for the build and the dev server.
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "engine/module.hpp"
#include "engine/seams.hpp"
#include "platform/error.hpp"

namespace vornel::engine {

// The code of the module that `query` makes of the file at `path` (its path
// without the query) with content `bytes`:
// - raw: the file's text as the default export;
// - worker, shared_worker: a `WorkerWrapper` constructor of a module worker
//   whose script is the file itself, named relative to the importing URL;
// - inline: a stylesheet's transformed CSS, or any other text file's text, as
//   the default export (the page does not link the stylesheet);
// - empty: a module that exports an empty object.
// Nothing when the file's own branch makes the form: none, url, and inline on
// an asset (a data URL).
std::optional<Result<std::string>> load_query_code(const VornelConfig& config, const Transformer& transformer,
                                                   std::string_view path, std::string_view bytes, LoadQuery query);

}  // namespace vornel::engine
