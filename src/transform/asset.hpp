#pragma once
// Branch of transform_module: the asset and WebAssembly branches (kinds asset, wasm).
#include <string_view>

#include "platform/error.hpp"
#include "transform/module_kind.hpp"
#include "transform/transform_output.hpp"

namespace vornel {
struct VornelConfig;
}

namespace vornel::transform {

// Builds the whole record for one module (or its error).
Result<TransformOutput> transform_asset(std::string_view source, ModuleKind kind, std::string_view path, bool production,
                                        const VornelConfig& config);

}  // namespace vornel::transform
