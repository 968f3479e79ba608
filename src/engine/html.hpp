#pragma once
// The HTML entry page: a plain text scan of what it references, and the
// default page that project scaffolding writes.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace vornel::engine {

struct HtmlEntryScan {
  std::vector<std::string> scripts;
  std::vector<std::string> stylesheets;
  std::vector<std::string> preloads;
  std::string html;
  std::optional<std::string> title;
  std::map<std::string, std::string> meta;
};

HtmlEntryScan scan_html_text(std::string html);
Result<HtmlEntryScan> scan_html_entry(const std::filesystem::path& path);
std::optional<std::string> extract_html_attribute(std::string_view tag, std::string_view name);
std::string render_default_index_html(std::string_view entry, std::string_view title);

// The page with its comments blanked (offsets kept): a commented-out tag
// loads nothing in the browser. An unclosed comment runs to the end.
std::string without_comments(std::string_view html);

// An import of an inline module script (a module script without src):
// its specifier and the specifier's byte offset in the page.
struct InlineScriptImport {
  std::string specifier;
  std::size_t offset = 0;
};

// The imports (static, export-from and import() with a literal) of the
// page's inline module scripts, in page order; comments are passed over.
std::vector<InlineScriptImport> inline_module_imports(std::string_view html);

}  // namespace vornel::engine
