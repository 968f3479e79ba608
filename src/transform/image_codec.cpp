// The image codec module (see image_codec.hpp): libvips behind a C interface.
// Built as a shared module of its own; links nothing of vornel's, so it has no
// logger or other state of its own: messages go back through the caller.
#include "transform/image_codec.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include <vips/vips8>

using vips::VImage;

// Hides the reference-counted VImage behind an opaque pointer. decode and resize create it with
// new, and release must delete it in this module.
struct vornel_image {
  VImage image;
};

namespace {

// Uses malloc so that the caller can release the text with free; the result is null when memory
// runs out.
char* dup(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

void set_error(char** error, const std::string& message) {
  if (error) *error = dup(message);
}

void (*debug_sink)(const char*) = nullptr;

// The codec starts once per process; its operation cache stays off so that a
// rewritten file is never answered from memory.
bool start(void (*debug)(const char*)) {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [debug] {
    // Stored before the handler is installed and libvips starts, as messages can arrive from then
    // on.
    debug_sink = debug;
    // The codec's own warnings (a damaged file it still reads) go to the
    // caller's debug log instead of standard error.
    g_log_set_handler(
        "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
          if (debug_sink) debug_sink(message ? message : "");
        },
        nullptr);
    ok = VIPS_INIT("vornel") == 0;
    if (ok) vips_cache_set_max(0);
  });
  return ok;
}

// The codec's message for the failure just caught, on one line.
std::string codec_message(const std::exception& e) {
  std::string msg = e.what();
  // libvips adds to its error buffer, so without this the next failure would repeat the present
  // message. The text was copied first.
  vips_error_clear();
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  std::string out;
  for (char c : msg) {
    if (c == '\n')
      out += "; ";
    else
      out += c;
  }
  return out.empty() ? "unknown codec error" : out;
}

bool take_blob(VipsBlob* blob, vornel_image_blob* out) {
  std::size_t len = 0;
  const void* data = vips_blob_get(blob, &len);
  // malloc(0) may return null, which would look like running out of memory.
  out->data = static_cast<char*>(std::malloc(len ? len : 1));
  if (out->data) std::memcpy(out->data, data, len);
  out->size = len;
  // The reference is dropped before the throw, so the blob does not leak when the copy fails; the
  // callers' catch turns the exception into an error message.
  vips_area_unref(VIPS_AREA(blob));
  if (!out->data) throw std::bad_alloc();
  return true;
}

bool is_grey(const VImage& img) {
  VipsInterpretation i = img.interpretation();
  return i == VIPS_INTERPRETATION_B_W || i == VIPS_INTERPRETATION_GREY16 || img.bands() - (img.has_alpha() ? 1 : 0) == 1;
}

// 8 bits per sample, alpha kept.
VImage to_8bit(VImage img) {
  if (img.format() == VIPS_FORMAT_UCHAR) return img;
  VipsInterpretation i = img.interpretation();
  bool colour_space = i == VIPS_INTERPRETATION_RGB16 || i == VIPS_INTERPRETATION_GREY16 ||
                      i == VIPS_INTERPRETATION_scRGB || i == VIPS_INTERPRETATION_sRGB || i == VIPS_INTERPRETATION_B_W;
  if (colour_space) img = img.colourspace(is_grey(img) ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
  // Scales 16-bit samples that are still left: 65535 / 256 is 255.996 in floating point, and the
  // cast below brings it to 255.
  if (img.format() == VIPS_FORMAT_USHORT) img = img / 256;
  if (img.format() != VIPS_FORMAT_UCHAR) img = img.cast(VIPS_FORMAT_UCHAR);
  return img;
}

// 8-bit RGB or grey without alpha, for JPEG.
VImage jpeg_layout(VImage img) {
  // Alpha is the last band, so RGBA keeps bands 0 to 2. It goes first because the test below would
  // otherwise count it as a colour band.
  if (img.has_alpha()) img = img.extract_band(0, VImage::option()->set("n", img.bands() - 1));
  if (img.bands() > 3) img = img.colourspace(VIPS_INTERPRETATION_sRGB);  // CMYK and the like
  return to_8bit(img);
}

VImage resize_image(const VImage& full, std::uint32_t w, std::uint32_t h) {
  double hscale = static_cast<double>(w) / full.width();
  double vscale = static_cast<double>(h) / full.height();
  VImage in = full;
  // Kept because the premultiply steps work in floating point; the cast below restores the source
  // format, so 8-bit input stays 8-bit.
  VipsBandFormat format = full.format();
  // Without premultiplying, colours of transparent pixels would bleed into visible edges.
  if (full.has_alpha()) in = in.premultiply();
  // The height has its own scale because it was rounded: 3000x2000 to 640x427 uses 0.21333 across
  // and 0.2135 down.
  VImage out = in.resize(hscale, VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3));
  if (full.has_alpha()) out = out.unpremultiply();
  if (out.format() != format) out = out.cast(format);
  if (out.width() != static_cast<int>(w) || out.height() != static_cast<int>(h)) {
    // Rounding inside the resampler may leave one pixel over or under.
    out = out.embed(0, 0, std::max<int>(out.width(), w), std::max<int>(out.height(), h),
                    VImage::option()->set("extend", VIPS_EXTEND_COPY));
    // For 641x426 where 640x427 was asked, the embed repeats the last row to give 641x427 and this
    // cuts the extra column.
    out = out.crop(0, 0, w, h);
  }
  return out;
}

vornel_image* decode(const char* data, std::size_t size, std::uint64_t limit, char** error) {
  try {
    VImage img = VImage::new_from_buffer(data, size, "",
                                         VImage::option()
                                             ->set("fail_on", VIPS_FAIL_ON_ERROR)
                                             ->set("access", VIPS_ACCESS_RANDOM));
    // Done in 64 bits, since the int product overflows at 65536x65536. The size is checked before
    // copy_memory below asks libvips for all the pixels.
    std::uint64_t pixels = static_cast<std::uint64_t>(img.width()) * static_cast<std::uint64_t>(img.height());
    std::uint64_t sample = static_cast<std::uint64_t>(img.bands()) * vips_format_sizeof(img.format());
    if (img.width() <= 0 || img.height() <= 0 || pixels * sample > limit) {
      // The 512 MiB in the text is fixed while the limit comes from the caller, so change both
      // together.
      set_error(error, std::to_string(img.width()) + "x" + std::to_string(img.height()) +
                           " pixels exceed the 512 MiB decoding limit");
      return nullptr;
    }
    // Decoded now, while `data` is alive, and once for every later output.
    return new vornel_image{img.copy_memory()};
  } catch (const std::exception& e) {
    set_error(error, codec_message(e));
    return nullptr;
  }
}

void release(vornel_image* image) { delete image; }

void info(const vornel_image* image, vornel_image_info* out) {
  const VImage& img = image->image;
  out->width = static_cast<std::uint32_t>(img.width());
  out->height = static_cast<std::uint32_t>(img.height());
  out->bands = static_cast<std::uint32_t>(img.bands());
  out->bits_per_sample = static_cast<std::uint32_t>(vips_format_sizeof(img.format()) * 8);
  out->has_alpha = img.has_alpha();
  const char* name = nullptr;
  if (vips_image_get_string(img.get_image(), "vips-loader", &name) != 0) {
    vips_error_clear();
    name = nullptr;
  }
  // Points into the image's metadata, so it is valid only while the image lives.
  out->loader = name;
}

bool encode(const vornel_image* image, int format, int quality, vornel_image_blob* out, char** error) {
  const VImage& img = image->image;
  try {
    switch (format) {
      case vornel_image_webp:
        return take_blob(to_8bit(img).webpsave_buffer(VImage::option()->set("lossless", true)), out);
      case vornel_image_jpeg: {
        int q = quality < 1 ? 1 : quality > 100 ? 100 : quality;
        return take_blob(jpeg_layout(img).jpegsave_buffer(VImage::option()->set("Q", q)), out);
      }
      case vornel_image_png:
        return take_blob(img.pngsave_buffer(), out);
      default:
        set_error(error, "unsupported output format");
        return false;
    }
  } catch (const std::exception& e) {
    set_error(error, codec_message(e));
    return false;
  }
}

vornel_image* resize(const vornel_image* image, std::uint32_t w, std::uint32_t h, char** error) {
  try {
    // libvips computes the pixels only when the copy is encoded and keeps the source referenced
    // until then.
    return new vornel_image{resize_image(image->image, w, h)};
  } catch (const std::exception& e) {
    set_error(error, codec_message(e));
    return nullptr;
  }
}

bool resized_jpeg(const vornel_image* image, std::uint32_t w, std::uint32_t h, int quality, vornel_image_blob* out,
                  char** error) {
  try {
    VImage small = resize_image(image->image, w, h);
    return take_blob(jpeg_layout(small).jpegsave_buffer(VImage::option()->set("Q", quality)), out);
  } catch (const std::exception& e) {
    set_error(error, codec_message(e));
    return false;
  }
}

// Filled by position, so the order must match the struct in the header; the caller checks the
// first value before using the rest.
constexpr vornel_image_codec kCodec{kVornelImageCodecAbi, start, decode, release, info, encode, resize, resized_jpeg};

}  // namespace

// extern "C" keeps the name unmangled for dlsym, and default visibility exports it even when the
// module is built with hidden symbols.
extern "C" __attribute__((visibility("default"))) const vornel_image_codec* vornel_image_codec_entry() {
  return &kCodec;
}
