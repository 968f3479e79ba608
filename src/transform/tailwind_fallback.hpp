#pragma once
// The built-in stand-in for Tailwind's directives in a project that has
// neither a CSS-first Tailwind sheet nor a PostCSS configuration: fixed base,
// components and utilities texts, and @apply from a small table.
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vornel::transform {

extern const std::string_view kFallbackBaseCss;
extern const std::string_view kFallbackComponentsCss;
// The utilities text: one rule per class of a fixed list, from the @apply table.
const std::string& fallback_utilities_css();
// (class, declarations), first match wins.
std::span<const std::pair<std::string_view, std::string_view>> apply_utilities();

// "@tailwind base|components|utilities" replaced by the texts above and every
// "@apply" rule expanded; never fails.
std::string apply_tailwind_fallback(std::string_view text);

}  // namespace vornel::transform
