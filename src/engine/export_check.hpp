#pragma once
// Named imports that their module does not export. A browser refuses every
// module of a page when one of them imports a name that is not there, so the
// build stops on it, naming each such import: where it is written (file,
// line and column), the name and the module.
#include "engine/engine.hpp"
#include "platform/error.hpp"

namespace vornel::engine {

// Over the modules the last build_modules visited. A module whose exports
// cannot be known from its code (CommonJS, styles, data, components, load
// forms such as ?raw, unparsed code, `export *` from any of these) is taken
// to export every name.
Status check_imported_names(BuildEngine& engine);

}  // namespace vornel::engine
