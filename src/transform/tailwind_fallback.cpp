/*
 * Expands Tailwind's directives in a stylesheet from fixed lists, with no scan of the project. The
 * class table is built once from the utilities table and serves both the generated utilities text
 * and the @apply expansion. apply_tailwind_fallback first puts the three fixed texts in place of
 * the @tailwind directives, then expands @apply in two steps: lone known classes, then lists and
 * whatever else remains. The shared texts and the table are built once and never change
 * afterwards, so views of them stay valid.
 */
#include "transform/tailwind_fallback.hpp"

#include <array>
#include <vector>

#include "platform/text.hpp"
#include "transform/style_text.hpp"
#include "transform/tailwind.hpp"

namespace vornel::transform {

namespace {

// The Tailwind pass's preflight with the button reset before its last rule, and its components,
// each after a blank line.
const std::string kFallbackBaseText = [] {
  std::string css = "\n" + std::string(kTailwindPreflight);
  // The reset goes in front of the last "table {" of the text. That selector has to be in the
  // preflight: without it rfind gives npos and insert throws while the program is still starting.
  css.insert(css.rfind("table {"),
             "button, [type=\"button\"], [type=\"reset\"], [type=\"submit\"] { -webkit-appearance: button; }\n");
  return css;
}();
const std::string kFallbackComponentsText = "\n" + std::string(kTailwindComponents);

}  // namespace

// These views must be defined below the two strings they point into, since objects of one source
// file are initialised from top to bottom.
const std::string_view kFallbackBaseCss = kFallbackBaseText;
const std::string_view kFallbackComponentsCss = kFallbackComponentsText;

namespace {

// The utilities `@apply` knows without PostCSS, in the order they are tried;
// their declarations are those of the utilities table.
constexpr std::array<std::string_view, 81> kApplyClasses{
    "flex", "inline-flex", "block", "inline-block", "hidden", "grid", "items-center", "items-start",
    "items-end", "justify-center", "justify-between", "justify-start", "justify-end", "flex-col", "flex-row",
    "flex-wrap", "flex-1", "flex-auto", "flex-none", "w-full", "w-auto", "h-full", "h-auto", "text-center",
    "text-left", "text-right", "font-bold", "font-semibold", "font-medium", "font-normal", "font-light",
    "rounded", "rounded-md", "rounded-lg", "rounded-xl", "rounded-full", "p-0", "p-1", "p-2", "p-3", "p-4",
    "p-6", "p-8", "m-0", "m-1", "m-2", "m-4", "m-auto", "mx-auto", "gap-1", "gap-2", "gap-4", "gap-6",
    "bg-white", "bg-black", "bg-transparent", "text-white", "text-black", "overflow-hidden", "overflow-auto",
    "overflow-scroll", "cursor-pointer", "cursor-default", "relative", "absolute", "fixed", "sticky", "top-0",
    "bottom-0", "left-0", "right-0", "z-0", "z-10", "z-50", "shadow", "shadow-md", "shadow-lg", "transition",
    "transition-all", "duration-200", "duration-300",
};

// Built on the first call. A listed class that the utilities table lacks still gets an entry, with
// empty declarations.
const std::vector<std::pair<std::string_view, std::string_view>>& apply_table() {
  static const auto table = [] {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    out.reserve(kApplyClasses.size());
    for (std::string_view cls : kApplyClasses) out.emplace_back(cls, tailwind_utility(cls).value_or(""));
    return out;
  }();
  return table;
}

// The classes of the utilities text, in its order.
constexpr std::string_view kUtilityClasses[] = {
    "flex", "inline-flex", "block", "inline-block", "hidden", "grid", "items-center", "items-start",
    "items-end", "justify-center", "justify-between", "justify-start", "justify-end", "flex-col", "flex-row",
    "flex-wrap", "flex-1", "w-full", "w-auto", "h-full", "h-auto", "text-center", "text-left", "text-right",
    "font-bold", "font-semibold", "font-medium", "font-normal", "rounded", "rounded-md", "rounded-lg",
    "rounded-xl", "rounded-full", "p-0", "p-1", "p-2", "p-3", "p-4", "p-6", "p-8", "m-0", "m-4", "m-auto",
    "mx-auto", "gap-2", "gap-4", "gap-6", "bg-white", "bg-black", "text-white", "text-black", "overflow-hidden",
    "overflow-auto", "relative", "absolute", "fixed", "sticky", "top-0", "bottom-0", "left-0", "right-0",
    "z-10", "z-50", "shadow", "shadow-md", "shadow-lg", "transition", "cursor-pointer",
};

// Empty both for a class outside the list and for one without declarations; callers can't tell the
// two apart.
std::string_view declarations_of(std::string_view cls) {
  for (const auto& [name, decls] : apply_table())
    if (name == cls) return decls;
  return {};
}

}  // namespace

std::span<const std::pair<std::string_view, std::string_view>> apply_utilities() { return apply_table(); }

// A class in kUtilityClasses has to be in kApplyClasses too, or its rule comes out with an empty
// body.
const std::string& fallback_utilities_css() {
  static const std::string text = [] {
    std::string out = "\n";
    for (std::string_view cls : kUtilityClasses) {
      out += '.';
      out += cls;
      out += " { ";
      out += declarations_of(cls);
      out += " }\n";
    }
    return out;
  }();
  return text;
}

std::string apply_tailwind_fallback(std::string_view source) {
  std::string text(source);
  if (text.find("@tailwind") != std::string::npos) {
    replace_tailwind_directives(text, kFallbackBaseCss, kFallbackComponentsCss, fallback_utilities_css());
  }
  // Checked after the directives are replaced, so an @apply inside the inserted texts would be
  // expanded as well.
  if (text.find("@apply") == std::string::npos) return text;
  // Single classes first: the rule keeps its text as a comment.
  for (const auto& [cls, decls] : apply_table()) {
    std::string from = "@apply " + std::string(cls) + ";";
    if (text.find(from) == std::string::npos) continue;
    replace_every(text, from, "/* @apply " + std::string(cls) + " */ " + std::string(decls));
  }
  // Then every other @apply, from the start each time; the comments written
  // above stay as they are.
  while (true) {
    std::size_t at = text.find("@apply ");
    while (at != std::string::npos && at >= 3 && std::string_view(text).substr(at - 3, 3) == "/* ")
      at = text.find("@apply ", at + 1);
    if (at == std::string::npos) break;
    std::size_t semi = text.find(';', at + 7);
    // An @apply with no ";" anywhere after it ends the expansion and stays as written.
    if (semi == std::string::npos) break;
    std::string buffer;
    // The 7 is the length of "@apply ". Unknown classes are dropped: "@apply p-4 foo;" leaves the
    // declarations of p-4, and a list with no known class disappears whole.
    for (std::string_view token : split_white_space(std::string_view(text).substr(at + 7, semi - at - 7))) {
      std::string_view decls = declarations_of(token);
      if (decls.empty()) continue;
      buffer += decls;
      buffer += ' ';
    }
    // The ";" goes too, because the declarations bring their own punctuation. Each round removes
    // one unmarked @apply, so the loop ends as long as no declarations contain "@apply ".
    text.replace(at, semi + 1 - at, text::trim_white_space(buffer));
  }
  return text;
}

}  // namespace vornel::transform
