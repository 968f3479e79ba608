#include "transform/style.hpp"

namespace vornel::transform {

// Placeholder until this branch is built: a clear error, never a made-up output.
Result<TransformOutput> transform_style(std::string_view, ModuleKind, std::string_view, bool, const VornelConfig&) {
  return fail("style transform is not available in this build");
}

}  // namespace vornel::transform
