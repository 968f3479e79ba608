/*
 * Tests image optimisation from encoded bytes to the generated asset module. The tests of good
 * images build a gradient with libvips, encode it with encode_fixture, give the bytes to
 * optimize_image or asset_module, and decode copies again to check real sizes rather than reported
 * ones. gradient also starts the codec, so it comes before the other vips calls of a test.
 * Undecodable input must give one shared error prefix, which the asset module passes on as a log
 * warning that captured_log collects.
 */
#include <gtest/gtest.h>
#include <vips/vips8>

#include <fmt/format.h>

#include <thread>
#include <vector>

#include "platform/log.hpp"
#include "platform/text.hpp"
#include "transform/asset.hpp"
#include "transform/image.hpp"

// The codec library keeps process-wide tables for its whole life; they are
// not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer calls this hook by name, hence the C linkage. Each line holds a pattern, and a
  // leak whose stack contains a match is not reported.
  return "leak:libvips\nleak:libglib\nleak:libgobject\nleak:libgio\nleak:libMagick\nleak:libheif\nleak:libfontconfig\n";
}

namespace vornel::transform {
namespace {

using vips::VImage;

// Takes over the caller's reference to the blob. The bytes must be copied before the unref,
// because p points into memory the blob owns.
std::string blob(VipsBlob* b) {
  std::size_t len = 0;
  const void* p = vips_blob_get(b, &len);
  std::string s(static_cast<const char*>(p), len);
  vips_area_unref(VIPS_AREA(b));
  return s;
}

// A colour gradient of the given size, optionally with alpha.
VImage gradient(int w, int h, bool alpha = false) {
  // Starts the codec the way the library does.
  (void)decode_image("");
  VImage xy = VImage::xyz(w, h);
  VImage r = xy[0] * (255.0 / w), g = xy[1] * (255.0 / h), b = (xy[0] + xy[1]) * (127.0 / (w + h));
  VImage rgb = r.bandjoin(g).bandjoin(b);
  if (alpha) rgb = rgb.bandjoin(xy[0] * (255.0 / w));
  // The multiplications leave floating-point bands; the cast brings them back to 8 bits, and copy
  // only sets the colour space tag.
  return rgb.cast(VIPS_FORMAT_UCHAR).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

std::string encode_fixture(const VImage& img, std::string_view kind) {
  if (kind == "png") return blob(img.pngsave_buffer());
  if (kind == "jpeg") return blob(img.jpegsave_buffer());
  if (kind == "webp") return blob(img.webpsave_buffer());
  return blob(img.gifsave_buffer());
}

// Compares the loader by prefix, so a name such as jpegload_buffer passes for jpegload. A failed
// ASSERT leaves only this helper; the calling test goes on.
void expect_decodes(const std::string& bytes, std::string_view loader, std::uint32_t w, std::uint32_t h) {
  auto d = decode_image(bytes);
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(d->loader().substr(0, loader.size()), loader);
  EXPECT_EQ(d->width(), w);
  EXPECT_EQ(d->height(), h);
}

// Without a comma find returns npos, and npos + 1 wraps to 0, so the whole text is decoded. A
// failed base64 decode gives an empty string, which then fails to decode as an image.
std::string text_of_data_url(const std::string& url) {
  auto bytes = text::base64_decode(url.substr(url.find(',') + 1));
  return bytes ? *bytes : std::string();
}

// Log lines of this process, captured once for the whole test binary.
std::vector<std::string>& captured_log() {
  static std::vector<std::string> lines;
  // The static initialiser runs on the first call only, so nothing logged before that is caught.
  // The list is not cleared here: a test has to call this first, note the size and look at what
  // was added.
  static bool installed = log::install(std::make_unique<log::Subscriber>(
      log::Filter::parse("warn"), false, log::Subscriber::Clock{}, [](std::string_view line) {
        lines.emplace_back(line);
        return true;
      }));
  (void)installed;
  return lines;
}

// Copies use the ladder steps that are not wider than the source, and the source width itself. A
// 700 pixel image therefore gets 640 and 700.
ImageOptimizeRequest request(std::vector<ImageOutputFormat> formats, bool placeholder = true) {
  return {std::move(formats), {640, 750, 828, 1080, 1200, 1920, 2048}, placeholder, 80};
}

TEST(OptimizeImage, EveryFixtureFormatDecodesAndEveryCopyDecodesAgain) {
  VImage img = gradient(700, 100);
  for (std::string_view kind : {"png", "jpeg", "webp", "gif"}) {
    SCOPED_TRACE(kind);
    std::string bytes = encode_fixture(img, kind);
    ASSERT_TRUE(has_image_signature(bytes));
    auto r = optimize_image(bytes, "img/hero.png", request({ImageOutputFormat::webp, ImageOutputFormat::jpeg}));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->src, "img/hero.png");
    EXPECT_EQ(r->width, 700u);
    EXPECT_EQ(r->height, 100u);
    // Two widths times two formats, ordered by width first and then as the formats were requested.
    ASSERT_EQ(r->variants.size(), 4u);
    const std::pair<std::string, std::uint32_t> want[] = {{"assets/hero.640.webp", 640},
                                                          {"assets/hero.640.jpg", 640},
                                                          {"assets/hero.700.webp", 700},
                                                          {"assets/hero.700.jpg", 700}};
    for (std::size_t i = 0; i < 4; ++i) {
      const auto& v = r->variants[i];
      EXPECT_EQ(v.path, want[i].first);
      EXPECT_EQ(v.width, want[i].second);
      EXPECT_EQ(v.size, v.data.size());
      // The height follows the width: 100 * 640 / 700 = 91.4, rounded to 91.
      expect_decodes(v.data, v.format == ImageOutputFormat::webp ? "webpload" : "jpegload", v.width,
                     v.width == 640 ? 91 : 100);
    }
    EXPECT_EQ(r->srcset,
              "assets/hero.640.webp 640w, assets/hero.640.jpg 640w, assets/hero.700.webp 700w, assets/hero.700.jpg 700w");
    ASSERT_TRUE(r->placeholder.has_value());
    ASSERT_TRUE(r->placeholder->starts_with("data:image/jpeg;base64,"));
  }
}

TEST(OptimizeImage, WidthLadderNeverScalesUp) {
  auto r = optimize_image(encode_fixture(gradient(1200, 10), "png"), "a/b/photo.min.png",
                          request({ImageOutputFormat::jpeg}, false));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  std::vector<std::uint32_t> widths;
  for (const auto& v : r->variants) widths.push_back(v.width);
  // 1200 is both a ladder step and the source width and appears once; 1920 and 2048 are dropped.
  EXPECT_EQ(widths, (std::vector<std::uint32_t>{640, 750, 828, 1080, 1200}));
  // Heights round to nearest: 10*640/1200 = 5.33, 6.25, 6.9, 9.
  const std::uint32_t heights[] = {5, 6, 7, 9, 10};
  for (std::size_t i = 0; i < widths.size(); ++i) expect_decodes(r->variants[i].data, "jpegload", widths[i], heights[i]);
  EXPECT_EQ(r->variants[0].path, "assets/photo.min.640.jpg");
  EXPECT_FALSE(r->placeholder.has_value());

  // A source narrower than every step gets one copy per format at its own width. The placeholder
  // does not follow that rule: here it is 20 x 20, larger than the 16 x 16 source.
  auto icon = optimize_image(encode_fixture(gradient(16, 16), "png"), "icon.png",
                             request({ImageOutputFormat::webp, ImageOutputFormat::jpeg}));
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->srcset, "assets/icon.16.webp 16w, assets/icon.16.jpg 16w");
  ASSERT_TRUE(icon->placeholder.has_value());
  auto lqip = text_of_data_url(*icon->placeholder);
  expect_decodes(lqip, "jpegload", 20, 20);
}

TEST(OptimizeImage, AvifIsSkippedWithoutError) {
  auto r = optimize_image(encode_fixture(gradient(800, 20), "png"), "x.png", request({ImageOutputFormat::avif}));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // AVIF leaves no variant and no srcset entry, but the call succeeds and still makes the JPEG
  // placeholder, which does not depend on the requested formats.
  EXPECT_TRUE(r->variants.empty());
  EXPECT_EQ(r->srcset, "");
  EXPECT_TRUE(r->placeholder.has_value());
}

TEST(OptimizeImage, AlphaAndDeepImages) {
  // At 50 pixels there is one width, so index 0 is the WebP copy and index 1 the JPEG, in request
  // order. JPEG has no alpha channel, so alpha must be gone there and in the placeholder.
  auto rgba = optimize_image(encode_fixture(gradient(50, 40, true), "png"), "a.png",
                             request({ImageOutputFormat::webp, ImageOutputFormat::jpeg}));
  ASSERT_TRUE(rgba.has_value()) << rgba.error().message();
  auto webp = decode_image(rgba->variants.at(0).data);
  auto jpeg = decode_image(rgba->variants.at(1).data);
  auto lqip = decode_image(text_of_data_url(*rgba->placeholder));
  ASSERT_TRUE(webp && jpeg && lqip);
  EXPECT_TRUE(webp->has_alpha());
  EXPECT_FALSE(jpeg->has_alpha());
  EXPECT_EQ(jpeg->bands(), 3u);
  EXPECT_FALSE(lqip->has_alpha());

  // 255 * 257 = 65535, so the factor spreads 8-bit values over the full 16-bit range.
  VImage deep = (gradient(30, 20).cast(VIPS_FORMAT_USHORT) * 257)
                    .cast(VIPS_FORMAT_USHORT)
                    .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
  std::string png16 = blob(deep.pngsave_buffer(VImage::option()->set("bitdepth", 16)));
  auto decoded = decode_image(png16);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(decoded->bits_per_sample(), 16u);
  auto r = optimize_image(png16, "deep.png", request({ImageOutputFormat::jpeg, ImageOutputFormat::webp}));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  auto j = decode_image(r->variants.at(0).data);
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(j->bits_per_sample(), 8u);
  // PNG keeps the 16 bits that the JPEG copy above had to reduce to 8.
  auto again = encode_image(*decoded, ImageOutputFormat::png, 80);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(decode_image(*again)->bits_per_sample(), 16u);

  // Called directly, encode_image reports AVIF as an error, where optimize_image passes over it.
  for (auto f : {ImageOutputFormat::avif, ImageOutputFormat::gif, ImageOutputFormat::svg}) {
    auto e = encode_image(*decoded, f, 80);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().message(), "Unsupported output format: " + std::string(image_format_name(f)));
  }
}

TEST(OptimizeImage, TruncatedOrForeignBytesGiveTheDecodeError) {
  VImage img = gradient(120, 90);
  // Entries that are a bare signature start like an image but hold no pixels. The cut files must
  // fail too: a decoder that fills in missing rows would return a damaged picture as a success.
  std::vector<std::pair<std::string, std::string>> bad = {
      {"empty", ""}, {"text", "hello, world"}, {"png signature", "\x89PNG\r\n\x1a\n"}, {"gif signature", "GIF89a"},
      {"jpeg signature", "\xff\xd8\xff\xe0"}};
  for (std::string_view kind : {"png", "jpeg", "webp", "gif"}) {
    std::string full = encode_fixture(img, kind);
    // Cut inside the pixel data (a PNG missing only its end chunk still holds every pixel).
    bad.emplace_back(fmt::format("{} cut to 1/2", kind), full.substr(0, full.size() / 2));
    bad.emplace_back(fmt::format("{} cut to 3/4", kind), full.substr(0, full.size() * 3 / 4));
    bad.emplace_back(fmt::format("{} cut to 40 bytes", kind), full.substr(0, 40));
  }
  for (const auto& [what, bytes] : bad) {
    auto r = optimize_image(bytes, "x.png", request({ImageOutputFormat::jpeg}));
    ASSERT_FALSE(r.has_value()) << "accepted " << what << " (" << bytes.size() << " bytes)";
    EXPECT_TRUE(r.error().message().starts_with("Failed to decode image: ")) << r.error().message();
  }
}

TEST(OptimizeImage, SafeFromSeveralThreads) {
  std::string png = encode_fixture(gradient(660, 30), "png");
  std::vector<std::thread> threads;
  // Each thread writes only its own element and the vector is not resized, so no lock is needed;
  // the counts are read after all joins. At 660 pixels the widths are 640 and 660, hence four
  // copies.
  std::vector<std::size_t> counts(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      auto r = optimize_image(png, "p.png", request({ImageOutputFormat::webp, ImageOutputFormat::jpeg}));
      counts[t] = r ? r->variants.size() : 0;
    });
  for (auto& th : threads) th.join();
  for (auto c : counts) EXPECT_EQ(c, 4u);
}

TEST(AssetModuleImages, ProductionImagesExportSrcSrcsetAndPlaceholder) {
  std::string png = encode_fixture(gradient(700, 70), "png");
  AssetSettings s;
  s.root = "/home/dev/app";
  s.image_enabled = true;
  auto out = asset_module(png, "/home/dev/app/src/img/hero.png", true, s);
  EXPECT_TRUE(out.code.starts_with("const src = \"/src/img/hero.png\";\nconst srcset = \"assets/hero.640.webp 640w, "
                                   "assets/hero.640.jpg 640w, assets/hero.700.webp 700w, assets/hero.700.jpg 700w\";\n"
                                   "const blurPlaceholder = \"data:image/jpeg;base64,"))
      << out.code;
  EXPECT_TRUE(out.code.ends_with("\";\nexport { src, srcset, blurPlaceholder };\nexport default src;"));
  // The original under its URL, then every copy the srcset names.
  ASSERT_EQ(out.asset_files.size(), 5u);
  EXPECT_EQ(out.asset_files[0], (AssetFile{"src/img/hero.png", png}));
  EXPECT_EQ(out.asset_files[1].path, "assets/hero.640.webp");
  EXPECT_EQ(out.asset_files[4].path, "assets/hero.700.jpg");
  expect_decodes(out.asset_files[4].data, "jpegload", 700, 70);

  // Backslash paths become slash URLs in the image module too.
  s.image_webp = false;
  s.image_avif = true;
  auto jpeg_only = asset_module(png, "src\\hero.png", true, s);
  EXPECT_NE(jpeg_only.code.find("const src = \"/src/hero.png\";\nconst srcset = \"assets/hero.640.jpg 640w, "
                                "assets/hero.700.jpg 700w\";"),
            std::string::npos)
      << jpeg_only.code;
  // Inlined by query: no image road.
  EXPECT_TRUE(asset_module(png, "src/hero.png?inline", true, s).code.starts_with("export default \"data:image/png;"));
}

TEST(AssetModuleImages, UndecodableImageWarnsAndFallsBackToUrl) {
  auto& log = captured_log();
  // The list may already hold lines of other tests, so only the growth by one is checked.
  std::size_t before = log.size();
  AssetSettings s;
  s.image_enabled = true;
  std::string broken = "\x89PNG\r\n\x1a\n" + std::string(5000, 'x');
  // The query is dropped from the URL, the file path and the warning.
  auto out = asset_module(broken, "src/broken.png?v=1", true, s);
  EXPECT_EQ(out.code, "export default \"/src/broken.png\";");
  EXPECT_EQ(out.asset_files.at(0), (AssetFile{"src/broken.png", broken}));
  ASSERT_EQ(log.size(), before + 1);
  EXPECT_NE(log.back().find("divuduvevi_rovu::transform"), std::string::npos) << log.back();
  EXPECT_NE(log.back().find("Image optimization failed for src/broken.png: Failed to decode image: "),
            std::string::npos)
      << log.back();
}

TEST(ImageHelpers, SignaturesAndStems) {
  using namespace std::string_view_literals;
  // The sv suffix keeps embedded NUL bytes, at which a plain C string would end. The avif literal
  // is split because \x1c followed by f would be read as one longer hex escape.
  for (std::string_view sig : {"\x89PNG\r\n\x1a\n"sv, "\xff\xd8\xff"sv, "GIF87a"sv, "RIFF1234WEBP"sv, "MM\0*"sv,
                               "II*\0"sv, "DDS "sv, "BM"sv, "\0\0\1\0"sv, "#?RADIANCE"sv, "\0\0\0\x1c" "ftypavif"sv,
                               "v/1\x01"sv, "qoif"sv, "P6"sv, "farbfeld"sv})
    EXPECT_TRUE(has_image_signature(sig)) << sig;
  for (std::string_view no : {""sv, "<svg"sv, "GIF88a"sv, "RIFF1234WAVE"sv, "P8"sv, "\x89PNG"sv})
    EXPECT_FALSE(has_image_signature(no)) << no;
  // Only the last extension is removed, and a name whose only dot comes first stays whole. An
  // empty path, ".." and a name that is not valid UTF-8 fall back to "image".
  const std::pair<std::string, std::string> stems[] = {
      {"a/photo.min.png", "photo.min"}, {".hidden", ".hidden"}, {"dir/noext", "noext"},
      {"", "image"},                    {"a/..", "image"},      {"bad\xff.png", "image"},
  };
  for (const auto& [path, stem] : stems) EXPECT_EQ(image_stem(path), stem) << path;
}

}  // namespace
}  // namespace vornel::transform
