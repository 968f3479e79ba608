#include "transform/component.hpp"

namespace vornel::transform {

// Placeholder until this branch is built: a clear error, never a made-up output.
Result<TransformOutput> transform_component(std::string_view, ModuleKind, std::string_view, bool, const VornelConfig&) {
  return fail("component transform is not available in this build");
}

}  // namespace vornel::transform
