/*
 * Runs the scalar, SSE2 and AVX2 import scanners and the dispatching entry point over the same
 * texts, and compares the offsets with fixed lists or with a plain memcmp loop. Inputs pass
 * through scan(), which calls the scanner with a sentinel-filled output array and checks the count
 * and the slots after it before the offsets are compared. The inputs go from hand-written texts
 * through every keyword position in short lengths to random text and shifted starts. The tests
 * share no mutable state, so their order is free.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "module_graph/module_graph.h"

namespace {

constexpr uint32_t kImpls[] = {IMPORT_SCAN_SCALAR, IMPORT_SCAN_SSE2, IMPORT_SCAN_AVX2};

// The byte-by-byte rule every implementation must reproduce.
std::vector<uint64_t> reference(const std::vector<uint8_t>& t, uint64_t cap) {
  std::vector<uint64_t> r;
  // The bound is a sum because size - 6 would wrap around for texts shorter than six bytes. With
  // cap 0 the loop never starts.
  for (uint64_t p = 0; p + 6 <= t.size() && r.size() < cap; ++p)
    if (std::memcmp(t.data() + p, "import", 6) == 0) r.push_back(p);
  return r;
}

// Scans an exactly sized heap copy, so that any read past the end is caught by
// the address sanitizer.
std::vector<uint64_t> scan(uint32_t impl, const std::vector<uint8_t>& t, uint64_t cap = 1024, bool dispatch = false) {
  auto* copy = new uint8_t[t.size() ? t.size() : 1];
  // data() of an empty vector may be null, which memcpy does not accept even for zero bytes.
  if (!t.empty()) std::memcpy(copy, t.data(), t.size());
  // One slot more than cap, so a scanner that stores before it checks the cap changes a sentinel
  // instead of foreign memory.
  std::vector<uint64_t> out(cap + 1, ~uint64_t{0});
  uint64_t n = dispatch ? find_import_offsets(copy, t.size(), out.data(), cap)
                        : find_import_offsets_with(impl, copy, t.size(), out.data(), cap);
  delete[] copy;
  // This check does not stop the function, so the min() below keeps the search's start inside out
  // even when n is too large.
  EXPECT_LE(n, cap);
  // Nothing written past the count: one look for the first slot that changed.
  auto past = std::find_if(out.begin() + static_cast<std::ptrdiff_t>(std::min(n, cap + 1)), out.end(),
                           [](uint64_t v) { return v != ~uint64_t{0}; });
  EXPECT_TRUE(past == out.end()) << "slot " << (past - out.begin()) << " written past the count " << n;
  out.resize(n);
  return out;
}

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::string impl_name(uint32_t impl) {
  // A value that is neither scalar nor SSE2 is labelled avx2, so a further entry in kImpls needs a
  // branch here.
  return impl == IMPORT_SCAN_SCALAR ? "scalar" : impl == IMPORT_SCAN_SSE2 ? "sse2" : "avx2";
}

TEST(ImportScan, KnownTexts) {
  struct Case {
    std::string text;
    uint64_t cap;
    std::vector<uint64_t> want;
  };
  // Matches are raw bytes, with no regard to word boundaries, comments or strings. The last text
  // has hits in a line comment (3), a string (11), a block comment (22) and a template (35).
  const Case cases[] = {
      {"import a from 'b';import c from 'd'", 1024, {0, 18}},
      {"", 1024, {}},
      {"impor", 1024, {}},
      {"import", 1024, {0}},
      {"imports", 1024, {0}},
      {"reimport", 1024, {2}},
      {"important", 1024, {0}},
      {"Import IMPORT iMport", 1024, {}},
      {"import import import import import", 2, {0, 7}},
      {"import import import import import", 0, {}},
      {"// import\n'import' /* import */ `${import}`", 1024, {3, 11, 22, 35}},
  };
  for (const auto& c : cases) {
    for (uint32_t impl : kImpls) EXPECT_EQ(scan(impl, bytes(c.text), c.cap), c.want) << impl_name(impl) << ": " << c.text;
    // The 0 is a filler: scan() ignores impl when dispatch is true.
    EXPECT_EQ(scan(0, bytes(c.text), c.cap, true), c.want) << "dispatch: " << c.text;
  }
}

TEST(ImportScan, KeywordAtEveryPositionAroundBlockBoundariesAndTheEnd) {
  // Lengths around one, two and three 32-byte blocks put the keyword in the
  // block stage, the tail stage, across their boundary and at the last byte.
  for (size_t len = 6; len <= 110; ++len) {
    for (size_t pos = 0; pos + 6 <= len; ++pos) {
      std::vector<uint8_t> t(len, 'i');  // first-byte matches everywhere
      std::memcpy(t.data() + pos, "import", 6);
      for (uint32_t impl : kImpls)
        ASSERT_EQ(scan(impl, t), reference(t, 1024)) << impl_name(impl) << " len " << len << " pos " << pos;
    }
    // A keyword cut off by the end of the text is no occurrence.
    std::vector<uint8_t> cut(len, 'x');
    // Only five letters fit, so completing the match would take a read beyond the exactly sized
    // copy.
    std::memcpy(cut.data() + len - 5, "impor", 5);
    for (uint32_t impl : kImpls) EXPECT_TRUE(scan(impl, cut).empty()) << impl_name(impl) << " len " << len;
  }
}

TEST(ImportScan, VectorPathsAgreeWithScalarOnRandomText) {
  // The fixed seed makes a reported round number reproducible.
  std::mt19937_64 rng(20261215);
  const char alphabet[] = "importIMPORT x\n";
  for (int round = 0; round < 3000; ++round) {
    size_t len = rng() % (round < 2500 ? 200 : 5000);
    std::vector<uint8_t> t(len);
    bool raw = round % 3 == 0;
    for (auto& b : t) b = raw ? static_cast<uint8_t>(rng()) : alphabet[rng() % (sizeof alphabet - 1)];
    // Plants up to five keywords. rng() % (len - 5) gives 0 to len - 6, so a text of six bytes has
    // the one place 0. A later keyword may overwrite part of an earlier one, which is why the
    // expected list comes from reference().
    for (int k = rng() % 6; k > 0 && len >= 6; --k) std::memcpy(t.data() + rng() % (len - 5), "import", 6);
    // Every seventh round has a cap of 0 to 3, so stopping early is tested too.
    uint64_t cap = round % 7 == 0 ? rng() % 4 : 1024;
    auto want = reference(t, cap);
    for (uint32_t impl : kImpls) ASSERT_EQ(scan(impl, t, cap), want) << impl_name(impl) << " round " << round;
    ASSERT_EQ(scan(0, t, cap, true), want) << "dispatch round " << round;
  }
}

TEST(ImportScan, UnalignedTextsInsideLargerBuffers) {
  std::string s = std::string(70, 'y') + "import" + std::string(3, 'z') + "import";
  std::vector<uint8_t> big(s.begin(), s.end());
  // The keywords sit at 70 and 79 of 85 bytes, and dropping the front shifts both: with off 39
  // they are at 31 and 40. The second one ends the text each time.
  for (size_t off = 0; off < 40; ++off) {
    std::vector<uint8_t> part(big.begin() + off, big.end());
    for (uint32_t impl : kImpls) EXPECT_EQ(scan(impl, part), (std::vector<uint64_t>{70 - off, 79 - off}));
  }
}

TEST(ImportScan, SupportReport) {
  EXPECT_EQ(import_scan_supported(IMPORT_SCAN_SCALAR), 1);
  // AVX2 is not asserted, since its answer depends on the CPU.
  EXPECT_EQ(import_scan_supported(IMPORT_SCAN_SSE2), 1);
  EXPECT_EQ(import_scan_supported(99), 0);
}

}  // namespace
