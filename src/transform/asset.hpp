#pragma once
// The asset and WebAssembly branches of transform_module (kinds asset, wasm):
// a file becomes a module exporting its public URL or an inline data URL;
// production images get resized copies, a srcset and a placeholder; SVG is
// cleaned; a WebAssembly file gets a loader module. The files that the
// generated code names by URL travel in TransformOutput::asset_files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "transform/module_kind.hpp"
#include "transform/transform_output.hpp"

namespace vornel {
struct VornelConfig;
}

namespace vornel::transform {

// The configuration these branches read.
struct AssetSettings {
  // Project root: module paths under it are written root-relative.
  std::filesystem::path root;
  std::uint64_t assets_inline_limit = 4096;
  bool image_enabled = false;
  bool image_webp = true;
  bool image_avif = false;
  std::uint32_t image_quality = 80;
  std::string wasm_simd = "auto";
};

AssetSettings asset_settings(const VornelConfig& config);

// Builds the whole record for one module. Never fails.
Result<TransformOutput> transform_asset(std::string_view source, ModuleKind kind, std::string_view path, bool production,
                                        const VornelConfig& config);

TransformOutput asset_module(std::string_view source, std::string_view path, bool production,
                             const AssetSettings& settings);
TransformOutput wasm_module(std::string_view source, std::string_view path, const AssetSettings& settings);

// The path an asset is published under, relative to the output directory and
// "/" separated: the path (without its query) relative to the project root.
// A path outside the root, or one that would climb out with "..", is
// published as "assets/{stem}.{hash}.{ext}" instead.
std::string asset_output_path(std::string_view path, const std::filesystem::path& root);

// The file an "auto" WebAssembly loader takes its SIMD build from when the
// package ships one next to the module ("a/b.wasm" → "a/b.simd.wasm"). Nothing
// when the loader fetches no variant: `wasm_simd` is "never" or "always", or
// the path carries a query.
std::optional<std::string> wasm_simd_variant_path(std::string_view path, std::string_view wasm_simd);

// The minimal module whose validation tells whether the browser has 128-bit
// SIMD.
std::span<const std::uint8_t> simd_probe_module();

}  // namespace vornel::transform
