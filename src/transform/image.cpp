#include "transform/image.hpp"

#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "platform/log.hpp"
#include "platform/text.hpp"

#ifdef VORNEL_HAVE_VIPS
#include <vips/vips8>
#endif

namespace vornel::transform {

std::string_view image_format_extension(ImageOutputFormat format) {
  switch (format) {
    case ImageOutputFormat::webp: return "webp";
    case ImageOutputFormat::avif: return "avif";
    case ImageOutputFormat::jpeg: return "jpg";
    case ImageOutputFormat::png: return "png";
    case ImageOutputFormat::gif: return "gif";
    case ImageOutputFormat::svg: return "svg";
  }
  return "bin";
}

std::string_view image_format_name(ImageOutputFormat format) {
  switch (format) {
    case ImageOutputFormat::webp: return "WebP";
    case ImageOutputFormat::avif: return "AVIF";
    case ImageOutputFormat::jpeg: return "JPEG";
    case ImageOutputFormat::png: return "PNG";
    case ImageOutputFormat::gif: return "GIF";
    case ImageOutputFormat::svg: return "SVG";
  }
  return "unknown";
}

bool has_image_signature(std::string_view b) {
  auto at = [&](std::size_t pos, std::string_view sig) { return b.size() >= pos + sig.size() && b.substr(pos, sig.size()) == sig; };
  using namespace std::string_view_literals;
  if (at(0, "\x89PNG\r\n\x1a\n"sv) || at(0, "\xff\xd8\xff"sv) || at(0, "GIF89a") || at(0, "GIF87a")) return true;
  if (at(0, "RIFF") && at(8, "WEBP")) return true;
  if (at(0, "MM\0*"sv) || at(0, "II*\0"sv) || at(0, "DDS ") || at(0, "BM") || at(0, "\0\0\1\0"sv)) return true;
  if (at(0, "#?RADIANCE") || (at(0, "\0\0"sv) && at(4, "ftypavif")) || at(0, "v/1\x01"sv)) return true;
  if (at(0, "qoif") || at(0, "farbfeld")) return true;
  return b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7';
}

std::string image_stem(std::string_view path) {
  std::size_t sep = path.find_last_of('/');
  std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  if (name.empty() || name == "." || name == "..") return "image";
  std::size_t dot = name.rfind('.');
  std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  if (!text::valid_utf8(stem)) return "image";
  return std::string(stem);
}

void warn_image_optimization_failed(std::string_view path, const Error& error) {
  log::warn("divuduvevi_rovu::transform", "Image optimization failed for {}: {}", path, error.message());
}

namespace {

// Nearest integer, halves away from zero, at least 1.
std::uint32_t scaled_height(std::uint32_t h, std::uint32_t w, std::uint32_t full_w) {
  double v = std::round(static_cast<double>(h) * w / full_w);
  return v < 1 ? 1 : static_cast<std::uint32_t>(v);
}

// A srcset candidate URL must not hold white space or commas.
void append_srcset_url(std::string& out, std::string_view path) {
  for (char c : path) {
    if (c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r' || c == '\f')
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    else
      out += c;
  }
}

}  // namespace

#ifdef VORNEL_HAVE_VIPS

using vips::VImage;

struct DecodedImage::Impl {
  VImage image;
};

namespace {

constexpr std::uint64_t kDecodeLimit = std::uint64_t{512} << 20;

// The codec starts once per process; its operation cache stays off so that a
// rewritten file is never answered from memory.
bool codec_ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    // The codec's own warnings (a damaged file it still reads) go to the
    // debug log instead of standard error.
    g_log_set_handler(
        "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
          log::debug("divuduvevi_rovu::transform", "image codec: {}", message ? message : "");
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

std::string take_blob(VipsBlob* blob) {
  std::size_t len = 0;
  const void* data = vips_blob_get(blob, &len);
  std::string out(static_cast<const char*>(data), len);
  vips_area_unref(VIPS_AREA(blob));
  return out;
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
  if (img.format() == VIPS_FORMAT_USHORT) img = img / 256;
  if (img.format() != VIPS_FORMAT_UCHAR) img = img.cast(VIPS_FORMAT_UCHAR);
  return img;
}

// 8-bit RGB or grey without alpha, for JPEG.
VImage jpeg_layout(VImage img) {
  if (img.has_alpha()) img = img.extract_band(0, VImage::option()->set("n", img.bands() - 1));
  if (img.bands() > 3) img = img.colourspace(VIPS_INTERPRETATION_sRGB);  // CMYK and the like
  return to_8bit(img);
}

Result<std::string> encode(const VImage& img, ImageOutputFormat format, std::uint8_t quality) {
  try {
    switch (format) {
      case ImageOutputFormat::webp:
        return take_blob(to_8bit(img).webpsave_buffer(VImage::option()->set("lossless", true)));
      case ImageOutputFormat::jpeg: {
        int q = quality < 1 ? 1 : quality > 100 ? 100 : quality;
        return take_blob(jpeg_layout(img).jpegsave_buffer(VImage::option()->set("Q", q)));
      }
      case ImageOutputFormat::png:
        return take_blob(img.pngsave_buffer());
      default:
        return failf("Unsupported output format: {}", image_format_name(format));
    }
  } catch (const std::exception& e) {
    std::string msg = codec_message(e);
    return failf("{} encode error: {}", image_format_name(format), msg);
  }
}

// Lanczos 3 resize of the full-size image to `w` by `h`. Alpha is
// premultiplied for the filter and the sample format kept.
VImage resize(const VImage& full, std::uint32_t w, std::uint32_t h) {
  double hscale = static_cast<double>(w) / full.width();
  double vscale = static_cast<double>(h) / full.height();
  VImage in = full;
  VipsBandFormat format = full.format();
  if (full.has_alpha()) in = in.premultiply();
  VImage out = in.resize(hscale, VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3));
  if (full.has_alpha()) out = out.unpremultiply();
  if (out.format() != format) out = out.cast(format);
  if (out.width() != static_cast<int>(w) || out.height() != static_cast<int>(h)) {
    // Rounding inside the resampler may leave one pixel over or under.
    out = out.embed(0, 0, std::max<int>(out.width(), w), std::max<int>(out.height(), h),
                    VImage::option()->set("extend", VIPS_EXTEND_COPY));
    out = out.crop(0, 0, w, h);
  }
  return out;
}

}  // namespace

DecodedImage::DecodedImage() = default;
DecodedImage::~DecodedImage() = default;
DecodedImage::DecodedImage(DecodedImage&&) noexcept = default;
DecodedImage& DecodedImage::operator=(DecodedImage&&) noexcept = default;
std::uint32_t DecodedImage::width() const { return static_cast<std::uint32_t>(impl->image.width()); }
std::uint32_t DecodedImage::height() const { return static_cast<std::uint32_t>(impl->image.height()); }
std::uint32_t DecodedImage::bands() const { return static_cast<std::uint32_t>(impl->image.bands()); }
bool DecodedImage::has_alpha() const { return impl->image.has_alpha(); }
std::uint32_t DecodedImage::bits_per_sample() const {
  return static_cast<std::uint32_t>(vips_format_sizeof(impl->image.format()) * 8);
}
std::string DecodedImage::loader() const {
  const char* name = nullptr;
  if (vips_image_get_string(impl->image.get_image(), "vips-loader", &name) != 0 || name == nullptr) {
    vips_error_clear();
    return {};
  }
  return name;
}

namespace {

// A PNG whose last chunk runs past the end of the data was cut short. The
// codec notices that only on some of its decoding threads, so the chunk
// layout is checked here, where the answer cannot depend on timing.
bool png_cut_short(std::string_view bytes) {
  constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  if (!bytes.starts_with(kSignature)) return false;
  std::size_t pos = kSignature.size();
  while (pos < bytes.size()) {
    if (bytes.size() - pos < 12) return true;
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[pos + i])); };
    std::uint64_t length = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
    if (length > bytes.size() - pos - 12) return true;
    if (bytes.substr(pos + 4, 4) == "IEND") return false;
    pos += 12 + length;
  }
  return false;
}

}  // namespace

Result<DecodedImage> decode_image(std::string_view bytes) {
  if (!codec_ready()) return fail("Failed to decode image: the image codec library could not be started");
  if (bytes.empty()) return fail("Failed to decode image: empty input");
  if (png_cut_short(bytes)) return fail("Failed to decode image: the PNG data is cut short");
  try {
    VImage img = VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                         VImage::option()
                                             ->set("fail_on", VIPS_FAIL_ON_ERROR)
                                             ->set("access", VIPS_ACCESS_RANDOM));
    std::uint64_t pixels = static_cast<std::uint64_t>(img.width()) * static_cast<std::uint64_t>(img.height());
    std::uint64_t sample = static_cast<std::uint64_t>(img.bands()) * vips_format_sizeof(img.format());
    if (img.width() <= 0 || img.height() <= 0 || pixels * sample > kDecodeLimit)
      return failf("Failed to decode image: {}x{} pixels exceed the 512 MiB decoding limit", img.width(),
                   img.height());
    DecodedImage out;
    // Decode now, while `bytes` is alive, and once for every later output.
    out.impl = std::make_unique<DecodedImage::Impl>(DecodedImage::Impl{img.copy_memory()});
    return out;
  } catch (const std::exception& e) {
    return failf("Failed to decode image: {}", codec_message(e));
  }
}

Result<std::string> encode_image(const DecodedImage& image, ImageOutputFormat format, std::uint8_t quality) {
  return encode(image.impl->image, format, quality);
}

Result<OptimizedImage> optimize_image(std::string_view bytes, std::string_view path,
                                      const ImageOptimizeRequest& request) {
  VORNEL_TRY(decoded, decode_image(bytes));
  const VImage& full = decoded.impl->image;
  OptimizedImage result;
  result.src = std::string(path);
  result.width = static_cast<std::uint32_t>(full.width());
  result.height = static_cast<std::uint32_t>(full.height());
  const std::string stem = image_stem(path);

  auto add_variants = [&](const VImage& img, std::uint32_t width) -> Status {
    for (ImageOutputFormat format : request.formats) {
      if (format == ImageOutputFormat::avif) continue;
      VORNEL_TRY(data, encode(img, format, request.quality));
      ImageVariant v;
      v.size = data.size();
      v.data = std::move(data);
      v.path = fmt::format("assets/{}.{}.{}", stem, width, image_format_extension(format));
      v.width = width;
      v.format = format;
      result.variants.push_back(std::move(v));
    }
    return {};
  };

  try {
    for (std::uint32_t w : request.widths) {
      if (w == 0 || w >= result.width) continue;
      VORNEL_CHECK(add_variants(resize(full, w, scaled_height(result.height, w, result.width)), w));
    }
  } catch (const std::exception& e) {
    return failf("Failed to resize image: {}", codec_message(e));
  }
  VORNEL_CHECK(add_variants(full, result.width));

  if (request.placeholder) {
    try {
      VImage small = resize(full, 20, scaled_height(result.height, 20, result.width));
      std::string jpeg = take_blob(jpeg_layout(small).jpegsave_buffer(VImage::option()->set("Q", 30)));
      result.placeholder = "data:image/jpeg;base64," + text::base64_encode(jpeg);
    } catch (const std::exception& e) {
      return failf("LQIP encode error: {}", codec_message(e));
    }
  }

  for (const auto& v : result.variants) {
    if (!result.srcset.empty()) result.srcset += ", ";
    append_srcset_url(result.srcset, v.path);
    result.srcset += fmt::format(" {}w", v.width);
  }
  return result;
}

#else  // no image codec in this build

struct DecodedImage::Impl {};
DecodedImage::DecodedImage() = default;
DecodedImage::~DecodedImage() = default;
DecodedImage::DecodedImage(DecodedImage&&) noexcept = default;
DecodedImage& DecodedImage::operator=(DecodedImage&&) noexcept = default;
std::uint32_t DecodedImage::width() const { return 0; }
std::uint32_t DecodedImage::height() const { return 0; }
std::uint32_t DecodedImage::bands() const { return 0; }
bool DecodedImage::has_alpha() const { return false; }
std::uint32_t DecodedImage::bits_per_sample() const { return 0; }
std::string DecodedImage::loader() const { return {}; }

Result<DecodedImage> decode_image(std::string_view) {
  return fail("Failed to decode image: this build has no image codec library");
}
Result<std::string> encode_image(const DecodedImage&, ImageOutputFormat format, std::uint8_t) {
  return failf("Unsupported output format: {}", image_format_name(format));
}
Result<OptimizedImage> optimize_image(std::string_view bytes, std::string_view, const ImageOptimizeRequest&) {
  VORNEL_TRY(decoded, decode_image(bytes));
  return fail("Failed to decode image: this build has no image codec library");
}

#endif

}  // namespace vornel::transform
