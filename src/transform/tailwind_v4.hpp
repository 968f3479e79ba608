#pragma once
// The stylesheet that stands in for an import of "tailwindcss": a fixed base
// stylesheet, the theme as custom properties on :root, and colour, spacing and
// breakpoint utilities for the theme's tokens.
#include <string>
#include <string_view>
#include <unordered_map>

namespace vornel::transform {

// The fixed base stylesheet the generated text starts with.
extern const std::string_view kTailwindV4Preflight;

// `theme` maps token names without their leading "--" to their values.
std::string generate_tailwind_v4_css(const std::unordered_map<std::string, std::string>& theme);

}  // namespace vornel::transform
