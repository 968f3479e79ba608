#include "transform/script.hpp"

namespace vornel::transform {

// Replaced by the JS toolchain's implementation once it is part of the build.
Result<TransformOutput> transform_script(std::string_view, ModuleKind, std::string_view, bool,
                                         const VornelConfig&, ProjectFiles*) {
  return fail("script transform is not available in this build");
}

ComponentScript compile_component_script(std::string_view text, bool, bool, std::string_view, bool, bool) {
  return {std::string(text), true, "the script toolchain is not part of this build"};
}

bool script_declares(std::string_view, std::string_view) { return true; }

}  // namespace vornel::transform
