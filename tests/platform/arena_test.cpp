#include "platform/arena.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/deep_stack.hpp"

using vornel::Arena;

namespace {

// Fills `n` bytes from `arena` with `byte`, in pieces of assorted sizes and alignments.
std::vector<std::pair<unsigned char*, std::size_t>> fill(Arena& arena, std::size_t n, unsigned char byte) {
  std::vector<std::pair<unsigned char*, std::size_t>> pieces;
  static constexpr std::size_t kSizes[] = {1, 7, 16, 80, 333, 4096, 70000};
  static constexpr std::size_t kAligns[] = {1, 8, 16, 64};
  for (std::size_t done = 0, i = 0; done < n; ++i) {
    std::size_t size = kSizes[i % std::size(kSizes)], align = kAligns[i % std::size(kAligns)];
    auto* p = static_cast<unsigned char*>(arena.allocate(size, align));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % align, 0u);
    std::memset(p, byte, size);
    pieces.emplace_back(p, size);
    done += size;
  }
  return pieces;
}

bool intact(const std::vector<std::pair<unsigned char*, std::size_t>>& pieces, unsigned char byte) {
  for (auto [p, size] : pieces)
    for (std::size_t i = 0; i < size; ++i)
      if (p[i] != byte) return false;
  return true;
}

}  // namespace

// Blocks of ended arenas are reused by later ones: a live arena's objects must never be among them.
TEST(Arena, LiveObjectsSurviveOtherArenasComingAndGoing) {
  Arena live(4096);
  auto kept = fill(live, 3 << 20, 0xA5);
  for (int round = 0; round < 6; ++round) {
    Arena a(round % 2 ? 1 << 20 : 64);
    Arena b(8192);
    auto pa = fill(a, (1u << 20) * (round + 1), 0x11);
    auto pb = fill(b, 100000, 0x22);
    EXPECT_TRUE(intact(pa, 0x11));
    EXPECT_TRUE(intact(pb, 0x22));
  }
  EXPECT_TRUE(intact(kept, 0xA5));
}

TEST(Arena, OversizedRequestsMovesAndReset) {
  Arena a(64);
  auto* big = static_cast<char*>(a.allocate(5 << 20, 64));  // far larger than any block asked for yet
  std::memset(big, 1, 5 << 20);
  EXPECT_GE(a.bytes_used(), std::size_t(5) << 20);
  EXPECT_GE(a.bytes_reserved(), a.bytes_used());

  Arena b(std::move(a));
  EXPECT_EQ(a.bytes_reserved(), 0u);
  EXPECT_EQ(a.bytes_used(), 0u);
  EXPECT_EQ(big[(5 << 20) - 1], 1);
  a = Arena(128);  // the moved-from arena is usable again
  *static_cast<char*>(a.allocate(1, 1)) = 2;

  b.reset();
  EXPECT_EQ(b.bytes_used(), 0u);
  auto again = fill(b, 1 << 20, 0x33);
  EXPECT_TRUE(intact(again, 0x33));
}

// Work run on a deep-stack thread borrows the caller's blocks; an arena made there and moved out,
// or one made outside and ended there, stays sound.
TEST(Arena, ArenasCrossTheDeepStackThread) {
  Arena outside(4096);
  auto before = fill(outside, 1 << 20, 0x44);
  Arena made_inside;
  std::vector<std::pair<unsigned char*, std::size_t>> inside;
  vornel::run_with_stack(std::size_t(64) << 20, [&] {
    Arena tmp(1 << 16);
    inside = fill(tmp, 2 << 20, 0x55);
    made_inside = std::move(tmp);
    Arena ended(std::move(outside));
    EXPECT_TRUE(intact(before, 0x44));
  });
  Arena next(1 << 16);
  auto after = fill(next, 2 << 20, 0x66);
  EXPECT_TRUE(intact(inside, 0x55));
  EXPECT_TRUE(intact(after, 0x66));

  // Arenas of other threads take nothing from this one's.
  std::thread other([] {
    Arena o(1 << 20);
    auto p = fill(o, 4 << 20, 0x77);
    EXPECT_TRUE(intact(p, 0x77));
  });
  other.join();
  EXPECT_TRUE(intact(inside, 0x55));
}
