#pragma once
// The interface of the image codec module. The codec library (and the hundred
// shared objects it brings) lives in a shared module of its own that the
// process loads on its first image, so commands that touch no image never pay
// for loading it. Only plain C types cross; a message or a blob handed out is
// allocated with malloc and released with free by the caller.
#include <cstddef>
#include <cstdint>

extern "C" {

struct vornel_image;  // a decoded image, in memory

struct vornel_image_info {
  std::uint32_t width, height, bands, bits_per_sample;
  bool has_alpha;
  const char* loader;  // owned by the image; may be null
};

struct vornel_image_blob {
  char* data;
  std::size_t size;
};

// Output formats, as ImageOutputFormat numbers them.
enum : int { vornel_image_webp = 0, vornel_image_jpeg = 2, vornel_image_png = 3 };

struct vornel_image_codec {
  std::uint32_t abi;
  // Starts the codec once; its own warnings go to `debug`. False when it
  // could not be started.
  bool (*start)(void (*debug)(const char* message));
  // Each call below fails with null / false and a one-line message in *error.
  // Decodes by the leading bytes; refuses images of more than `limit` bytes
  // of pixels.
  vornel_image* (*decode)(const char* data, std::size_t size, std::uint64_t limit, char** error);
  void (*release)(vornel_image* image);
  void (*info)(const vornel_image* image, vornel_image_info* out);
  bool (*encode)(const vornel_image* image, int format, int quality, vornel_image_blob* out, char** error);
  // Lanczos 3 to exactly `width` by `height`, alpha premultiplied for the filter.
  vornel_image* (*resize)(const vornel_image* image, std::uint32_t width, std::uint32_t height, char** error);
  // Resized, then JPEG at `quality` (RGB or grey, alpha dropped), in one step.
  bool (*resized_jpeg)(const vornel_image* image, std::uint32_t width, std::uint32_t height, int quality,
                       vornel_image_blob* out, char** error);
};

inline constexpr std::uint32_t kVornelImageCodecAbi = 1;
inline constexpr const char* kVornelImageCodecEntry = "vornel_image_codec_entry";
inline constexpr const char* kVornelImageCodecFile = "libvornel-image.so";

// The module's one exported symbol.
const vornel_image_codec* vornel_image_codec_entry();
}
