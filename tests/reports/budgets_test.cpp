// Size budgets: the limits, the size texts and the annotation lines.
#include <gtest/gtest.h>

#include "reports/budgets.hpp"

namespace vornel::reports {
namespace {

// Checks the budget code from the bottom up: how a byte count is written, which limits a list of
// chunks breaks, and what the build step prints and returns for them. The unit is picked before
// rounding, so 1048575 bytes, one short of a megabyte, read 1024.0KB.
TEST(Budgets, ByteSizes) {
  struct Case {
    std::uint64_t bytes;
    std::string text;
  } cases[] = {{0, "0B"},           {1023, "1023B"},          {1024, "1.0KB"},
               {1536, "1.5KB"},     {1048575, "1024.0KB"},    {1048576, "1.0MB"}};
  for (const auto& c : cases) EXPECT_EQ(format_byte_size(c.bytes), c.text) << c.bytes;
}

TEST(Budgets, LimitsAreStrictAndReportedInOrder) {
  std::vector<ChunkSize> sizes = {{"main", 600}, {"vendor", 900}, {"main-legacy", 100}};
  // Budgets are off by default, so even a limit of one byte reports nothing.
  BudgetConfig off;
  off.max_bundle_size = 1;
  EXPECT_TRUE(check_budgets(off, sizes).empty());

  // A limit left at zero means no limit, or each of the three chunks would break it.
  BudgetConfig zero;
  zero.enabled = true;
  EXPECT_TRUE(check_budgets(zero, sizes).empty());

  // Every limit sits exactly on its value: 600 + 900 + 100 = 1600 in total, 900 for the largest
  // chunk, three chunks, and 600 + 100 = 700 for the entry.
  BudgetConfig equal = zero;
  equal.max_bundle_size = 1600;
  equal.max_chunk_size = 900;
  equal.max_chunk_count = 3;
  equal.entry_budgets = {{"main", 700}};
  EXPECT_TRUE(check_budgets(equal, sizes).empty());

  // Five violations follow: the total, the chunks main and vendor, the count and the entry.
  // main-legacy stays below 500.
  BudgetConfig over = zero;
  over.max_bundle_size = 1599;
  over.max_chunk_size = 500;
  over.max_chunk_count = 2;
  over.entry_budgets = {{"main", 699}};
  auto v = check_budgets(over, sizes);
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[0].label, "total bundle size");
  // Both numbers round to the same text: 1600 / 1024 is 1.5625 and 1599 / 1024 is about 1.5615.
  EXPECT_EQ(v[0].message, "Total bundle size 1.6KB exceeds budget of 1.6KB");
  EXPECT_EQ(v[1].message, "Chunk 'main' size 600B exceeds per-chunk budget of 500B");
  EXPECT_EQ(v[2].message, "Chunk 'vendor' size 900B exceeds per-chunk budget of 500B");
  EXPECT_EQ(v[3].message, "Chunk count 3 exceeds budget of 2");
  EXPECT_EQ(v[3].actual, 3u);
  // main and main-legacy both count for the entry named main.
  EXPECT_EQ(v[4].label, "entry 'main'");
  EXPECT_EQ(v[4].actual, 700u);
}

TEST(Budgets, StepPrintsAnnotationsOnlyUnderActions) {
  BudgetConfig c;
  c.enabled = true;
  c.max_chunk_count = 10;
  std::vector<ChunkSize> sizes(12, ChunkSize{"c", 1});
  // An unset variable and an empty one are different cases: its presence turns the annotations on,
  // whatever its value.
  for (std::optional<std::string_view> gh : {std::optional<std::string_view>(), std::optional<std::string_view>("")}) {
    std::string out;
    auto status = enforce_budgets(c, sizes, gh, out);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "Budget check failed with 1 violation(s)");
    const std::string red = "  \x1b[31m✗ budget\x1b[0m Chunk count 12 exceeds budget of 10\n";
    if (gh) {
      EXPECT_EQ(out,
                "::error file=vornel.config.ts::Budget violation: Chunk count 12 exceeds budget of 10 (actual: 12B, "
                "limit: 10B)\n" + red);
    } else {
      EXPECT_EQ(out, red);
    }
  }
  std::string ok;
  // With the count limit back at zero nothing is violated, and no annotation appears although the
  // variable is set.
  c.max_chunk_count = 0;
  EXPECT_TRUE(enforce_budgets(c, sizes, "true", ok));
  EXPECT_EQ(ok, "  \x1b[32m✓ budgets\x1b[0m all within limits\n");
}

TEST(Budgets, AnnotationDataCannotStartANewCommand) {
  // A chunk name from the project may hold a line break or a percent sign.
  std::vector<BudgetViolation> v = {{"chunk", "Chunk 'a%\r\n::error::x' too big", 2, 1}};
  // The percent sign has to be escaped before the line breaks; in the other order the new %0D
  // would turn into %250D.
  EXPECT_EQ(budget_annotations(v),
            "::error file=vornel.config.ts::Budget violation: Chunk 'a%25%0D%0A::error::x' too big (actual: 2B, limit: "
            "1B)\n");
}

}  // namespace
}  // namespace vornel::reports
