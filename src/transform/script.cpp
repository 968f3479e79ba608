#include "transform/script.hpp"

namespace vornel::transform {

// Replaced by the JS toolchain's implementation once it is part of the build.
Result<TransformOutput> transform_script(std::string_view, ModuleKind, std::string_view, bool,
                                         const VornelConfig&) {
  return fail("script transform is not available in this build");
}

}  // namespace vornel::transform
