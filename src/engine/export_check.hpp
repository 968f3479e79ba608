#pragma once
// Named imports that their module does not export. A browser refuses every
// module of a page when one of them imports a name that is not there, so the
// build stops on it, naming each such import: where it is written (file,
// line and column), the name and the module.
#include <span>

#include "engine/engine.hpp"
#include "platform/error.hpp"

namespace vornel::engine {

// Over the modules the last build_modules visited. A module whose exports
// cannot be known from its code (CommonJS, styles, data, components, load
// forms such as ?raw, unparsed code, `export *` from any of these) is taken
// to export every name.
Status check_imported_names(BuildEngine& engine);

// The same check where only the modules `changed` differ from a walk whose
// names all passed (the same modules and imports, the others' bytes as they
// were then): only the imports such a change can break are looked at, those
// of the changed modules and of the importers of what they export (followed
// through `export *`).
Status check_imported_names(BuildEngine& engine, std::span<const ModuleId> changed);

}  // namespace vornel::engine
