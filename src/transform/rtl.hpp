#pragma once
// Right-to-left companion stylesheets: the rules of a stylesheet that name a
// physical left or right side, repeated under [dir="rtl"] with the logical
// (inline start / end) forms. The stylesheet is read as text, line by line.
#include <optional>
#include <string>
#include <string_view>

namespace vornel::transform {

// The companion of `css`, or nothing unless `mode` is exactly "auto".
// Never fails: unbalanced braces and lines outside rules are passed over.
std::optional<std::string> generate_rtl_css(std::string_view css, std::string_view mode);

// The companion of an emitted stylesheet, which may be minified onto one line:
// the stylesheet is parsed and printed one declaration per line, with nested
// rules written out as plain selectors, before the lines are read. Text that
// does not parse is read as it stands.
std::optional<std::string> generate_rtl_companion(std::string_view css, std::string_view mode);

}  // namespace vornel::transform
