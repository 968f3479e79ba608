// The accessibility lint: each rule's passing and failing tags, rule order,
// and the build step's output and outcome.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "reports/a11y.hpp"

namespace vornel::reports {
namespace {

namespace stdfs = std::filesystem;

// Feeds small HTML strings to the lint and compares the findings, then runs the same lint as a
// build step on a page written to a temporary directory. on() switches on the lint and the
// contrast rule, and page() wraps a body fragment in a document with a language and a title, so
// those two rules stay quiet. The table test joins rule and location into one string, which checks
// both the findings and their order. The step test reuses one output string and clears it between
// runs, so each expectation sees the text of its own run.
A11yConfig on() {
  A11yConfig c;
  c.enabled = true;
  c.check_contrast = true;
  return c;
}

// Page parts that pass every rule but the one under test.
std::string page(std::string_view body) {
  return "<html lang='en'><head><title>T</title></head><body>" + std::string(body) + "</body></html>";
}

TEST(A11yLint, CleanPageAndDisabledLint) {
  // An empty alt counts as present, and the button passes through its text.
  std::string clean = page("<img src='a.png' alt=''><button>Save</button>");
  EXPECT_TRUE(lint_a11y(clean, on()).empty());
  // A default configuration has the lint off: these two tags give findings once it is on.
  EXPECT_TRUE(lint_a11y("<img><input>", A11yConfig{}).empty());
}

// Tags are matched by their exact text, so the upper-case IMG and the unquoted type=hidden are not
// recognised. Findings come grouped by rule, not by place in the page: in the "rule order" row the
// second img is listed before the html tag that opens the document. A colour used twice is
// reported once.
TEST(A11yLint, EachRule) {
  struct Case {
    std::string name;
    std::string html;
    std::vector<std::string> findings;  // "rule|location"
  } cases[] = {
      {"img without alt", page("<img src='a.png'>"), {"img-alt|<img src='a.png'>"}},
      {"img alt first", page("<img alt='' src='a.png'>"), {}},
      {"img bare alt at the end", page("<img src='a.png' alt>"), {"img-alt|<img src='a.png' alt>"}},
      {"upper-case IMG is not an image", page("<IMG src='a.png'>"), {}},
      {"html without attributes", "<html><title>T</title></html>", {"html-lang|<html>"}},
      {"no html element", "<title>T</title>", {}},
      {"no title, no head", "<html lang='en'><body></body></html>", {"document-title|<head>"}},
      {"button with a space", page("<button> </button>"), {"button-aria-label|<button>"}},
      {"button with an icon", page("<button><svg></svg></button>"), {}},
      {"empty button with a title", page("<button title='Close'></button>"), {}},
      {"button never closed", page("<button>"), {}},
      {"button closed inside its tag", "<button </button>" + page(""), {"button-aria-label|<button </button>"}},
      {"input with a name", page("<input name='q'>"), {"form-label|<input name='q'>"}},
      {"input with an id", page("<input id='q'><input data-id='q'><input type='hidden'>"), {}},
      {"hidden without quotes", page("<input type=hidden>"), {"form-label|<input type=hidden>"}},
      {"light colour twice", page("<p style='color: #999'>a</p><p style='color: #999'>b</p>"),
       {"color-contrast|color: #999"}},
      {"light colour inside longer text", page("<p style='background-color: #cccccc'>a</p>"),
       {"color-contrast|color: #ccc"}},
      {"rule order", "<html><img><input><img src=x>",
       {"img-alt|<img>", "img-alt|<img src=x>", "html-lang|<html>", "document-title|<head>", "form-label|<input>"}},
      {"opening without an end", page("") + "<img src='a", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& v : lint_a11y(c.html, on())) got.push_back(v.rule + "|" + v.location);
    EXPECT_EQ(got, c.findings) << c.name;
  }
  // The colour that gives a finding in the table gives none here, so the contrast rule has a
  // switch of its own.
  A11yConfig no_contrast = on();
  no_contrast.check_contrast = false;
  EXPECT_TRUE(lint_a11y(page("<p style='color: #999'>a</p>"), no_contrast).empty());
}

TEST(A11yLint, FormatAndStep) {
  // The unquoted lang is accepted, which leaves one error (img) and one warning (input).
  auto violations = lint_a11y("<html lang=en><title>T</title><img><input>", on());
  ASSERT_EQ(violations.size(), 2u);
  EXPECT_EQ(format_a11y_violations(violations),
            "  \x1b[31m✗ img-alt \x1b[0m \x1b[90m<img>\x1b[0m\n    Image element missing alt attribute\n"
            "  \x1b[33m⚠ form-label \x1b[0m \x1b[90m<input>\x1b[0m\n    Form input missing label or aria-label\n");

  stdfs::path dir = stdfs::temp_directory_path() / ("vornel-a11y-" + std::to_string(::getpid()));
  stdfs::create_directories(dir);
  // The unnamed stream is destroyed at the end of its statement, so the page is flushed to disk
  // before the step reads it.
  auto run = [&](std::string_view html, const A11yConfig& c, std::string& out) {
    std::ofstream(dir / "index.html", std::ios::binary) << html;
    return check_accessibility(c, dir, out);
  };
  std::string out;
  auto two_errors = run("<html lang=en><title>T</title><img><img><input>", on(), out);
  ASSERT_FALSE(two_errors);
  // Two img errors and one input warning: the count is 2, not 3, yet the warning is still printed.
  EXPECT_EQ(two_errors.error().message(), "a11y linting failed with 2 error(s)");
  EXPECT_NE(out.find("form-label"), std::string::npos);

  A11yConfig lenient = on();
  // With fail_on_error off the findings are still printed, but the step succeeds.
  lenient.fail_on_error = false;
  out.clear();
  EXPECT_TRUE(run("<img>", lenient, out));
  EXPECT_NE(out.find("img-alt"), std::string::npos);

  out.clear();
  EXPECT_TRUE(run("<html lang=en><title>T</title><input>", on(), out)) << "warnings alone pass";
  out.clear();
  EXPECT_TRUE(run("<html lang=en><title>T</title>", on(), out));
  EXPECT_EQ(out, "  \x1b[32m✓ a11y\x1b[0m no violations found\n");

  out.clear();
  // The byte 0xff never occurs in UTF-8. The page has a language and a title, so its encoding
  // alone makes the step fail.
  EXPECT_FALSE(run("<html lang=en><title>\xff</title>", on(), out)) << "a page that is not UTF-8";

  stdfs::remove(dir / "index.html");
  out.clear();
  // Without an index.html the step succeeds and prints nothing, not even the line for a clean
  // page.
  EXPECT_TRUE(check_accessibility(on(), dir, out));
  EXPECT_EQ(out, "");
  stdfs::remove_all(dir);
}

}  // namespace
}  // namespace vornel::reports
