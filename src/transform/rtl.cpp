/*
 * Turns stylesheet text into mirrored rules by plain text substitution over lines.
 * generate_rtl_companion first has the CSS parser and printer lay the sheet out, then hands the
 * text to generate_rtl_css. That function gathers the lines of the open block and, at its closing
 * brace, passes them with the selector to flush_rule, which rewrites them through the pair table.
 * The scan's state is local to each call.
 */
#include "transform/rtl.hpp"

#include <array>
#include <utility>

#include "css/css.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "transform/js_text.hpp"

namespace vornel::transform {
namespace {

// Applied in this order to one declaration line; later pairs see the text the
// earlier ones produced, so the value pairs come before the bare side words.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kRtlPropertyPairs{{
    {"margin-left", "margin-inline-start"},
    {"margin-right", "margin-inline-end"},
    {"padding-left", "padding-inline-start"},
    {"padding-right", "padding-inline-end"},
    {"border-left", "border-inline-start"},
    {"border-right", "border-inline-end"},
    {"border-left-width", "border-inline-start-width"},
    {"border-right-width", "border-inline-end-width"},
    {"border-left-color", "border-inline-start-color"},
    {"border-right-color", "border-inline-end-color"},
    {"border-left-style", "border-inline-start-style"},
    {"border-right-style", "border-inline-end-style"},
    {"text-align: left", "text-align: start"},
    {"text-align: right", "text-align: end"},
    {"float: left", "float: inline-start"},
    {"float: right", "float: inline-end"},
    {"clear: left", "clear: inline-start"},
    {"clear: right", "clear: inline-end"},
    {"left", "inset-inline-start"},
    {"right", "inset-inline-end"},
}};

// Appends one rule holding just the declarations the table changed, so the companion overrides
// nothing else: from "color: red" and "margin-left: 4px" it writes only "margin-inline-start:
// 4px". When no line changed, out is left untouched.
void flush_rule(std::string& out, std::string_view selector, std::string_view pending) {
  std::string body;
  while (!pending.empty()) {
    auto nl = pending.find('\n');
    // On a last line without a newline nl is npos, and substr then takes all that remains.
    std::string_view raw = pending.substr(0, nl);
    pending = nl == std::string_view::npos ? std::string_view{} : pending.substr(nl + 1);
    std::string_view line = text::trim_white_space(raw);
    if (line.empty() || line.starts_with("/*")) continue;
    std::string changed(line);
    bool any = false;
    for (const auto& [from, to] : kRtlPropertyPairs) {
      if (changed.find(from) == std::string::npos) continue;
      // "border-left-width: 1px" already becomes "border-inline-start-width: 1px" at the shorter
      // border-left pair, so the longer pair then finds nothing.
      changed = replace_all(changed, from, to);
      any = true;
    }
    if (!any) continue;
    body += "  ";
    body += changed;
    body += '\n';
  }
  if (body.empty()) return;
  out += "  ";
  out += selector;
  out += " {\n";
  out += body;
  out += "\n  }\n";
}

}  // namespace

std::optional<std::string> generate_rtl_css(std::string_view css, std::string_view mode) {
  if (mode != "auto") return std::nullopt;
  std::string out = "/* Auto-generated RTL CSS */\n[dir=\"rtl\"] {\n";
  std::string selector;
  std::string pending;
  bool inside = false;
  while (!css.empty()) {
    auto nl = css.find('\n');
    std::string_view line = css.substr(0, nl);
    css = nl == std::string_view::npos ? std::string_view{} : css.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view t = text::trim_white_space(line);
    if (!t.empty() && t.back() == '{') {
      while (!t.empty() && t.back() == '{') t.remove_suffix(1);
      selector = std::string(text::trim_white_space(t));
      pending.clear();
      inside = true;
    } else if (t == "}") {
      // The brace that closes an outer block, such as a media query, comes after inside was
      // cleared by the inner rule, so it writes nothing.
      if (inside && !pending.empty()) flush_rule(out, selector, pending);
      pending.clear();
      inside = false;
    } else if (inside) {
      pending += line;
      pending += '\n';
    }
  }
  // When no rule was mirrored, the result is still the header and an empty block, not nullopt.
  out += "}\n";
  log::info("divuduvevi_rovu::rtl", "RTL CSS generated from LTR source");
  return out;
}

std::optional<std::string> generate_rtl_companion(std::string_view css_text, std::string_view mode) {
  if (mode != "auto") return std::nullopt;
  auto sheet = css::parse_stylesheet(css_text);
  if (!sheet) return generate_rtl_css(css_text, mode);
  // Targets without nested rules make the printer write each rule with its
  // full selector, so a rule's lines stand on their own.
  css::BrowserTargets flat;
  flat.chrome = css::BrowserVersion{100, 0, 0};
  auto printed = css::print_stylesheet(*sheet, {.minify = false, .targets = flat});
  // A sheet that parses but fails to print also falls back to the text as given.
  if (!printed) return generate_rtl_css(css_text, mode);
  return generate_rtl_css(*printed, mode);
}

}  // namespace vornel::transform
