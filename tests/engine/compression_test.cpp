/*
 * Checks the build output compressor by writing files into a temporary directory, running it there
 * and unpacking the .gz and .br copies it leaves beside them. Two helpers do the unpacking with
 * zlib and the Brotli decoder directly, so the copies are checked by independent decoders. The
 * other tests cover which names qualify, the returned counters, a missing directory and the size
 * text.
 */
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>

#include "common/temp_dir.hpp"
#include "engine/compression.hpp"
#include "platform/fs.hpp"

namespace stdfs = std::filesystem;
using namespace vornel;

namespace {

using vornel::testing::TempDir;

std::string gunzip(const std::string& in) {
  z_stream zs{};
  // 15 is the largest window and the added 16 makes zlib accept only a gzip wrapper, so a raw or
  // zlib stream fails here.
  inflateInit2(&zs, 15 + 16);
  std::string out(1 << 20, 0);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // One Z_FINISH call must consume everything, so data that unpacks to more than the 1 MiB buffer
  // does not reach Z_STREAM_END.
  int rc = inflate(&zs, Z_FINISH);
  EXPECT_EQ(rc, Z_STREAM_END);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

std::string unbrotli(const std::string& in) {
  std::string out(1 << 20, 0);
  std::size_t size = out.size();
  // size goes in as the buffer's capacity and comes back as the decoded length.
  EXPECT_EQ(BrotliDecoderDecompress(in.size(), reinterpret_cast<const uint8_t*>(in.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(size);
  return out;
}

TEST(Compression, WhichFilesAreCompressible) {
  struct Case {
    const char* name;
    bool yes;
  } cases[] = {{"app.js", true},     {"app.mjs", true},   {"index.html", true},  {"data.json", true},
               {"logo.svg", true},   {"main.wasm", true}, {"style.css", true},   {"app.JS", false},
               {"notes.txt", false}, {"archive.tar", false}, {".js", false},     {"app.js.gz", false},
               {"app.js.br", false}, {"noext", false}};
  for (const auto& c : cases) EXPECT_EQ(engine::is_compressible(c.name), c.yes) << c.name;
}

TEST(Compression, CopiesDecompressToTheOriginalAndRunsTwiceCleanly) {
  TempDir t;
  stdfs::create_directories(t.path() / "assets" / "deep");
  std::string js(5000, 'a');
  // 7 and 26 share no factor, so the text runs through all 26 letters (a, h, o, v, c...) before
  // repeating.
  for (std::size_t i = 0; i < js.size(); ++i) js[i] = static_cast<char>('a' + (i * 7) % 26);
  ASSERT_TRUE(fs::write_file(t.path() / "app.js", js));
  ASSERT_TRUE(fs::write_file(t.path() / "assets" / "deep" / "style.css", "body{color:red}"));
  ASSERT_TRUE(fs::write_file(t.path() / "assets" / "empty.json", ""));
  ASSERT_TRUE(fs::write_file(t.path() / "notes.txt", "no"));
  // The second run meets the first run's .gz and .br files; the same counts show they are not
  // taken as input.
  for (int run = 0; run < 2; ++run) {
    auto stats = engine::compress_output(t.path(), true, true);
    ASSERT_TRUE(stats) << stats.error().message();
    EXPECT_EQ(stats->files, 3u);
    // 5000 bytes of script, 15 of stylesheet and 0 of the empty JSON file, which still counts
    // among the three.
    EXPECT_EQ(stats->input_bytes, js.size() + 15);
  }
  auto gz = *fs::read_file(t.path() / "app.js.gz");
  EXPECT_TRUE(gunzip(gz) == js);
  // Header: 1f 8b 08 00, mtime 0, xfl 0, OS 0xff.
  ASSERT_GE(gz.size(), 10u);
  // The explicit length keeps the zero bytes; without it the string would end after 08.
  EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  EXPECT_TRUE(unbrotli(*fs::read_file(t.path() / "app.js.br")) == js);
  EXPECT_EQ(gunzip(*fs::read_file(t.path() / "assets" / "empty.json.gz")), "");
  EXPECT_TRUE(stdfs::exists(t.path() / "assets" / "empty.json.br"));
  EXPECT_FALSE(stdfs::exists(t.path() / "app.js.gz.gz"));
  EXPECT_FALSE(stdfs::exists(t.path() / "notes.txt.gz"));
}

TEST(Compression, BrotliOnlyCountsBrotliCopies) {
  TempDir t;
  ASSERT_TRUE(fs::write_file(t.path() / "a.js", "let a = 1;"));
  auto stats = engine::compress_output(t.path(), false, true);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->files, 1u);
  EXPECT_EQ(stats->gzip_bytes, 0u);
  EXPECT_FALSE(stdfs::exists(t.path() / "a.js.gz"));
}

TEST(Compression, MissingDirectoryGivesNothing) {
  auto stats = engine::compress_output("/nonexistent/vornel-out", true, true);
  // A missing directory is a success with zero files, not an error.
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->files, 0u);
}

TEST(Compression, SizeFormat) {
  EXPECT_EQ(engine::format_size(0), "0B");
  EXPECT_EQ(engine::format_size(1023), "1023B");
  EXPECT_EQ(engine::format_size(1024), "1.0KB");
  EXPECT_EQ(engine::format_size(1048576), "1.0MB");
}

}  // namespace
