/*
 * Builds the explanations added to errors when an import or an entry cannot be resolved or loaded.
 * The wording hangs on the message of the incoming error: the prefix "Cannot resolve module: "
 * makes import_error ask unresolved_reason for a cause and makes entry_error look at the
 * configuration and index.html, while other messages get a short note of where the failure came
 * from. import_error then uses find_import_specifier to turn the specifier into a byte range for
 * the code frame. No state is kept between calls, but the reasons are worked out by probing the
 * disk again, so they describe the files as they are when the report is made.
 */
#include "engine/resolve_report.hpp"

#include <cctype>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/discovery.hpp"
#include "engine/html.hpp"
#include "platform/code_frame.hpp"

namespace vornel::engine {

namespace stdfs = std::filesystem;

namespace {

// Uses the error_code overload, so a path that cannot be examined counts as absent instead of
// throwing while an error is being reported.
bool present(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::exists(p, ec);
}

// A lone "." or ".." has no slash and is not relative here.
bool is_relative_specifier(std::string_view s) {
  return (s.size() >= 2 && s.starts_with("./")) || (s.size() > 2 && s.starts_with("../"));
}

// Package name and subpath ("" or "/...") of a bare specifier, as resolution
// splits them.
std::pair<std::string, std::string> package_parts(std::string_view s) {
  std::size_t cut = s.find('/');
  // A scoped name holds one slash of its own, so the cut moves to the second: "@a/b/c" gives
  // "@a/b" and "/c", while "a/b" gives "a" and "/b".
  if (!s.empty() && s.front() == '@' && cut != std::string_view::npos) cut = s.find('/', cut + 1);
  if (cut == std::string_view::npos) return {std::string(s), ""};
  return {std::string(s.substr(0, cut)), std::string(s.substr(cut))};
}

bool has_extension(const stdfs::path& p) {
  std::string name = p.filename().string();
  std::size_t dot = name.rfind('.');
  // A leading dot alone makes no extension, so ".env" has none, and the ".." left at the end of a
  // normalized path is not taken for a name with one.
  return dot != std::string::npos && dot != 0 && name != "..";
}

std::string extension_list(const VornelConfig& config) {
  std::vector<std::string> exts = config.extensions.empty() ? config::standard_extensions() : config.extensions;
  return fmt::format("{}", fmt::join(exts, ", "));
}

// The last word before `pos`, white space skipped: what the quoted text follows.
std::string_view word_before(std::string_view s, std::size_t pos) {
  while (pos > 0 && (s[pos - 1] == ' ' || s[pos - 1] == '\t' || s[pos - 1] == '\n' || s[pos - 1] == '\r')) --pos;
  std::size_t end = pos;
  // An opening parenthesis is returned as a word of its own, which lets the caller recognize
  // import("x") and url("x") without reading the name before it.
  if (pos > 0 && s[pos - 1] == '(') return s.substr(pos - 1, 1);
  while (pos > 0 && (std::isalnum(static_cast<unsigned char>(s[pos - 1])) || s[pos - 1] == '@' || s[pos - 1] == '_'))
    --pos;
  return s.substr(pos, end - pos);
}

}  // namespace

// Searches for the specifier in each quote style and prefers an occurrence that follows an import
// word or "(". In import x from "./a" the opening quote is at byte 14, the word before it is
// "from", and the range is 15 to 18. If no occurrence has such a word before it, the earliest
// quoted one is returned.
std::optional<TextRange> find_import_specifier(std::string_view source, std::string_view specifier) {
  if (specifier.empty()) return std::nullopt;
  std::optional<TextRange> first;
  std::optional<TextRange> best;
  for (char q : {'"', '\'', '`'}) {
    std::string needle = q + std::string(specifier) + q;
    for (std::size_t at = source.find(needle); at != std::string_view::npos; at = source.find(needle, at + 1)) {
      TextRange r{at + 1, at + 1 + specifier.size()};
      if (!first || r.start < first->start) first = r;
      std::string_view w = word_before(source, at);
      if (w == "from" || w == "import" || w == "(" || w == "@import") {
        // Matches come in ascending order within one quote style, so the first good one ends the
        // inner loop; the comparison settles the order between styles.
        if (!best || r.start < best->start) best = r;
        break;
      }
    }
  }
  if (!best && !first) {
    // An unquoted url(...) of a stylesheet.
    std::string needle = "url(" + std::string(specifier) + ")";
    // The 4 is the length of "url(", so the range covers the specifier alone.
    if (std::size_t at = source.find(needle); at != std::string_view::npos)
      return TextRange{at + 4, at + 4 + specifier.size()};
  }
  return best ? best : first;
}

std::string unresolved_reason(const VornelConfig& config, std::string_view specifier,
                              const std::optional<stdfs::path>& importer) {
  const stdfs::path& root = config.root;
  if (is_relative_specifier(specifier)) {
    // Relative specifiers start from the importer's directory, or from the root when there is no
    // importer or its path has no parent. From src/app/main.ts, "../util" becomes src/util after
    // normalization.
    stdfs::path base = importer && importer->has_parent_path() ? importer->parent_path() : root;
    stdfs::path p = (base / std::string(specifier)).lexically_normal();
    std::string shown = code_frame::display_path(p, root);
    // A name with an extension is reported as that exact file; without one, the message also lists
    // the extensions and the index file.
    if (has_extension(p)) return fmt::format("no file {} exists", shown);
    return fmt::format("no file {} with one of the extensions {} exists, nor an index file in {}/", shown,
                       extension_list(config), shown);
  }
  const bool bare = !(specifier.starts_with(".") || specifier.starts_with("/"));
  if (bare && !specifier.empty()) {
    auto [name, subpath] = package_parts(specifier);
    stdfs::path dir = root / "node_modules" / name;
    // package.json is tested before the directory, so a leftover directory without it gets a
    // message different from that of a missing package.
    if (!present(dir / "package.json")) {
      if (present(dir)) return fmt::format("package \"{}\" is not installed: node_modules/{} has no package.json", name, name);
      return fmt::format("package \"{}\" is not installed: node_modules/{} does not exist", name, name);
    }
    if (!subpath.empty())
      return fmt::format(
          "package \"{}\" is installed but has no subpath \".{}\": its \"exports\" do not map it and no file "
          "node_modules/{}{} exists",
          name, subpath, name, subpath);
  }
  // Leading slashes are dropped because the message speaks of a path under the root: "/src/a.ts"
  // is shown as src/a.ts, and "/" alone as ".".
  std::string rel(specifier);
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  return fmt::format("no file {} exists under the project root", rel.empty() ? std::string(".") : rel);
}

Error import_error(Error error, const VornelConfig& config, std::string_view specifier,
                   const stdfs::path& importer_path, std::string_view importer_source) {
  const std::string shown = code_frame::display_path(importer_path, config.root);
  // This compares message text, so the prefix has to stay identical to the one the resolver
  // writes; entry_error depends on the same words.
  std::string what = error.message().starts_with("Cannot resolve module: ")
                         ? unresolved_reason(config, specifier, importer_path)
                         : fmt::format("\"{}\" is imported here", specifier);
  if (auto at = find_import_specifier(importer_source, specifier))
    error.caused_by(code_frame::describe(shown, importer_source, at->start, at->end, what));
  else
    error.caused_by(fmt::format("{}: {} (imported by this module)", shown, what));
  return error;
}

Error no_loader_error(const VornelConfig& config, const stdfs::path& file, const std::optional<stdfs::path>& importer) {
  std::string ext = file.extension().string();
  // Lower case makes ".SCSS" match the names below; the cast to unsigned char is needed because
  // tolower is undefined for negative values.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string what;
  if (ext == ".scss" || ext == ".sass") what = "Sass";
  else if (ext == ".less") what = "Less";
  else if (ext == ".styl" || ext == ".stylus") what = "Stylus";
  // An empty `what` means the file is no known preprocessor stylesheet; the advice then differs
  // between an import, which can take a query, and an entry.
  std::string advice =
      what.empty() ? std::string(importer ? "import it with ?raw for its text or ?url for the URL of the file"
                                          : "an entry is a script, a stylesheet or a component")
                   : fmt::format("{} stylesheets are not supported; write the styles in CSS (or compile them to a "
                                 ".css file first)",
                                 what);
  const std::string by = importer ? "imported by " + code_frame::display_path(*importer, config.root)
                                  : std::string("an entry of the build");
  return Error(fmt::format("No loader for '{}' ({}): {}", code_frame::display_path(file, config.root), by, advice));
}

Error entry_error(Error error, const VornelConfig& config, std::string_view entry) {
  if (!error.message().starts_with("Cannot resolve module: ")) {
    error.caused_by(fmt::format("while loading the entry \"{}\"", entry));
    return error;
  }
  const stdfs::path& root = config.root;
  std::string how;
  // With a configuration file the user is told to correct "entry" in it; without one, the default
  // entry was tried and the message shows how to name another.
  if (auto file = config::find_config_file(root)) {
    how = fmt::format("the entry \"{}\" named in {} does not exist under the project root; set \"entry\" there to "
                      "the module that starts the application",
                      entry, file->filename().string());
  } else {
    how = fmt::format("no configuration file was found, so the default entry \"{}\" was tried and does not exist; "
                      "name the entry module with \"entry\" in vornel.json, for example {{ \"entry\": "
                      "[\"src/main.ts\"] }}",
                      entry);
  }
  stdfs::path html = root / "index.html";
  if (present(html)) {
    if (auto scan = scan_html_entry(html)) {
      for (const auto& src : scan->scripts) {
        // Scripts loaded from another host cannot be a project entry, so the search moves on to
        // the next one.
        if (src.empty() || src.starts_with("http:") || src.starts_with("https:") || src.starts_with("//")) continue;
        std::string rel = src;
        // Repeats until neither prefix is left, so "/./src/main.ts" loses "/", then "./", and
        // becomes "src/main.ts".
        while (!rel.empty() && (rel.front() == '/' || rel.starts_with("./")))
          rel.erase(0, rel.front() == '/' ? 1 : 2);
        how += fmt::format("\nindex.html loads the module script \"{}\": \"entry\": [\"{}\"] names it", src, rel);
        // One suggestion is enough: the first local script ends the loop.
        break;
      }
    }
  }
  error.caused_by(std::move(how));
  return error;
}

}  // namespace vornel::engine
