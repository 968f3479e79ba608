/*
 * Builds the HTML report page in memory from the finished results of the test files and returns it
 * as one string; writing it anywhere is left to the caller. A single pass over the files sums
 * their counters and collects the table rows, and the page is then put together around them, since
 * the heading and the summary need the totals first. Test names, file names and error texts pass
 * through the escaping helper on their way into a row, so the collected rows are finished markup.
 */
#include "test_runner/test_report.hpp"

#include <fmt/format.h>

namespace vornel::test_runner {

namespace {

// Test names, file names and error texts come from the project: every
// character with a meaning in HTML is escaped.
std::string escape_html(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // One pass over the input keeps entities whole: "a<b" becomes "a&lt;b", and the new ampersand
    // is not escaped again.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Decimal text of a 128-bit count, built from the last digit forwards: 125 gives "5", "25", "125".
// Zero is answered first because the loop would leave the text empty.
std::string u128_text(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v > 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return s;
}

}  // namespace

std::string render_test_report_html(std::span<const ReportedFile> files) {
  std::size_t passed = 0, failed = 0, skipped = 0;
  std::string rows;
  for (const ReportedFile& f : files) {
    // The totals come from each report's own counters, not from counting the rows below, so the
    // two must agree.
    passed += f.report.passed;
    failed += f.report.failed;
    skipped += f.report.skipped;
    for (const TestResult& r : f.report.results) {
      const char* colour = r.status == TestStatus::Passed ? "#4caf50" : r.status == TestStatus::Failed ? "#f44336" : "#9e9e9e";
      const char* icon = r.status == TestStatus::Passed ? "✓" : r.status == TestStatus::Failed ? "✗" : "○";
      std::string error;
      if (r.error) {
        error = fmt::format("<div style='color:#f44336;padding-left:2rem;font-size:0.85rem;'>{}</div>",
                            escape_html(*r.error));
      }
      rows += fmt::format(
          "<tr><td style='color:{}'>{} {}</td><td style='color:#888'>{}</td><td style='color:#888'>{}ms</td></tr>{}",
          colour, icon, escape_html(r.name), escape_html(f.file), u128_text(r.duration_ms), error);
    }
  }
  // Only failures decide the heading: with no files, or with skipped tests alone, it reads PASSED.
  const char* heading_colour = failed > 0 ? "#f44336" : "#4caf50";
  const char* heading = failed > 0 ? "FAILED" : "PASSED";
  std::string page;
  page += "<!DOCTYPE html>\n";
  page += "<html lang=\"en\">\n";
  page += "<head><meta charset=\"UTF-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n";
  page += "<title>Vornel Test Results</title>\n";
  page += "<style>\n";
  // The style rules are appended as plain text because fmt::format would take their braces for
  // replacement fields.
  page +=
      "  body { font-family: ui-monospace, SFMono-Regular, Menlo, Consolas, monospace; background: #1a1a1a; color: "
      "#e0e0e0; padding: 2rem; }\n";
  page += "  .header { display: flex; align-items: center; gap: 1rem; margin-bottom: 2rem; }\n";
  page += "  .status { font-size: 1.5rem; font-weight: 600; }\n";
  page += "  .summary { display: flex; gap: 2rem; margin-bottom: 2rem; }\n";
  page += "  .summary-item { padding: 0.5rem 1rem; border-radius: 4px; }\n";
  page += "  table { border-collapse: collapse; width: 100%; }\n";
  page += "  th, td { border: 1px solid #333; padding: 0.5rem; text-align: left; }\n";
  page += "  th { background: #333; }\n";
  page += "</style></head>\n";
  page += "<body>\n";
  page += "  <div class=\"header\">\n";
  page += fmt::format("    <span class=\"status\" style=\"color:{}\">{} </span>\n", heading_colour, heading);
  page += "  </div>\n";
  page += "  <div class=\"summary\">\n";
  page += fmt::format("    <span class=\"summary-item\" style=\"background:#1b3a1b;color:#4caf50;\">{} passed</span>\n", passed);
  page += fmt::format("    <span class=\"summary-item\" style=\"background:#3a1b1b;color:#f44336;\">{} failed</span>\n", failed);
  page += fmt::format("    <span class=\"summary-item\" style=\"background:#333;color:#9e9e9e;\">{} skipped</span>\n", skipped);
  page += "  </div>\n";
  page += "  <table><tr><th>Test</th><th>File</th><th>Duration</th></tr>\n";
  // Already escaped above; escaping here would show the tags as text.
  page += "  " + rows + "\n";
  page += "  </table>\n";
  page += "</body></html>";
  return page;
}

}  // namespace vornel::test_runner
