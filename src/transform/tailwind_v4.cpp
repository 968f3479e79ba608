/*
 * Generates a complete stylesheet from a map of theme tokens. The fixed base text comes first,
 * then the tokens as custom properties, then utility classes chosen by the prefix of each token's
 * name. The tokens are sorted once into a list of views, and every later step reads that list.
 */
#include "transform/tailwind_v4.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace vornel::transform {

// Order matters where selectors weigh the same: ":disabled" has to follow the cursor: pointer
// rule, because it ties with [role="button"] and the later one wins. The first rule gives every
// element a solid border of zero width, so setting a width is enough to draw a line, as the hr
// rule does.
const std::string_view kTailwindV4Preflight =
    "\n"
    "*, ::before, ::after { box-sizing: border-box; border: 0 solid; }\n"
    "html, :host { -webkit-text-size-adjust: 100%; tab-size: 4; line-height: 1.5; }\n"
    "body { margin: 0; line-height: inherit; }\n"
    "hr { height: 0; color: inherit; border-top-width: 1px; }\n"
    "h1, h2, h3, h4, h5, h6 { font-size: inherit; font-weight: inherit; }\n"
    "a { color: inherit; text-decoration: inherit; }\n"
    "b, strong { font-weight: bolder; }\n"
    "code, kbd, samp, pre { font-family: monospace; font-size: 1em; }\n"
    "abbr:where([title]) { text-decoration: underline dotted; }\n"
    "small { font-size: 80%; }\n"
    "sub, sup { font-size: 75%; line-height: 0; position: relative; vertical-align: baseline; }\n"
    "sub { bottom: -0.25em; }\n"
    "sup { top: -0.5em; }\n"
    "table { text-indent: 0; border-color: inherit; border-collapse: collapse; }\n"
    "button, input, optgroup, select, textarea { font: inherit; color: inherit; margin: 0; padding: 0; }\n"
    "button, select { text-transform: none; }\n"
    "button, [type='button'], [type='reset'], [type='submit'] { -webkit-appearance: button; background-color: transparent; background-image: none; }\n"
    ":-moz-focusring { outline: auto; }\n"
    ":-moz-ui-invalid { box-shadow: none; }\n"
    "progress { vertical-align: baseline; }\n"
    "::-webkit-inner-spin-button, ::-webkit-outer-spin-button { height: auto; }\n"
    "[type='search'] { -webkit-appearance: textfield; outline-offset: -2px; }\n"
    "::-webkit-search-decoration { -webkit-appearance: none; }\n"
    "summary { display: list-item; }\n"
    "blockquote, dl, dd, h1, h2, h3, h4, h5, h6, hr, figure, p, pre { margin: 0; }\n"
    "fieldset { margin: 0; padding: 0; border: 0; }\n"
    "legend { padding: 0; }\n"
    "ol, ul, menu { list-style: none; margin: 0; padding: 0; }\n"
    "dialog { padding: 0; }\n"
    "textarea { resize: vertical; }\n"
    "input::placeholder, textarea::placeholder { opacity: 1; color: color-mix(in oklab, currentColor 50%, transparent); }\n"
    "button, [role=\"button\"] { cursor: pointer; }\n"
    ":disabled { cursor: default; }\n"
    "img, svg, video, canvas, audio, iframe, embed, object { display: block; vertical-align: middle; }\n"
    "img, video { max-width: 100%; height: auto; }\n"
    "[hidden] { display: none; }\n";

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// The entries whose name begins with `prefix`, the prefix removed, in `order`.
std::vector<Entry> with_prefix(const std::vector<Entry>& order, std::string_view prefix) {
  // Removing a shared prefix keeps the sorted order. The results are views into the caller's
  // strings, so they must not outlive the theme.
  std::vector<Entry> out;
  for (const auto& [name, value] : order)
    if (name.starts_with(prefix)) out.emplace_back(name.substr(prefix.size()), value);
  return out;
}

}  // namespace

// An empty theme gives just the base text. A token with none of the three prefixes appears only
// under :root and gets no class.
std::string generate_tailwind_v4_css(const std::unordered_map<std::string, std::string>& theme) {
  // Every pass visits the entries in one order, by name, so the same theme
  // always gives the same text.
  std::vector<Entry> order;
  order.reserve(theme.size());
  for (const auto& [name, value] : theme) order.emplace_back(name, value);
  // Map keys are unique, so the names alone decide the order. It is plain character order:
  // "spacing-10" comes before "spacing-2".
  std::sort(order.begin(), order.end());

  std::string out(kTailwindV4Preflight);
  if (!order.empty()) {
    out += "\n:root {\n";
    for (const auto& [name, value] : order) fmt::format_to(std::back_inserter(out), "  --{}: {};\n", name, value);
    out += "}\n";
  }
  // The entry color-brand = #f00 gives .bg-brand, .text-brand, .border-brand, .fill-brand and
  // .stroke-brand. The value itself is written, not var(--color-brand), so overriding the custom
  // property later does not change these classes. Doubled braces in the format string print as
  // single ones.
  for (const auto& [n, v] : with_prefix(order, "color-")) {
    fmt::format_to(std::back_inserter(out),
                   ".bg-{0} {{ background-color: {1}; }}\n.text-{0} {{ color: {1}; }}\n"
                   ".border-{0} {{ border-color: {1}; }}\n.fill-{0} {{ fill: {1}; }}\n"
                   ".stroke-{0} {{ stroke: {1}; }}\n",
                   n, v);
  }
  for (const auto& [n, v] : with_prefix(order, "spacing-")) {
    fmt::format_to(std::back_inserter(out),
                   ".p-{0} {{ padding: {1}; }}\n.m-{0} {{ margin: {1}; }}\n.gap-{0} {{ gap: {1}; }}\n"
                   ".w-{0} {{ width: {1}; }}\n.h-{0} {{ height: {1}; }}\n",
                   n, v);
  }
  // The value comes first here and the name second: breakpoint-md = 48rem gives "@media
  // (min-width: 48rem) { .md\:hidden { display: none; } }". The backslash has to reach the CSS,
  // where a bare colon would start a pseudo-class.
  for (const auto& [n, v] : with_prefix(order, "breakpoint-"))
    fmt::format_to(std::back_inserter(out), "@media (min-width: {}) {{ .{}\\:hidden {{ display: none; }} }}\n", v, n);
  return out;
}

}  // namespace vornel::transform
