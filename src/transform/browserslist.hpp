#pragma once
// Browser targets from the project's browser list, and stylesheet reprinting
// for them (vendor prefixes and nesting lowering come from the CSS toolchain).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "css/css.hpp"

namespace vornel::transform {

// The query lines of a ".browserslistrc" text: trimmed, without empty and "#" lines.
std::vector<std::string> browserslist_lines(std::string_view text);

// Targets from query lines: a few fixed rules, no usage data.
css::BrowserTargets targets_from_queries(const std::vector<std::string>& lines);

// The project's targets: ".browserslistrc" in `root`, else the "browserslist"
// member of its "package.json", else the default set.
css::BrowserTargets read_browser_targets(std::string_view root);

// The targets of the project's own browser list (".browserslistrc", else the
// "browserslist" member of "package.json"); nothing when it has none, so that
// a project without a list keeps its stylesheets as written.
std::optional<css::BrowserTargets> project_browser_targets(std::string_view root);

// Parses, runs the minify step for the project's targets and prints (not
// minified); the input unchanged when it does not parse or print.
std::string apply_browserslist_targets(std::string_view css, std::string_view root);
// The same for given targets.
std::string apply_browser_targets(std::string_view css, const css::BrowserTargets& targets);

// Parses and prints again without targets, which normalises the formatting;
// the input unchanged when it does not parse or print.
std::string reprint_css(std::string_view css);

}  // namespace vornel::transform
