/*
 * Turns one asset or WebAssembly file into a JavaScript module and lists the files that module
 * needs published. The configuration is first reduced to AssetSettings, then transform_asset hands
 * the source to wasm_module or asset_module. Both strip the query and compute one published path,
 * which feeds the URL in the generated code as well as the asset_files entry, so the two must keep
 * coming from the same value. An asset is tried as a raster image, SVG, media and PDF in that
 * order before the plain fallback.
 */
#include "transform/asset.hpp"

#include <array>

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "platform/hash.hpp"
#include "platform/text.hpp"
#include "transform/image.hpp"
#include "transform/media.hpp"
#include "transform/svg.hpp"

#if __has_include("config/config.hpp")
#include "config/config.hpp"
#define VORNEL_ASSET_HAVE_CONFIG 1
#endif

namespace vornel::transform {

// Without the configuration header the type is only declared, so nothing is read from it and the
// defaults of AssetSettings stand.
AssetSettings asset_settings([[maybe_unused]] const VornelConfig& config) {
  AssetSettings s;
#ifdef VORNEL_ASSET_HAVE_CONFIG
  s.root = config.root;
  s.assets_inline_limit = config.build.assets_inline_limit;
  s.image_enabled = config.image.enabled;
  s.image_webp = config.image.webp;
  s.image_avif = config.image.avif;
  s.image_quality = config.image.quality;
  s.wasm_simd = config.build.wasm_simd;
#endif
  return s;
}

namespace {

namespace fs = std::filesystem;

// Without a "?" find gives npos and substr returns the whole path. The result is a view into the
// caller's text.
std::string_view before_query(std::string_view path) { return path.substr(0, path.find('?')); }

bool one_of(std::string_view value, std::initializer_list<std::string_view> list) {
  for (auto v : list)
    if (value == v) return true;
  return false;
}

// A path without an extension gives an empty string, which matches none of the extensions compared
// below.
std::string lower_extension(std::string_view path) {
  auto ext = path_extension(path);
  return ext ? text::to_lower(*ext) : std::string();
}

std::string js_literal(std::string_view s) { return text::js_string_literal(s); }

TransformOutput url_module(std::string code, std::string_view published, std::string_view source) {
  TransformOutput out;
  out.code = std::move(code);
  out.asset_files.push_back({std::string(published), std::string(source)});
  return out;
}

TransformOutput code_only(std::string code) {
  TransformOutput out;
  out.code = std::move(code);
  return out;
}

// Returns nothing when the source should go on as an ordinary asset: its bytes carry no image
// signature, or optimizing failed. A failure is warned about and does not stop the build.
std::optional<TransformOutput> image_road(std::string_view source, std::string_view clean, std::string_view published,
                                          const AssetSettings& settings) {
  if (!has_image_signature(source)) return std::nullopt;
  ImageOptimizeRequest request;
  if (settings.image_webp) request.formats.push_back(ImageOutputFormat::webp);
  if (settings.image_avif) request.formats.push_back(ImageOutputFormat::avif);
  // JPEG is requested whatever the settings say, so the list of formats is never empty.
  request.formats.push_back(ImageOutputFormat::jpeg);
  request.widths = {640, 750, 828, 1080, 1200, 1920, 2048};
  request.placeholder = true;
  request.quality = static_cast<std::uint8_t>(settings.image_quality & 0xff);
  auto image = optimize_image(source, published, request);
  if (!image) {
    warn_image_optimization_failed(clean, image.error());
    return std::nullopt;
  }
  TransformOutput out;
  out.code = fmt::format(
      "const src = {};\nconst srcset = {};\nconst blurPlaceholder = {};\n"
      "export {{ src, srcset, blurPlaceholder }};\nexport default src;",
      js_literal(public_url(image->src)), js_literal(image->srcset), js_literal(image->placeholder.value_or("")));
  out.asset_files.push_back({std::string(published), std::string(source)});
  // The variants are moved out of the result, so this has to stay after the last use of image.
  for (auto& v : image->variants) out.asset_files.push_back({std::move(v.path), std::move(v.data)});
  return out;
}

}  // namespace

// Works on the text of the path alone; the disk is not consulted and links are not resolved. With
// root "/app", "/app/src/a.png?x" gives "src/a.png", while "/lib/a.png" becomes "../lib/a.png" and
// so takes the hashed form.
std::string asset_output_path(std::string_view path, const fs::path& root) {
  std::string slashed(before_query(path));
  // Backslashes are separators on Windows only; changing them first gives the same output path on
  // each platform.
  for (char& c : slashed)
    if (c == '\\') c = '/';
  fs::path p(slashed);
  fs::path rel;
  if (p.is_absolute()) {
    // With an empty root rel stays empty, so an absolute path ends up under assets/.
    if (!root.empty()) rel = p.lexically_normal().lexically_relative(root.lexically_normal());
  } else {
    rel = p.lexically_normal();
  }
  std::string out = rel.generic_string();
  while (out.starts_with("./")) out.erase(0, 2);
  // An empty result means no relative path exists, and "." is the root itself. The slash in "../"
  // matters: a directory named "..foo" is still inside the project.
  bool escapes = out.empty() || out == "." || out.starts_with("../") || out == ".." || out.starts_with("/");
  if (!escapes) return out;
  // Outside the project: a name of its own under assets/, unique per source path.
  std::string stem = fs::path(slashed).filename().empty() ? "asset" : image_stem(slashed);
  auto ext = path_extension(slashed);
  // The hash covers the path, not the content, so equal file names from different directories stay
  // apart and editing a file keeps its published name.
  std::string hash = hash::short_hash(slashed);
  return ext ? fmt::format("assets/{}.{}.{}", stem, hash, *ext) : fmt::format("assets/{}.{}", stem, hash);
}

TransformOutput asset_module(std::string_view source, std::string_view path, bool production,
                             const AssetSettings& settings) {
  // The query forces inlining in development too; the size rule is for production. The comparison
  // is strict: with a limit of 4096, 4095 bytes are inlined and 4096 are published. A limit of 0
  // inlines nothing by size.
  const bool inline_asset = path.find("?inline") != std::string_view::npos ||
                            (production && source.size() < settings.assets_inline_limit);
  const std::string_view clean = before_query(path);
  const std::string published = asset_output_path(clean, settings.root);
  const std::string ext = lower_extension(clean);

  // Image content is recognized before any extension is looked at. When image_road returns
  // nothing, control falls through to the branches below.
  if (production && settings.image_enabled && !inline_asset) {
    if (auto image = image_road(source, clean, published, settings)) return std::move(*image);
    if (ext == "svg") {
      // Text that is not valid UTF-8 reaches optimize_svg as an empty view. The published file
      // takes the source bytes unchanged either way; the optimized text travels in extracted.
      std::string_view svg = text::valid_utf8(source) ? source : std::string_view();
      TransformOutput out = url_module(default_export_module(public_url(published)), published, source);
      out.extracted = optimize_svg(svg);
      return out;
    }
  }

  // An inlined module carries its data in the code, so no file is listed for it.
  if (one_of(ext, {"flac", "mp3", "wav", "ogg", "aac", "m4a"}) || one_of(ext, {"webm", "mp4", "mov", "avi", "mkv"})) {
    std::string code = media_asset_module(published, inline_asset, source);
    return inline_asset ? code_only(std::move(code)) : url_module(std::move(code), published, source);
  }
  if (ext == "pdf") {
    std::string code = pdf_asset_module(published, inline_asset, source);
    return inline_asset ? code_only(std::move(code)) : url_module(std::move(code), published, source);
  }
  // Base64 writes four characters for each three bytes, so 4095 bytes become 5460 characters in
  // the module.
  if (inline_asset)
    return code_only(default_export_module(
        fmt::format("data:{};base64,{}", file_mime_type(clean), text::base64_encode(source))));
  return url_module(default_export_module(public_url(published)), published, source);
}

namespace {

// (module (type (func (result v128))) (func (type 0) v128.const i64x2 0 0))
constexpr std::array<std::uint8_t, 43> kSimdProbe = {
    0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,  // magic, version 1
    0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b,        // type section: () -> v128
    0x03, 0x02, 0x01, 0x00,                          // function section: one function of type 0
    0x0a, 0x16, 0x01, 0x14, 0x00,                    // code section: one body of 20 bytes, no locals
    0xfd, 0x0c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // v128.const 0
    0x0b,                                            // end
};

}  // namespace

// The span points at static data and stays valid for the whole run. The "auto" loader embeds these
// same bytes.
std::span<const std::uint8_t> simd_probe_module() { return kSimdProbe; }

std::optional<std::string> wasm_simd_variant_path(std::string_view path, std::string_view wasm_simd) {
  // Any other value counts as "auto", here and in wasm_module.
  if (wasm_simd == "never" || wasm_simd == "always") return std::nullopt;
  if (before_query(path).size() != path.size()) return std::nullopt;
  // Repeated suffixes all go, so "a.wasm.wasm" gives "a.simd.wasm"; a path without the suffix just
  // gains ".simd.wasm".
  std::string_view base = path;
  while (base.ends_with(".wasm")) base.remove_suffix(5);
  return std::string(base) + ".simd.wasm";
}

TransformOutput wasm_module(std::string_view source, std::string_view path, const AssetSettings& settings) {
  const std::string_view clean = before_query(path);
  const std::string published = asset_output_path(clean, settings.root);
  // The query is left out of the published name but put back on the URL: "m.wasm?v=1" is written
  // as "m.wasm" and fetched with "?v=1".
  const std::string url = public_url(published) + std::string(path.substr(clean.size()));
  TransformOutput out;
  if (settings.wasm_simd == "never") {
    out.code = fmt::format(
        "export default async function() {{\n"
        "  const response = await fetch({});\n"
        "  const bytes = new Uint8Array(await response.arrayBuffer());\n"
        "  const {{ instance }} = await WebAssembly.instantiate(bytes, {{}});\n"
        "  return instance.exports;\n"
        "}}",
        js_literal(url));
  } else if (settings.wasm_simd == "always") {
    // Streaming compilation requires the server to answer with the type application/wasm. The
    // other two loaders read the response into a buffer first and do not depend on it.
    out.code = fmt::format(
        "export default async function() {{\n"
        "  const {{ instance }} = await WebAssembly.instantiateStreaming(fetch({}), {{}});\n"
        "  return instance.exports;\n"
        "}}",
        js_literal(url));
  } else {
    // This stripping must stay in step with the one for published_simd below: the loader fetches
    // the one name and the build writes the other.
    std::string_view base = url;
    while (base.ends_with(".wasm")) base.remove_suffix(5);
    std::string simd_url = std::string(base) + ".simd.wasm";
    std::string probe;
    // The bytes are written as decimal numbers for a JavaScript array, starting "0,97,115,109".
    for (std::uint8_t b : kSimdProbe) {
      if (!probe.empty()) probe += ',';
      probe += std::to_string(b);
    }
    out.code = fmt::format(
        "// WASM SIMD auto-detection\n"
        "const _simdTest = new Uint8Array([{}]);\n"
        "const _hasSimd = (() => {{\n"
        "  try {{ return WebAssembly.validate(_simdTest); }} catch {{ return false; }}\n"
        "}})();\n"
        "export default async function() {{\n"
        "  const url = _hasSimd ? {} : {};\n"
        "  const response = await fetch(url);\n"
        "  const bytes = new Uint8Array(await response.arrayBuffer());\n"
        "  const {{ instance }} = await WebAssembly.instantiate(bytes, {{}});\n"
        "  return instance.exports;\n"
        "}}",
        probe, js_literal(simd_url), js_literal(url));
  }
  // An empty source still gets its loader, but no file is listed.
  if (!source.empty()) out.asset_files.push_back({published, std::string(source)});
  // The loader of "auto" fetches the SIMD build in every browser that has
  // SIMD: the one next to the module when the package ships it, else the
  // plain module under that name.
  if (auto variant_path = wasm_simd_variant_path(path, settings.wasm_simd); variant_path && !source.empty()) {
    std::string published_simd = published;
    std::string_view pbase = published_simd;
    while (pbase.ends_with(".wasm")) pbase.remove_suffix(5);
    // pbase views published_simd itself; the right side builds a new string before the assignment
    // replaces the old one.
    published_simd = std::string(pbase) + ".simd.wasm";
    // The variant is looked up beside the source path, not the published one. The full
    // qualification is needed because fs names std::filesystem here.
    auto variant = ::vornel::fs::read_file(*variant_path);
    out.asset_files.push_back({published_simd, variant ? std::move(*variant) : std::string(source)});
  }
  return out;
}

Result<TransformOutput> transform_asset(std::string_view source, ModuleKind kind, std::string_view path, bool production,
                                        const VornelConfig& config) {
  AssetSettings settings = asset_settings(config);
  // The production flag has no effect on WebAssembly; every other kind is handled as an asset.
  if (kind == ModuleKind::wasm) return wasm_module(source, path, settings);
  return asset_module(source, path, production, settings);
}

}  // namespace vornel::transform
