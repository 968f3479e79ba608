/*
 * Checks how asset files become JavaScript modules, mostly by comparing the generated text with
 * exact expected strings, so a change of a single space in the output fails a test. A result
 * carries the module code, the files to write out and, for some SVGs, extracted markup; the tests
 * check that the URL in the code agrees with the path of the written file. The settings() helper
 * supplies a fixed project root and otherwise default options, and data_url_module() builds the
 * expected inline form. The last test goes beyond text and runs the generated WebAssembly probe in
 * Node.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/text.hpp"
#include "transform/asset.hpp"
#include "transform/media.hpp"

namespace vornel::transform {
namespace {

TEST(MediaModules, MimeTypesFollowTheLowerCasedExtension) {
  // The last rows fix what counts as an extension: a leading dot alone (".mp3") is not one, a
  // trailing slash leaves no file name to take one from, and a backslash separates directories
  // just as a slash does.
  const std::pair<std::string, std::string> cases[] = {
      {"a/b.mp3", "audio/mpeg"},       {"x.WAV", "audio/wav"},           {"x.ogg", "audio/ogg"},
      {"x.aac", "audio/aac"},          {"x.m4a", "audio/mp4"},           {"x.flac", "audio/flac"},
      {"x.mp4", "video/mp4"},          {"x.webm", "video/webm"},         {"x.mov", "video/quicktime"},
      {"x.avi", "video/x-msvideo"},    {"x.MKV", "video/x-matroska"},    {"manual.PDF", "application/pdf"},
      {"x.txt", "application/octet-stream"}, {"noext", "application/octet-stream"},
      {".mp3", "application/octet-stream"},  {"dir.mp3/", "application/octet-stream"},
      {"a\\b.mp3", "audio/mpeg"},      {"a/..", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(media_mime_type(path), mime) << path;
}

TEST(MediaModules, InlineDataUrlsOrSlashUrls) {
  // With inlining off the bytes play no part: only the path reaches the output, with backslashes
  // turned into slashes and one slash put in front.
  EXPECT_EQ(media_asset_module("media\\intro.mp4", false, "data"), "export default \"/media/intro.mp4\";");
  EXPECT_EQ(media_asset_module("e.mp4", true, ""), "export default \"data:video/mp4;base64,\";");
  // Standard alphabet ("+" and "/") with "=" padding.
  EXPECT_EQ(media_asset_module("a.mp3", true, "\xfb\xff"), "export default \"data:audio/mpeg;base64,+/8=\";");
  // The PDF variant does not look at the extension, so "doc.bin" is still labelled
  // application/pdf.
  EXPECT_EQ(pdf_asset_module("doc.bin", true, "abc"), "export default \"data:application/pdf;base64,YWJj\";");
  EXPECT_EQ(pdf_asset_module("docs\\a.pdf", false, "abc"), "export default \"/docs/a.pdf\";");
}

// Only the root is set, so tests depend on the defaults for the rest: the 4096-byte inline limit
// and the WASM mode that emits the SIMD probe. Changing either default breaks tests below.
AssetSettings settings() {
  AssetSettings s;
  s.root = "/home/dev/app";
  return s;
}

// Expected values made here use the project's own base64 encoder, so they check the MIME type and
// the wrapping; the encoding itself is pinned by the literal strings in InlineDataUrlsOrSlashUrls.
std::string data_url_module(std::string_view mime, std::string_view bytes) {
  return "export default \"data:" + std::string(mime) + ";base64," + text::base64_encode(bytes) + "\";";
}

TEST(AssetModule, InlineByQueryOrSizeElseUrl) {
  const std::string png = "\x89PNG\r\n\x1a\n-not-really";
  auto dev_inline = asset_module(png, "src/logo.png?inline", false, settings());
  EXPECT_EQ(dev_inline.code, data_url_module("image/png", png));
  EXPECT_TRUE(dev_inline.asset_files.empty());

  auto dev_url = asset_module(png, "src/logo.png", false, settings());
  EXPECT_EQ(dev_url.code, "export default \"/src/logo.png\";");
  ASSERT_EQ(dev_url.asset_files.size(), 1u);
  // The emitted file holds the source bytes unchanged, and its path is the module's URL without
  // the leading slash.
  EXPECT_EQ(dev_url.asset_files[0], (AssetFile{"src/logo.png", png}));
  EXPECT_FALSE(dev_url.extracted.has_value());

  // In production a file shorter than the limit is inlined; one of exactly the limit is not.
  AssetSettings s = settings();
  EXPECT_EQ(asset_module(std::string(4095, 'a'), "f.woff2", true, s).code,
            data_url_module("font/woff2", std::string(4095, 'a')));
  EXPECT_EQ(asset_module(std::string(4096, 'a'), "f.woff2", true, s).code, "export default \"/f.woff2\";");
  // Never inlined by size in development.
  EXPECT_EQ(asset_module("tiny", "f.woff2", false, s).code, "export default \"/f.woff2\";");
}

TEST(AssetModule, RoadsByExtension) {
  AssetSettings s = settings();
  struct Case {
    std::string path, source, want;
  };
  const Case cases[] = {
      // The plain MIME table is exact about letter case; media tests lower-case.
      {"img/A.PNG?inline", "x", data_url_module("image/png", "x")},
      {"v/clip.MP4?inline", "x", data_url_module("video/mp4", "x")},
      {"s/clip.MP3?inline", "x", data_url_module("audio/mpeg", "x")},
      {"manual.PDF?inline", "x", data_url_module("application/pdf", "x")},
      {"manual.pdf?inline", "x", data_url_module("application/pdf", "x")},
      {"logo.svg?inline", "<svg/>", data_url_module("image/svg+xml", "<svg/>")},
      {"a.jpg?inline", "x", data_url_module("image/jpeg", "x")},
      {"a.ico?inline", "x", data_url_module("image/x-icon", "x")},
      {"a.eot?inline", "x", data_url_module("application/vnd.ms-fontobject", "x")},
      {"Makefile?inline", "x", data_url_module("application/octet-stream", "x")},
      {"media\\intro.mp4", "x", "export default \"/media/intro.mp4\";"},
      {"docs\\manual.PDF", "x", "export default \"/docs/manual.PDF\";"},
      // Names go into the URL escaped: a quote, "#", "%" or a space cannot end
      // the string or cut the URL short.
      {"a/we\"ird.png", "x", "export default \"/a/we%22ird.png\";"},
      {"a/50% off #2.png", "x", "export default \"/a/50%25%20off%20%232.png\";"},
  };
  // These run in development, where size never causes inlining, so the one-byte sources become
  // data URLs only in rows with "?inline".
  for (const auto& c : cases) EXPECT_EQ(asset_module(c.source, c.path, false, s).code, c.want) << c.path;
  // A 3000-byte clip in production with the default limit is inlined.
  EXPECT_EQ(asset_module(std::string(3000, 'z'), "clip.MP3", true, s).code,
            data_url_module("audio/mpeg", std::string(3000, 'z')));
}

TEST(AssetModule, UrlsAreRootRelativeNeverMachinePaths) {
  AssetSettings s = settings();
  auto inside = asset_module("x", "/home/dev/app/src/logo.svg", false, s);
  EXPECT_EQ(inside.code, "export default \"/src/logo.svg\";");
  EXPECT_EQ(inside.asset_files.at(0).path, "src/logo.svg");

  // The third path begins with the root as text but climbs out of it, resolving to
  // /home/dev/x/logo.svg, so a plain prefix comparison would wrongly treat it as inside.
  for (std::string outside : {"/usr/share/icons/logo.svg", "../shared/logo.svg", "/home/dev/app/../x/logo.svg"}) {
    auto out = asset_module("x", outside, false, s);
    const std::string& p = out.asset_files.at(0).path;
    EXPECT_TRUE(p.starts_with("assets/logo.") && p.ends_with(".svg")) << outside << " -> " << p;
    EXPECT_EQ(out.code, "export default \"/" + p + "\";");
    EXPECT_EQ(out.code.find("home"), std::string::npos);
  }
  // Two outside files with the same name must not overwrite each other, so the part between
  // "logo." and ".svg" has to depend on the source path.
  EXPECT_NE(asset_output_path("/a/logo.svg", s.root), asset_output_path("/b/logo.svg", s.root));
  // "." segments and the query are dropped before the output path is formed.
  EXPECT_EQ(asset_output_path("./src/./a.png?x=1", s.root), "src/a.png");
}

TEST(AssetModule, SvgIsCleanedOnlyInProductionWithImagesOn) {
  AssetSettings s = settings();
  s.image_enabled = true;
  // The 5000 trailing spaces push the file past the 4096-byte limit, so production emits a URL
  // instead of inlining it. Cleaning removes the XML declaration, the comment, the empty group and
  // the padding.
  std::string svg = "<?xml version=\"1.0\"?>\n<svg><!-- c --><g></g><path/></svg>" + std::string(5000, ' ');
  auto prod = asset_module(svg, "src\\icon.SVG", true, s);
  EXPECT_EQ(prod.code, "export default \"/src/icon.SVG\";");
  EXPECT_EQ(prod.extracted, "<svg><path/></svg>");
  // The written file keeps the original markup; the cleaned form appears only in extracted.
  EXPECT_EQ(prod.asset_files.at(0), (AssetFile{"src/icon.SVG", svg}));

  auto dev = asset_module(svg, "src/icon.svg", false, s);
  EXPECT_EQ(dev.code, "export default \"/src/icon.svg\";");
  EXPECT_FALSE(dev.extracted.has_value());

  auto not_utf8 = asset_module(std::string(5000, '\xff'), "bad.svg", true, s);
  // The byte 0xff never occurs in UTF-8. The expected result is a present but empty string, since
  // an unset optional would not compare equal to "".
  EXPECT_EQ(not_utf8.extracted, "");
}

TEST(WasmModule, LoaderBySetting) {
  AssetSettings s = settings();
  s.wasm_simd = "never";
  EXPECT_EQ(wasm_module("", "pkg\\app.wasm", s).code,
            "export default async function() {\n"
            "  const response = await fetch(\"/pkg/app.wasm\");\n"
            "  const bytes = new Uint8Array(await response.arrayBuffer());\n"
            "  const { instance } = await WebAssembly.instantiate(bytes, {});\n"
            "  return instance.exports;\n"
            "}");
  s.wasm_simd = "always";
  EXPECT_EQ(wasm_module("", "pkg/app.wasm", s).code,
            "export default async function() {\n"
            "  const { instance } = await WebAssembly.instantiateStreaming(fetch(\"/pkg/app.wasm\"), {});\n"
            "  return instance.exports;\n"
            "}");
  struct Case {
    std::string setting, path, simd, plain;
  };
  // Settings other than "never" and "always" fall to run-time detection, even an unknown word such
  // as "sometimes". Repeated suffixes are all stripped before ".simd.wasm" is added, so
  // "a.wasm.wasm" gives "/a.simd.wasm".
  const Case cases[] = {
      {"auto", "pkg/app.wasm", "/pkg/app.simd.wasm", "/pkg/app.wasm"},
      {"Auto", "a.wasm.wasm", "/a.simd.wasm", "/a.wasm.wasm"},
      {"sometimes", "x.wasm?v=2", "/x.wasm?v=2.simd.wasm", "/x.wasm?v=2"},
  };
  for (const auto& c : cases) {
    s.wasm_simd = c.setting;
    std::string code = wasm_module("\0asm", c.path, s).code;
    EXPECT_TRUE(code.starts_with("// WASM SIMD auto-detection\nconst _simdTest = new Uint8Array([0,97,115,109,1,0,0,0,"))
        << code;
    EXPECT_NE(code.find("  const url = _hasSimd ? \"" + c.simd + "\" : \"" + c.plain + "\";\n"), std::string::npos)
        << code;
    EXPECT_TRUE(code.ends_with("  return instance.exports;\n}"));
  }
  // The explicit length of 8 is needed because the first byte is zero, and building the string
  // from the bare literal would stop there. The setting is still "sometimes" from the last loop
  // pass, so detection stays on.
  auto with_bytes = wasm_module(std::string("\0asm\1\0\0\0", 8), "/home/dev/app/pkg/app.wasm", s);
  // The SIMD build the loader fetches is written too: the plain bytes when the package has none.
  ASSERT_EQ(with_bytes.asset_files.size(), 2u);
  EXPECT_EQ(with_bytes.asset_files[0].path, "pkg/app.wasm");
  EXPECT_EQ(with_bytes.asset_files[1].path, "pkg/app.simd.wasm");
  EXPECT_EQ(with_bytes.asset_files[1].data, with_bytes.asset_files[0].data);
  s.wasm_simd = "never";
  // Without detection the loader never asks for a SIMD build, so only the plain file is written.
  EXPECT_EQ(wasm_module(std::string("\0asm\1\0\0\0", 8), "/home/dev/app/pkg/app.wasm", s).asset_files.size(), 1u);
}

TEST(WasmModule, SimdProbeIsValidForNode) {
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  AssetSettings s = settings();
  std::string code = wasm_module("", "a.wasm", s).code;
  // The probe array is the first bracketed text in the module, so the first "[" and "]" enclose
  // its byte list.
  std::size_t open = code.find('['), close = code.find(']');
  ASSERT_NE(close, std::string::npos);
  std::string bytes = code.substr(open + 1, close - open - 1);
  std::string expected;
  for (auto b : simd_probe_module()) expected += (expected.empty() ? "" : ",") + std::to_string(b);
  EXPECT_EQ(bytes, expected);
  std::filesystem::path script = std::filesystem::temp_directory_path() / "vornel_simd_probe.js";
  // The second list loses its last two characters, which damages the end of the module; requiring
  // Node to reject it shows that validate() does not accept just anything. The temporary stream
  // closes at the end of this statement, so the script is complete on disk before Node reads it.
  std::ofstream(script) << "const ok = WebAssembly.validate(new Uint8Array([" << bytes
                        << "]));\nconst bad = WebAssembly.validate(new Uint8Array([" << bytes.substr(0, bytes.size() - 2)
                        << "]));\nprocess.exit(ok && !bad ? 0 : 1);\n";
  // An EXPECT rather than an ASSERT, so the script is removed even when the check fails.
  EXPECT_EQ(std::system(("node " + script.string()).c_str()), 0);
  std::filesystem::remove(script);
}

}  // namespace
}  // namespace vornel::transform
