/*
 * Pins the exact text that format_error_report() makes from an error and its causes. The layout
 * depends on their number: no block for none, a plain indent for one, indices for several. The
 * tests build the chain with context() or caused_by() and compare the spacing literally.
 */
#include "platform/error_report.hpp"

#include <gtest/gtest.h>

namespace vornel {
namespace {

TEST(ErrorReport, WithoutCauses) {
  EXPECT_EQ(format_error_report(Error("Build failed")), "Error: Build failed\n");
}

TEST(ErrorReport, SingleCauseIsIndentedWithoutIndex) {
  // context() puts its message on top and turns the earlier one into the cause.
  Error e = Error("No such file or directory (os error 2)").context("Failed to read file: a.ts");
  EXPECT_EQ(format_error_report(e),
            "Error: Failed to read file: a.ts\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

TEST(ErrorReport, SeveralCausesAreNumbered) {
  Error e("top");
  e.caused_by("first").caused_by("second");
  EXPECT_EQ(format_error_report(e), "Error: top\n\nCaused by:\n    0: first\n    1: second\n");
}

TEST(ErrorReport, ElevenCausesAlignTwoDigitIndices) {
  Error e("top");
  // Indices run from 0 to 10 and are right-aligned in five columns: four spaces before 9, three
  // before 10.
  for (int i = 0; i < 11; ++i) e.caused_by("c" + std::to_string(i));
  std::string r = format_error_report(e);
  EXPECT_NE(r.find("\n    0: c0\n"), std::string::npos);
  EXPECT_NE(r.find("\n    9: c9\n"), std::string::npos);
  EXPECT_NE(r.find("\n   10: c10\n"), std::string::npos);
  EXPECT_TRUE(r.ends_with("c10\n"));
}

TEST(ErrorReport, MultiLineCausesKeepTheirIndent) {
  Error single("top");
  single.caused_by("line one\nline two");
  EXPECT_EQ(format_error_report(single), "Error: top\n\nCaused by:\n    line one\n    line two\n");

  Error numbered("top");
  // A continuation line is indented by seven columns, the width of the index prefix, so b stands
  // under a.
  numbered.caused_by("a\nb").caused_by("c");
  EXPECT_EQ(format_error_report(numbered), "Error: top\n\nCaused by:\n    0: a\n       b\n    1: c\n");
}

}  // namespace
}  // namespace vornel
