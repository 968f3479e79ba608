/*
 * Searches a page's HTML text for accessibility faults and turns the findings into console text
 * and a status. Control runs from check_accessibility, which loads index.html from the output
 * directory, through lint_a11y, which builds the list of violations, to format_a11y_violations,
 * which renders that list. Findings reach the caller's string before the status is decided, so a
 * failing step still has its details to show. No state is kept between calls.
 */
#include "reports/a11y.hpp"

#include <array>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

namespace vornel::reports {

namespace {

constexpr std::string_view kA11y = "divuduvevi_rovu::a11y";
constexpr auto npos = std::string_view::npos;

bool has(std::string_view s, std::string_view needle) { return s.find(needle) != npos; }

// An empty string counts as all white space, which is how `<button></button>` comes to be
// reported. The loop ends because next_code_point moves `pos` forward.
bool all_white_space(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (!text::is_white_space(text::next_code_point(s, pos))) return false;
  }
  return true;
}

// Calls `visit(start, tag)` for every tag opened by `opening`, in document
// order; stops at an opening without a closing ">".
template <class Visit>
void each_tag(std::string_view html, std::string_view opening, Visit visit) {
  // For `<img src="a">` starting at offset 10, `end` is 22, so `visit` gets 22 - 10 + 1 = 13
  // characters, ">" included, and the search resumes at 23.
  std::size_t from = 0;
  for (;;) {
    std::size_t start = html.find(opening, from);
    if (start == npos) return;
    std::size_t end = html.find('>', start);
    if (end == npos) return;
    visit(start, html.substr(start, end - start + 1));
    from = end + 1;
  }
}

void add(std::vector<A11yViolation>& out, std::string_view rule, std::string_view location, std::string_view message,
         A11ySeverity severity) {
  out.push_back({std::string(rule), std::string(location), std::string(message), severity});
}

}  // namespace

std::vector<A11yViolation> lint_a11y(std::string_view html, const A11yConfig& config) {
  std::vector<A11yViolation> out;
  // A disabled lint returns here, before the log lines at the end.
  if (!config.enabled) return out;

  if (config.check_alt) {
    each_tag(html, "<img", [&](std::size_t, std::string_view tag) {
      // The leading space keeps `data-alt=` from counting as `alt=`. The second form accepts an
      // attribute written without a value. An empty `alt=""` passes, since the value is not looked
      // at.
      if (!has(tag, " alt=") && !has(tag, " alt "))
        add(out, "img-alt", tag, "Image element missing alt attribute", A11ySeverity::Error);
    });
  }

  if (config.check_aria) {
    each_tag(html, "<button", [&](std::size_t start, std::string_view tag) {
      if (has(tag, "aria-label=") || has(tag, "aria-labelledby=") || has(tag, "title=")) return;
      // In `<button> </button>` at offset 0 the tag has 8 characters, so the content starts at 8
      // and the closing tag at 9. The single space between them is white space and the button is
      // reported. Child markup such as an icon element counts as content. A button that is not
      // closed is passed over.
      std::size_t close = html.find("</button>", start);
      if (close == npos) return;
      std::size_t content = start + tag.size();
      // A closing tag inside the opening one (malformed markup) leaves no content.
      std::string_view inner = close > content ? html.substr(content, close - content) : std::string_view();
      if (!all_white_space(inner)) return;
      add(out, "button-aria-label", tag, "Interactive button missing aria-label and text content", A11ySeverity::Error);
    });
  }

  if (config.check_contrast) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 4> light = {{
        {"color: #ccc", "Very light text color may have insufficient contrast"},
        {"color: #ddd", "Very light text color may have insufficient contrast"},
        {"color: #eee", "Very light text color may have insufficient contrast"},
        {"color: #999", "Medium gray text may have insufficient contrast"},
    }};
    // Each declaration is looked up once in the whole page, so a colour used many times gives one
    // finding, located by the declaration text and not by a tag.
    for (const auto& [decl, message] : light)
      if (has(html, decl)) add(out, "color-contrast", decl, message, A11ySeverity::Warning);
  }

  // This check and the two after it depend on no switch of their own. The first "<html" is
  // examined, and a page without one gets no html-lang finding.
  if (std::size_t start = html.find("<html"); start != npos) {
    if (std::size_t end = html.find('>', start); end != npos) {
      std::string_view tag = html.substr(start, end - start + 1);
      if (!has(tag, " lang=")) add(out, "html-lang", tag, "HTML element missing lang attribute", A11ySeverity::Error);
    }
  }

  if (!has(html, "<title>") && !has(html, "<title "))
    add(out, "document-title", "<head>", "Document missing <title> element", A11ySeverity::Error);

  // An `id` is enough to pass, because a label elsewhere may refer to it; no such label is looked
  // for.
  each_tag(html, "<input", [&](std::size_t, std::string_view tag) {
    if (has(tag, "type=\"hidden\"") || has(tag, "type='hidden'") || has(tag, "aria-label=") ||
        has(tag, "aria-labelledby=") || has(tag, "id="))
      return;
    add(out, "form-label", tag, "Form input missing label or aria-label", A11ySeverity::Warning);
  });

  std::size_t errors = 0;
  for (const auto& v : out)
    if (v.severity == A11ySeverity::Error) ++errors;
  if (!out.empty()) log::warn(kA11y, "a11y lint: {} error(s), {} warning(s)", errors, out.size() - errors);
  else log::info(kA11y, "a11y lint: no violations found");
  return out;
}

std::string format_a11y_violations(const std::vector<A11yViolation>& violations) {
  std::string out;
  for (const auto& v : violations) {
    bool error = v.severity == A11ySeverity::Error;
    out += fmt::format("  {}{} {} \x1b[0m \x1b[90m{}\x1b[0m\n    {}\n", error ? "\x1b[31m" : "\x1b[33m",
                       error ? "✗" : "⚠", v.rule, v.location, v.message);
  }
  return out;
}

Status check_accessibility(const A11yConfig& config, const std::filesystem::path& out_dir, std::string& out) {
  const std::filesystem::path page = out_dir / "index.html";
  std::error_code ec;
  if (!std::filesystem::exists(page, ec)) return {};
  VORNEL_TRY(html, fs::read_file(page));
  // The text has to be valid UTF-8 before linting, which decodes button content by code points.
  if (!text::valid_utf8(html)) return failf("Failed to read {}: stream did not contain valid UTF-8", page.string());
  auto violations = lint_a11y(html, config);
  if (violations.empty()) {
    out += "  \x1b[32m✓ a11y\x1b[0m no violations found\n";
    return {};
  }
  out += format_a11y_violations(violations);
  std::size_t errors = 0;
  for (const auto& v : violations)
    if (v.severity == A11ySeverity::Error) ++errors;
  if (config.fail_on_error && errors > 0) return failf("a11y linting failed with {} error(s)", errors);
  return {};
}

}  // namespace vornel::reports
