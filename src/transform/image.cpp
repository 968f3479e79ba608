/*
 * Turns image bytes into smaller re-encoded copies, a srcset string and an inline placeholder, all
 * in memory. The pixel work is done by a separate codec module, which loaded_codec opens with
 * dlopen on the first decode and keeps for the process. optimize_image decodes once, makes each
 * copy from the full-size image and builds the srcset last, from the finished variants. Images go
 * back to the module for release, while its messages and blobs are freed here. Without
 * VORNEL_HAVE_VIPS the same functions exist, but decoding gives an error.
 */
#include "transform/image.hpp"

#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "platform/log.hpp"
#include "platform/text.hpp"

#ifdef VORNEL_HAVE_VIPS
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "transform/image_codec.hpp"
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
  // The sv suffix keeps the zero bytes: as a plain literal, "\0\0\1\0" would become an empty view
  // and match any input.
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
  // Only the last extension goes, so "a/b.tar.gz" gives "b.tar"; a name whose only dot comes
  // first, such as ".png", is kept whole.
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
  // The product is formed in double, where two 32-bit sizes cannot overflow. 3000x2000 scaled to
  // width 640 gives 426.67, so 427; 10000x3 at width 320 gives 0.096, which rounds to 0 and is
  // raised to 1.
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

// Owns one image of the module and must be paired with the codec table that made it, as the
// destructor releases through that table. Copying is off because two owners would release the same
// image twice.
struct DecodedImage::Impl {
  const vornel_image_codec* codec = nullptr;
  vornel_image* image = nullptr;
  Impl(const vornel_image_codec* c, vornel_image* i) : codec(c), image(i) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (image) codec->release(image);
  }
  vornel_image_info info() const {
    vornel_image_info i{};
    codec->info(image, &i);
    return i;
  }
};

namespace {

// In bytes, 536870912. The module compares it with width x height x bands x sample size:
// 10000x10000 in 8-bit RGB needs 300000000 and passes, the same in 16-bit needs 600000000 and is
// refused.
constexpr std::uint64_t kDecodeLimit = std::uint64_t{512} << 20;

// A message or blob the module handed out, released when it goes.
struct Owned {
  char* p = nullptr;
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  // The module allocates with malloc, so this must be free and not delete; a null p is fine.
  ~Owned() { std::free(p); }
  std::string str() const { return p ? std::string(p) : std::string("unknown codec error"); }
};

// Copies the bytes, then frees the module's buffer and clears the blob. Call it only after the
// codec call succeeded.
std::string take(vornel_image_blob& blob) {
  std::string out(blob.data, blob.size);
  std::free(blob.data);
  blob = {};
  return out;
}

void codec_debug(const char* message) { log::debug("divuduvevi_rovu::transform", "image codec: {}", message); }

// The codec module, loaded and started on first use: first from the directory
// of the running executable, then from where this build put it.
struct Loaded {
  const vornel_image_codec* codec = nullptr;
  std::string failure;  // why there is none
};

// Callers that arrive during the first load wait in call_once; afterwards the result is only read
// and needs no lock. A failure is kept too, so a module installed later is not picked up until the
// process restarts.
const Loaded& loaded_codec() {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] {
    std::vector<std::string> candidates;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) candidates.push_back((exe.parent_path() / kVornelImageCodecFile).string());
#ifdef VORNEL_IMAGE_CODEC_BUILD_PATH
    candidates.emplace_back(VORNEL_IMAGE_CODEC_BUILD_PATH);
#endif
    std::string why = fmt::format("{} was not found", kVornelImageCodecFile);
    for (const auto& path : candidates) {
      std::error_code exists_ec;
      if (!std::filesystem::exists(path, exists_ec)) continue;
      // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps
      // the module's symbols from resolving those of libraries loaded afterwards.
      void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) {
        const char* e = dlerror();
        why = e ? e : "the module could not be loaded";
        continue;
      }
      auto entry = reinterpret_cast<const vornel_image_codec* (*)()>(dlsym(handle, kVornelImageCodecEntry));
      const vornel_image_codec* codec = entry ? entry() : nullptr;
      // The version is compared before any function pointer of the table is used, since another
      // layout would make those calls go astray.
      if (!codec || codec->abi != kVornelImageCodecAbi) {
        why = fmt::format("{} is from another build", path);
        continue;
      }
      if (!codec->start(&codec_debug)) {
        why = "it could not be started";
        // A module that fits but does not start ends the search; one that is unloadable or
        // mismatched only moves on to the next path.
        break;
      }
      // The handle stays open for good because this table and its functions live inside the
      // module.
      loaded.codec = codec;
      return;
    }
    loaded.failure = why;
    log::debug("divuduvevi_rovu::transform", "image codec unavailable: {}", why);
  });
  return loaded;
}

int codec_format(ImageOutputFormat format) {
  switch (format) {
    case ImageOutputFormat::webp: return vornel_image_webp;
    case ImageOutputFormat::jpeg: return vornel_image_jpeg;
    case ImageOutputFormat::png: return vornel_image_png;
    default: return -1;
  }
}

Result<std::string> encode(const DecodedImage::Impl& img, ImageOutputFormat format, std::uint8_t quality) {
  const int f = codec_format(format);
  if (f < 0) return failf("Unsupported output format: {}", image_format_name(format));
  vornel_image_blob blob{};
  Owned error;
  if (!img.codec->encode(img.image, f, quality, &blob, &error.p))
    return failf("{} encode error: {}", image_format_name(format), error.str());
  return take(blob);
}

}  // namespace

// These are defaulted here and not in the header because unique_ptr needs the complete Impl to
// destroy it.
DecodedImage::DecodedImage() = default;
DecodedImage::~DecodedImage() = default;
DecodedImage::DecodedImage(DecodedImage&&) noexcept = default;
DecodedImage& DecodedImage::operator=(DecodedImage&&) noexcept = default;
// The getters read through impl, so the object must hold an image: not default-constructed and not
// moved from.
std::uint32_t DecodedImage::width() const { return impl->info().width; }
std::uint32_t DecodedImage::height() const { return impl->info().height; }
std::uint32_t DecodedImage::bands() const { return impl->info().bands; }
bool DecodedImage::has_alpha() const { return impl->info().has_alpha; }
std::uint32_t DecodedImage::bits_per_sample() const { return impl->info().bits_per_sample; }
std::string DecodedImage::loader() const {
  const char* name = impl->info().loader;
  return name ? std::string(name) : std::string();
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
    // A chunk has 12 bytes around its data: length, type and checksum, 4 each. After a 13-byte
    // header chunk pos goes from 8 to 33; in a file of 40 bytes the 7 left cannot hold another
    // chunk.
    if (bytes.size() - pos < 12) return true;
    // Without the unsigned char step, bytes from 0x80 up would be sign-extended and spoil the
    // length.
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[pos + i])); };
    std::uint64_t length = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
    if (length > bytes.size() - pos - 12) return true;
    if (bytes.substr(pos + 4, 4) == "IEND") return false;
    pos += 12 + length;
  }
  // Data that ends exactly between two chunks is left for the decoder to judge.
  return false;
}

}  // namespace

Result<DecodedImage> decode_image(std::string_view bytes) {
  const Loaded& codec = loaded_codec();
  if (!codec.codec)
    return failf("Failed to decode image: the image codec library could not be started ({})", codec.failure);
  if (bytes.empty()) return fail("Failed to decode image: empty input");
  if (png_cut_short(bytes)) return fail("Failed to decode image: the PNG data is cut short");
  Owned error;
  vornel_image* image = codec.codec->decode(bytes.data(), bytes.size(), kDecodeLimit, &error.p);
  if (!image) return failf("Failed to decode image: {}", error.str());
  DecodedImage out;
  out.impl = std::make_unique<DecodedImage::Impl>(codec.codec, image);
  return out;
}

Result<std::string> encode_image(const DecodedImage& image, ImageOutputFormat format, std::uint8_t quality) {
  return encode(*image.impl, format, quality);
}

Result<OptimizedImage> optimize_image(std::string_view bytes, std::string_view path,
                                      const ImageOptimizeRequest& request) {
  VORNEL_TRY(decoded, decode_image(bytes));
  const DecodedImage::Impl& full = *decoded.impl;
  OptimizedImage result;
  result.src = std::string(path);
  result.width = decoded.width();
  result.height = decoded.height();
  const std::string stem = image_stem(path);

  // Encodes one image in the requested formats and appends the results, so variants are ordered by
  // width as requested, then by format, with the full size last.
  auto add_variants = [&](const DecodedImage::Impl& img, std::uint32_t width) -> Status {
    for (ImageOutputFormat format : request.formats) {
      // Skipped, not refused: a request for AVIF alone succeeds with no variants, while GIF or SVG
      // fails the whole call.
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

  for (std::uint32_t w : request.widths) {
    // An 800 pixel wide image with widths 400, 800 and 1600 gets 400 here and 800 once, from the
    // call after the loop.
    if (w == 0 || w >= result.width) continue;
    Owned error;
    vornel_image* small = full.codec->resize(full.image, w, scaled_height(result.height, w, result.width), &error.p);
    if (!small) return failf("Failed to resize image: {}", error.str());
    DecodedImage::Impl resized(full.codec, small);
    VORNEL_CHECK(add_variants(resized, w));
  }
  VORNEL_CHECK(add_variants(full, result.width));

  if (request.placeholder) {
    // A 20 pixel wide JPEG at quality 30 keeps the data URL short; a 1200x800 image becomes 20x13.
    vornel_image_blob blob{};
    Owned error;
    if (!full.codec->resized_jpeg(full.image, 20, scaled_height(result.height, 20, result.width), 30, &blob, &error.p))
      return failf("LQIP encode error: {}", error.str());
    result.placeholder = "data:image/jpeg;base64," + text::base64_encode(take(blob));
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
