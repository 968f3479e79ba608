#pragma once
// Branch of transform_module: the component branches (kinds vue, svelte, astro, mdx).
#include <string_view>

#include "platform/error.hpp"
#include "transform/module_kind.hpp"
#include "transform/transform_output.hpp"

namespace vornel {
struct VornelConfig;
}

namespace vornel::transform {

// Builds the whole record for one module (or its error).
Result<TransformOutput> transform_component(std::string_view source, ModuleKind kind, std::string_view path, bool production,
                                        const VornelConfig& config);

}  // namespace vornel::transform
