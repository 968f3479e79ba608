#pragma once
// Raster image optimisation: decode once, encode resized copies at a ladder of
// widths in the requested formats, and a tiny blurred placeholder. Everything
// happens in memory; safe to call from several threads at once.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace vornel::transform {

enum class ImageOutputFormat : std::uint8_t { webp = 0, avif = 1, jpeg = 2, png = 3, gif = 4, svg = 5 };

// "webp", "avif", "jpg", "png", "gif", "svg".
std::string_view image_format_extension(ImageOutputFormat format);
// "WebP", "AVIF", "JPEG", "PNG", "GIF", "SVG".
std::string_view image_format_name(ImageOutputFormat format);

struct ImageOptimizeRequest {
  std::vector<ImageOutputFormat> formats;
  std::vector<std::uint32_t> widths;
  bool placeholder = false;
  std::uint8_t quality = 80;
};

struct ImageVariant {
  std::string data;
  std::string path;  // "assets/{stem}.{width}.{ext}"
  std::uint64_t size = 0;
  std::uint32_t width = 0;
  ImageOutputFormat format = ImageOutputFormat::webp;
};

struct OptimizedImage {
  std::string src;
  std::vector<ImageVariant> variants;
  std::string srcset;
  std::optional<std::string> placeholder;  // data:image/jpeg;base64,...
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// True when the leading bytes carry a raster signature the codec reads
// (PNG, JPEG, GIF, WebP, TIFF, DDS, BMP, ICO, HDR, AVIF, OpenEXR, QOI, PNM,
// farbfeld).
bool has_image_signature(std::string_view bytes);

// The stem used in output names: the file name before its last "." ("image"
// when there is no file name or it is not valid UTF-8).
std::string image_stem(std::string_view path);

// A decoded image, held in memory.
class DecodedImage {
 public:
  DecodedImage();
  ~DecodedImage();
  DecodedImage(DecodedImage&&) noexcept;
  DecodedImage& operator=(DecodedImage&&) noexcept;

  std::uint32_t width() const;
  std::uint32_t height() const;
  std::uint32_t bands() const;
  bool has_alpha() const;
  // 8, 16 or 32 (float) bits per sample.
  std::uint32_t bits_per_sample() const;
  // The loader that decoded it ("pngload_buffer", "jpegload_buffer", ...).
  std::string loader() const;

  struct Impl;
  std::unique_ptr<Impl> impl;
};

// Decodes by the leading bytes, refusing truncated data and images whose
// pixels would take more than 512 MiB. Error: "Failed to decode image: {}".
Result<DecodedImage> decode_image(std::string_view bytes);

// Encodes one image: lossless WebP, JPEG at `quality` (1..100, 8-bit RGB or
// grey, alpha dropped) or PNG in the decoded layout. AVIF, GIF and SVG give
// "Unsupported output format: {}".
Result<std::string> encode_image(const DecodedImage& image, ImageOutputFormat format, std::uint8_t quality);

// Decodes, resizes (Lanczos 3, never upwards) to every requested width below
// the image's own, encodes each in every requested format but AVIF, then the
// full-size image, and the placeholder when asked for. Writes nothing.
Result<OptimizedImage> optimize_image(std::string_view bytes, std::string_view path,
                                      const ImageOptimizeRequest& request);

// The WARN event "Image optimization failed for {}: {}".
void warn_image_optimization_failed(std::string_view path, const Error& error);

}  // namespace vornel::transform
