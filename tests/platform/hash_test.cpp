/*
 * Checks the BLAKE3 functions against a fixed digest, against the b3sum command and against
 * themselves when data comes in pieces. The comparison needs b3sum on the PATH and a writable
 * /tmp.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/hash.hpp"

namespace {

std::string b3sum_of(const std::string& data) {
  char path[] = "/tmp/vornel-b3-XXXXXX";
  // mkstemp fills in the X characters in place, so path holds the real name afterwards.
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  FILE* f = fdopen(fd, "wb");
  std::fwrite(data.data(), 1, data.size(), f);
  // Flushes the data and closes fd as well, so the command reads the complete file.
  std::fclose(f);
  std::string cmd = std::string("b3sum --no-names ") + path;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[128] = {0};
  std::string out;
  // If the command gives no output, out stays empty and the comparison fails.
  if (p && std::fgets(buf, sizeof buf, p)) out = buf;
  if (p) pclose(p);
  std::remove(path);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST(Blake3, KnownVector) {
  EXPECT_EQ(vornel::hash::blake3_hex("abc"),
            "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
  // The short forms are the first 4 bytes as hex and the first 8 as a big-endian number.
  EXPECT_EQ(vornel::hash::short_hash("abc"), "6437b3ac");
  EXPECT_EQ(vornel::hash::content_hash("abc"), 0x6437b3ac38465133ull);
}

TEST(Blake3, AgreesWithB3sum) {
  // The sizes lie around BLAKE3's 64-byte block and 1024-byte chunk.
  for (std::size_t n : {0u, 1u, 63u, 64u, 65u, 1024u, 1025u, 4096u, 1u << 20}) {
    std::string data(n, '\0');
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<char>((i * 31 + 7) % 251);
    EXPECT_EQ(vornel::hash::blake3_hex(data), b3sum_of(data)) << n << " bytes";
  }
}

TEST(Blake3, IncrementalEqualsOneShot) {
  std::string data(10000, 'x');
  vornel::hash::Hasher h;
  // 3333 is 52 * 64 + 5, so the hasher must carry a partial block into the next call.
  h.update(std::string_view(data).substr(0, 3333));
  h.update(std::string_view(data).substr(3333));
  EXPECT_EQ(h.finish_hex(), vornel::hash::blake3_hex(data));
}

}  // namespace
