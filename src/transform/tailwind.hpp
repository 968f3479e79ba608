#pragma once
// Tailwind's configuration-file style without running it: the content files
// named by the project's Tailwind configuration are scanned for class names,
// "@tailwind base|components|utilities" become fixed texts and rules for the
// classes found (from a fixed utility table), and "@apply" is expanded.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vornel::json {
class Value;
}

namespace vornel::transform {

using ClassCandidates = std::unordered_set<std::string>;

struct TailwindConfig {
  std::vector<std::string> content;  // paths or patterns relative to the project root
};

struct TailwindUtility {
  std::string_view name;
  std::string_view declarations;
};

extern const std::string_view kTailwindPreflight;
extern const std::string_view kTailwindComponents;
std::span<const TailwindUtility> tailwind_utilities();
// Every "@tailwind base", "@tailwind components" and "@tailwind utilities"
// (with or without its ";") in `text` replaced by the given texts.
void replace_tailwind_directives(std::string& text, std::string_view base, std::string_view components,
                                 std::string_view utilities);
// The declarations of a class of the table, or nothing.
std::optional<std::string_view> tailwind_utility(std::string_view name);

// The "content" array of a Tailwind configuration object (its text elements).
TailwindConfig read_tailwind_config(const json::Value& value);
// The project's Tailwind configuration: tailwind.config.{js,ts,mjs,cjs,json},
// else the "tailwindcss" member of package.json; nothing when neither exists.
std::optional<TailwindConfig> find_tailwind_config(const std::filesystem::path& root);

// The class-name candidates of a content file: every run of class-name
// characters anywhere in it (attribute values, string and template literals,
// clsx arguments), as Tailwind's extractor takes them.
void scan_class_candidates(std::string_view text, ClassCandidates& candidates);
// Scans the markup and script files below `dir` (not node_modules, not
// directories whose name begins with "."). Nothing outside `root` is read:
// a linked directory is entered only when it leads to a place inside the root,
// and never twice, so link cycles end.
void walk_content_dir(const std::filesystem::path& dir, ClassCandidates& candidates,
                      const std::filesystem::path& root);
// The candidates of the project: its content entries (a leading "/" means the
// project root), or its "src" directory when it has no Tailwind configuration.
ClassCandidates collect_class_candidates(const std::filesystem::path& root);

// The rules of the table's classes that are among `candidates`, one per line,
// in table order.
std::string tailwind_utilities_css(const ClassCandidates& candidates);

// "@tailwind" directives replaced (scanning the project when there is one),
// then "@apply" expanded; never fails.
std::string expand_tailwind_directives(std::string_view text, const std::filesystem::path& root);
// Just the "@apply" expansion: each "@apply a b;" becomes the declarations of
// its known classes.
std::string expand_tailwind_apply(std::string_view text);

}  // namespace vornel::transform
