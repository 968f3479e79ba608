/*
 * Reads the plugin list of a PostCSS configuration and does the work of the plugins it knows on a
 * stylesheet's text. run_postcss feeds the output of one plugin to the next, so list order decides
 * what each step sees. Import lines are resolved and read through the project file helpers, which
 * refuse paths outside the root.
 */
#include "transform/postcss.hpp"

#include <algorithm>
#include <filesystem>

#include "css/css.hpp"
#include "json/json.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "transform/browserslist.hpp"
#include "transform/project_files.hpp"
#include "transform/tailwind.hpp"

namespace vornel::transform {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "divuduvevi_rovu::postcss";

// The file named by an import line, or nothing when the line is no such import.
std::optional<std::string_view> import_specifier(std::string_view line) {
  std::string_view t = text::trim_white_space(line);
  if (t.size() < 7 || !t.starts_with("@import")) return std::nullopt;
  std::size_t open = t.find_first_of("\"'");
  if (open == std::string_view::npos) return std::nullopt;
  // Looks for the same quote that opened the name, so the other kind may occur inside it. An empty
  // name counts as no import.
  std::size_t close = t.find(t[open], open + 1);
  if (close == std::string_view::npos || close == open + 1) return std::nullopt;
  return t.substr(open + 1, close - open - 1);
}

}  // namespace

PostcssConfig read_postcss_config(const json::Value& value) {
  PostcssConfig config;
  const json::Object* object = value.as_object();
  if (!object) return config;
  const json::Value* plugins = object->find("plugins");
  if (!plugins) return config;
  if (const json::Object* members = plugins->as_object()) {
    std::vector<std::string> names;
    // Only the keys are used; the options stored under them are not read. Sorting fixes the
    // running order whatever the file's order: tailwindcss written before autoprefixer still runs
    // after it.
    for (const auto& [key, v] : *members) names.push_back(key);
    std::sort(names.begin(), names.end());
    for (auto& name : names) config.plugins.push_back({std::move(name), {}});
  } else if (const json::Array* items = plugins->as_array()) {
    for (const json::Value& item : *items)
      if (const std::string* s = item.as_string()) config.plugins.push_back({*s, {}});
  }
  return config;
}

std::string inline_css_imports(std::string_view source, std::string_view path, std::string_view root_text) {
  const stdfs::path root = canonical_root(stdfs::path(root_text));
  // The stylesheet's directory; a relative module path is relative to the root.
  const stdfs::path module(path);
  // For root /p, "app.css" has no parent and gives /p, while "css/app.css" gives first "css" and
  // then /p/css.
  stdfs::path base = module.has_parent_path() ? module.parent_path() : root;
  if (base.is_relative()) base = root / base;

  std::string out;
  out.reserve(source.size());
  std::size_t start = 0;
  while (start < source.size()) {
    std::size_t nl = source.find('\n', start);
    std::string_view line = source.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? source.size() : nl + 1;
    // A carriage return is dropped only when a line feed followed it, so CRLF lines come out with
    // LF alone and an unterminated last line keeps its own.
    if (line.ends_with('\r') && nl != std::string_view::npos) line.remove_suffix(1);
    std::optional<std::string> inlined;
    if (auto specifier = import_specifier(line)) {
      // The text read in is not searched for imports of its own: its import lines stay as they
      // are, and a file that imports itself cannot loop.
      if (auto file = project_path(*specifier, base, root)) inlined = read_project_file(*file, root);
    }
    out += inlined ? std::string_view(*inlined) : line;
    // Added to the last line too, so a source without a final newline gains one; an empty source
    // stays empty.
    out += '\n';
  }
  return out;
}

std::string minify_css_text(std::string_view source) {
  auto sheet = css::parse_stylesheet(source);
  if (!sheet) return std::string(source);
  // A failure of the minify step is passed over; the sheet is printed as it left it.
  (void)css::minify_stylesheet(*sheet);
  auto printed = css::print_stylesheet(*sheet, {.minify = true});
  if (!printed) return std::string(source);
  return std::move(*printed);
}

std::string run_postcss(std::string_view source, std::string_view path, const std::vector<PostcssPlugin>& plugins,
                        std::string_view root, bool production) {
  std::string text(source);
  for (const PostcssPlugin& plugin : plugins) {
    const std::string& name = plugin.name;
    if (name == "tailwindcss" || name == "tailwind") {
      // An empty root stands for the current directory, as in canonical_root.
      text = expand_tailwind_directives(text, stdfs::path(root.empty() ? std::string_view(".") : root));
    } else if (name == "autoprefixer") {
      text = apply_browserslist_targets(text, root);
    } else if (name == "postcss-preset-env") {
      text = apply_browserslist_targets(reprint_css(text), root);
    } else if (name == "postcss-nested" || name == "postcss-nesting") {
      text = reprint_css(text);
    } else if (name == "postcss-import") {
      text = inline_css_imports(text, path, root);
    } else if (name == "cssnano") {
      // Tested inside the branch so that outside production cssnano is passed over silently, not
      // logged as unsupported.
      if (production) text = minify_css_text(text);
    } else {
      log::debug(kTarget, "PostCSS plugin '{}' not natively supported, skipping", name);
    }
  }
  return text;
}

}  // namespace vornel::transform
