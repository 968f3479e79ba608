/*
 * Drives a progress bar that writes through a callback into a string, so its drawing can be
 * checked without a terminal, once hidden and once visible.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/progress.hpp"

namespace {

TEST(ProgressBar, InvisibleBarWritesNothing) {
  std::string out;
  vornel::ProgressBar bar(4, [&](std::string_view s) { out += s; }, false);
  bar.set_message("Building modules");
  bar.inc();
  bar.finish_and_clear();
  EXPECT_TRUE(out.empty());
  // The count advances even when nothing is drawn.
  EXPECT_EQ(bar.position(), 1u);
}

TEST(ProgressBar, RendersLayoutAndClamps) {
  std::string out;
  vornel::ProgressBar bar(4, [&](std::string_view s) { out += s; }, true);
  bar.set_message("Emitting output");
  bar.inc(3);
  std::string line = bar.render();
  EXPECT_NE(line.find(" Emitting output ["), std::string::npos);
  EXPECT_NE(line.find("] 3/4"), std::string::npos);
  // 3/4 of 30 cells are filled (22), the rest empty.
  std::size_t filled = 0, empty = 0;
  // Stepping one byte lands inside the multi-byte block character, which cannot match there.
  for (std::size_t p = line.find("█"); p != std::string::npos; p = line.find("█", p + 1)) ++filled;
  for (std::size_t p = line.find("░"); p != std::string::npos; p = line.find("░", p + 1)) ++empty;
  // 30 * 3 / 4 is 22.5, rounded down.
  EXPECT_EQ(filled, 22u);
  EXPECT_EQ(empty, 8u);
  // 3 + 10 passes the total, so the position stops at 4.
  bar.inc(10);
  EXPECT_EQ(bar.position(), 4u);
  EXPECT_NE(out.find("\r\x1b[2K"), std::string::npos);
  bar.finish_and_clear();
  EXPECT_TRUE(out.ends_with("\r\x1b[2K"));
  std::size_t before = out.size();
  bar.inc();
  EXPECT_EQ(out.size(), before) << "nothing is drawn after the bar is cleared";
}

}  // namespace
