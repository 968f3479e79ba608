/*
 * Reads a project's browser queries, reduces them to one minimum version per browser, and reprints
 * stylesheets for the result. project_query_lines finds the queries and targets_from_queries
 * interprets them line by line, so the order of lines can matter. The two public readers differ
 * only for a project without queries: one yields the default set, the other nothing. The
 * stylesheet functions hand back their input when parsing or printing fails.
 */
#include "transform/browserslist.hpp"

#include <filesystem>

#include "json/json.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"

namespace vornel::transform {
namespace {

// A missing path, a directory and a failed read all give nothing, so callers move on to their next
// source. The error_code overload keeps the file check from throwing.
std::optional<std::string> read_if_file(const std::filesystem::path& p) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
  auto r = vornel::fs::read_file(p);
  if (!r) return std::nullopt;
  return std::move(*r);
}

bool starts_with_lower(const std::string& lower, std::string_view prefix) { return lower.starts_with(prefix); }

// The number after the browser name: the first ASCII digit, then the longest run
// of digits and full stops; only a run of digits alone reads.
std::optional<std::uint32_t> version_after(std::string_view text) {
  // "chrome >= 90" reads as 90. "safari 15.4" gives nothing because of the full stop, and the
  // caller then leaves that browser's slot as it was.
  std::size_t d = 0;
  while (d < text.size() && !(text[d] >= '0' && text[d] <= '9')) ++d;
  if (d == text.size()) return std::nullopt;
  std::size_t e = d;
  while (e < text.size() && ((text[e] >= '0' && text[e] <= '9') || text[e] == '.')) ++e;
  std::string_view run = text.substr(d, e - d);
  std::uint64_t v = 0;
  for (char c : run) {
    if (c == '.') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps v far below the 64-bit limit, however long the run is.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

css::BrowserVersion major(std::uint32_t v) { return css::BrowserVersion{static_cast<std::uint16_t>(v & 0xFFFF), 0, 0}; }

}  // namespace

std::vector<std::string> browserslist_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // start may equal the size when the text ends in a line break; that last line is empty and
  // dropped, and the break below ends the loop.
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim_white_space(line);
    // A "#" counts only at the start of a line; after a query it stays part of the text.
    if (!line.empty() && line[0] != '#') out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

css::BrowserTargets targets_from_queries(const std::vector<std::string>& lines) {
  css::BrowserTargets t;
  for (const std::string& raw : lines) {
    const std::string line(text::trim_white_space(raw));
    const std::string lower = text::to_lower(line);
    // The number in the query is not read. Only empty slots are filled, so a version set by an
    // earlier line stays.
    if (line.starts_with("last")) {
      if (!t.chrome) t.chrome = major(100);
      if (!t.firefox) t.firefox = major(100);
      if (!t.safari) t.safari = major(15);
      if (!t.edge) t.edge = major(100);
    }
    struct Named {
      std::string_view name;
      std::optional<css::BrowserVersion>* slot;
    };
    // The slots point into t, so a match writes straight to the result.
    const Named names[] = {{"chrome", &t.chrome}, {"firefox", &t.firefox}, {"safari", &t.safari},
                           {"edge", &t.edge},     {"opera", &t.opera},     {"android", &t.android},
                           {"samsung", &t.samsung}};
    for (const Named& n : names) {
      if (!starts_with_lower(lower, n.name)) continue;
      // A named version overwrites what earlier lines set, so "last 2 versions" and "chrome 80"
      // give chrome 80 in either order.
      if (auto v = version_after(std::string_view(line).substr(n.name.size()))) *n.slot = major(*v);
    }
    // The percentage is not read either, and edge is left alone. "> 1%" followed by "last 2
    // versions" gives chrome 90, firefox 90 and safari 14 from this rule, and edge 100 from the
    // other.
    if (line.starts_with(">")) {
      if (!t.chrome) t.chrome = major(90);
      if (!t.firefox) t.firefox = major(90);
      if (!t.safari) t.safari = major(14);
    }
  }
  // With none of these four set, the whole result is replaced, including any opera, samsung or
  // android version read above.
  if (!t.chrome && !t.edge && !t.firefox && !t.safari) {
    t = css::BrowserTargets{};
    t.android = major(100);
    t.chrome = major(100);
    t.edge = major(100);
    t.firefox = major(100);
    t.safari = major(15);
  }
  return t;
}

namespace {

std::vector<std::string> project_query_lines(std::string_view root) {
  // An empty root means the current directory.
  const std::filesystem::path dir(root.empty() ? std::string_view(".") : root);
  std::vector<std::string> lines;
  if (auto rc = read_if_file(dir / ".browserslistrc")) lines = browserslist_lines(*rc);
  // A .browserslistrc holding nothing but comments counts as absent, so package.json is still
  // consulted.
  if (lines.empty()) {
    if (auto pkg = read_if_file(dir / "package.json")) {
      if (auto v = json::parse(*pkg); v && v->is_object()) {
        if (const json::Value* list = v->as_object()->find("browserslist")) {
          // The member may be one string or an array of strings. Other elements and other types
          // are skipped, which can leave the list empty.
          if (const std::string* s = list->as_string()) {
            lines.push_back(*s);
          } else if (const json::Array* a = list->as_array()) {
            for (const json::Value& e : *a)
              if (const std::string* s = e.as_string()) lines.push_back(*s);
          }
        }
      }
    }
  }
  return lines;
}

}  // namespace

css::BrowserTargets read_browser_targets(std::string_view root) { return targets_from_queries(project_query_lines(root)); }

std::optional<css::BrowserTargets> project_browser_targets(std::string_view root) {
  auto lines = project_query_lines(root);
  // This test must come before targets_from_queries, which would turn an empty list into the
  // default set.
  if (lines.empty()) return std::nullopt;
  return targets_from_queries(lines);
}

std::string apply_browserslist_targets(std::string_view css_text, std::string_view root) {
  return apply_browser_targets(css_text, read_browser_targets(root));
}

std::string apply_browser_targets(std::string_view css_text, const css::BrowserTargets& targets) {
  auto sheet = css::parse_stylesheet(css_text);
  if (!sheet) return std::string(css_text);
  // A failure of the minify step is passed over; printing goes on.
  (void)css::minify_stylesheet(*sheet, {.targets = targets});
  // The targets go to both steps, since printing also depends on them.
  auto out = css::print_stylesheet(*sheet, {.minify = false, .targets = targets});
  if (!out) return std::string(css_text);
  return std::move(*out);
}

std::string reprint_css(std::string_view css_text) {
  auto sheet = css::parse_stylesheet(css_text);
  if (!sheet) return std::string(css_text);
  auto out = css::print_stylesheet(*sheet, {});
  if (!out) return std::string(css_text);
  return std::move(*out);
}

}  // namespace vornel::transform
