#pragma once
// The test report page: one self-contained HTML document (no scripts, no
// external resources) with a PASSED/FAILED heading, the three counts and one
// table row per test.
#include <span>
#include <string>

#include "test_runner/test_runner.hpp"

namespace vornel::test_runner {

struct ReportedFile {
  std::string file;  // display path
  TestFileReport report;
};

std::string render_test_report_html(std::span<const ReportedFile> files);

}  // namespace vornel::test_runner
