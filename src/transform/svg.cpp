/*
 * Shrinks SVG text and packs icons into one hidden sprite sheet, working by plain substring
 * search, not by parsing XML. The optimizer copies its input and passes that copy through optional
 * steps, each rewriting the result of the one before. The sprite builder runs every icon through
 * the optimizer, then lifts out its view box and inner markup and wraps them in a symbol.
 */
#include "transform/svg.hpp"

#include "platform/text.hpp"

namespace vornel::transform {
namespace {

constexpr auto npos = std::string_view::npos;

// Removes every span from `open` through the first `close` at or after it,
// starting again from the beginning after each removal.
void strip_spans(std::string& s, std::string_view open, std::string_view close) {
  for (;;) {
    std::size_t start = s.find(open);
    if (start == npos) return;
    std::size_t end = s.find(close, start);
    // An opener with no closer ends the loop, so the text from there on stays as it is.
    if (end == npos) return;
    s.erase(start, end + close.size() - start);
  }
}

std::string collapse_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_run = false;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t at = pos;
    char32_t cp = text::next_code_point(s, pos);
    if (text::is_white_space(cp)) {
      if (!in_run) out += ' ';
      in_run = true;
      continue;
    }
    in_run = false;
    // Copies the original bytes of the code point, so multi-byte characters pass through
    // unchanged.
    out.append(s.substr(at, pos - at));
  }
  return out;
}

// Order matters, since each kind gets one turn: in "<defs><g></g></defs>" the g goes first, which
// leaves defs empty when its turn comes.
constexpr std::string_view kContainerKinds[] = {"g",       "defs",    "clipPath",       "mask",
                                                "symbol",  "pattern", "linearGradient", "radialGradient"};

void strip_empty_elements(std::string& s) {
  for (std::string_view kind : kContainerKinds) {
    std::string open = "<" + std::string(kind);
    std::string close = "</" + std::string(kind) + ">";
    for (;;) {
      std::size_t start = s.find(open);
      if (start == npos) break;
      std::size_t end = s.find(close, start);
      if (end == npos) break;
      std::size_t span_start = start + open.size();
      // A close tag inside the start text itself ("<g</g>") leaves no span.
      if (end < span_start) break;
      std::string_view span = std::string_view(s).substr(span_start, end - span_start);
      std::string_view trimmed = text::trim_white_space(span);
      // With "/>" right after the name the element closes itself, so the close tag found belongs
      // to a different one.
      if (trimmed.empty() || trimmed.starts_with("/>")) break;
      std::size_t gt = span.find('>');
      if (gt == npos) break;
      // Only what follows the start tag's ">" counts as content; attributes do not keep an
      // element.
      if (!text::trim_white_space(span.substr(gt + 1)).empty()) break;
      s.erase(start, end + close.size() - start);
    }
  }
}

}  // namespace

std::string optimize_svg(std::string_view svg, const SvgOptimizeOptions& options) {
  std::string s(svg);
  if (options.strip_xml_declaration && s.starts_with("<?xml")) {
    std::size_t end = s.find("?>");
    // The view points into s, so a separate string is built before s is overwritten.
    if (end != npos) s = std::string(text::trim_start_white_space(std::string_view(s).substr(end + 2)));
  }
  if (options.strip_comments) strip_spans(s, "<!--", "-->");
  if (options.strip_metadata) strip_spans(s, "<metadata", "</metadata>");
  if (options.collapse_whitespace) s = collapse_white_space(s);
  // Runs after comment removal, so "<g><!--x--></g>" has become "<g></g>" and can be dropped.
  if (options.strip_empty_elements) strip_empty_elements(s);
  return std::string(text::trim_white_space(s));
}

namespace {

std::string_view inner_markup(std::string_view s) {
  std::size_t open = s.find("<svg");
  if (open == npos) return s;
  std::size_t gt = s.find('>', open);
  if (gt == npos) return s;
  // Searching from the end keeps nested svg elements whole inside the result.
  std::size_t close = s.rfind("</svg>");
  // No close tag, or one that begins inside the first start tag: the whole text.
  if (close == npos || close < gt + 1) return s;
  return text::trim_white_space(s.substr(gt + 1, close - gt - 1));
}

std::string view_box_attribute(std::string_view s) {
  for (std::string_view name : {std::string_view("viewBox=\""), std::string_view("viewbox=\"")}) {
    std::size_t at = s.find(name);
    if (at == npos) continue;
    std::size_t value = at + name.size();
    std::size_t end = s.find('"', value);
    if (end == npos) continue;
    // Either spelling comes out as "viewBox"; with neither present the result is empty and the
    // symbol simply lacks the attribute.
    return "viewBox=\"" + std::string(s.substr(value, end - value)) + "\"";
  }
  return {};
}

}  // namespace

std::string build_svg_sprite(const std::vector<SvgIcon>& icons) {
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" style=\"display:none;\">";
  for (const auto& icon : icons) {
    std::string optimized = optimize_svg(icon.svg);
    out += "<symbol id=\"";
    out += icon.id;
    out += "\" ";
    out += view_box_attribute(optimized);
    out += '>';
    out += inner_markup(optimized);
    out += "</symbol>";
  }
  out += "</svg>";
  return out;
}

}  // namespace vornel::transform
