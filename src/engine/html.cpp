/*
 * Reads a page by plain text search, without building a document tree. scan_html_text blanks the
 * comments, then searches a lower-cased copy of equal length for script and link tags and cuts the
 * values from the copy that keeps its case, so one offset serves both. Preloads, the title and
 * meta tags come from simpler, case-sensitive searches. inline_module_imports makes its own pass
 * over the page and hands each inline module body to find_specifier_refs, turning the places it
 * returns into page offsets.
 */
#include "engine/html.hpp"

#include <algorithm>
#include <cctype>

#include "engine/import_places.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

namespace vornel::engine {

namespace {

// Each "<name" tag: the text from "<" up to (not including) the next ">".
template <typename F>
void for_each_tag(std::string_view html, std::string_view open, F&& f) {
  std::size_t pos = 0;
  while ((pos = html.find(open, pos)) != std::string_view::npos) {
    std::size_t end = html.find('>', pos);
    if (end == std::string_view::npos) break;  // nor after any later one
    f(html.substr(pos, end - pos));
    // Moves past the "<" alone, not past the tag, so a second opening inside the same text is
    // reported too: "<meta <meta a>" gives two texts that end at the same ">".
    pos += 1;
  }
}

// `name="..."`, else `name='...'`. With `retry_single` off, a double-quoted
// form without its closing quote is not retried with single quotes.
std::optional<std::string> quoted_value(std::string_view tag, std::string_view name, bool retry_single) {
  std::string dq = std::string(name) + "=\"";
  auto p = tag.find(dq);
  if (p != std::string_view::npos) {
    auto start = p + dq.size();
    auto end = tag.find('"', start);
    if (end != std::string_view::npos) return std::string(tag.substr(start, end - start));
    // Falling through instead lets a later single-quoted form of the attribute answer.
    if (!retry_single) return std::nullopt;
  }
  std::string sq = std::string(name) + "='";
  p = tag.find(sq);
  if (p != std::string_view::npos) {
    auto start = p + sq.size();
    auto end = tag.find('\'', start);
    if (end != std::string_view::npos) return std::string(tag.substr(start, end - start));
  }
  return std::nullopt;
}

}  // namespace

// The double-quoted form is tried first wherever it stands, so it wins over a single-quoted one
// earlier in the tag. The value is returned as written, with no character references decoded.
std::optional<std::string> extract_html_attribute(std::string_view tag, std::string_view name) {
  return quoted_value(tag, name, true);
}

// Changes bytes in place and keeps the length, so an offset found in the result is valid in the
// source text. The cast matters: tolower on a negative char is undefined.
static std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

static bool html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Each element "<name" (any case, a whole tag name) in the lower-cased page:
// where its tag starts and where its first ">" is.
template <typename F>
static void for_each_element(std::string_view lower, std::string_view name, F&& f) {
  const std::string open = "<" + std::string(name);
  for (std::size_t pos = 0; (pos = lower.find(open, pos)) != std::string_view::npos; ++pos) {
    const std::size_t after = pos + open.size();
    // The character after the name has to end it: "<link>" and "<link rel" pass, "<links" is
    // passed over.
    if (after < lower.size() && !html_space(lower[after]) && lower[after] != '>' && lower[after] != '/') continue;
    const std::size_t end = lower.find('>', pos);
    if (end == std::string_view::npos) return;
    f(pos, end);
  }
}

// The value of attribute `name` (lower case) in a tag: quoted or not, with
// white space around "=". `ltag` is the tag lower-cased.
static std::optional<std::string_view> attribute_value(std::string_view tag, std::string_view ltag, std::string_view name) {
  for (std::size_t p = 0; (p = ltag.find(name, p)) != std::string_view::npos; p += name.size()) {
    // White space has to stand before the name, so a search for "src" does not stop inside
    // "data-src".
    if (p == 0 || !html_space(ltag[p - 1])) continue;
    std::size_t q = p + name.size();
    while (q < tag.size() && html_space(tag[q])) ++q;
    if (q >= tag.size() || tag[q] != '=') {
      // No space was skipped and no "=" follows, so the name goes on, as "srcset" does for "src";
      // the search continues. With a space or "/" next, the attribute is there but has no value.
      if (q == p + name.size() && q < tag.size() && tag[q] != '/' ) continue;  // a longer name
      return std::nullopt;  // present without a value
    }
    ++q;
    while (q < tag.size() && html_space(tag[q])) ++q;
    if (q >= tag.size()) return std::nullopt;
    if (tag[q] == '"' || tag[q] == '\'') {
      // The closing quote has to match the opening one, so "it's" in double quotes is kept whole.
      // The result is a view into `tag`, which callers copy before the page text goes away.
      auto e = tag.find(tag[q], q + 1);
      if (e == std::string_view::npos) return std::nullopt;
      return tag.substr(q + 1, e - q - 1);
    }
    // An unquoted value runs to the next white space or the end of the tag: src=/a.js type=module
    // gives /a.js.
    std::size_t e = q;
    while (e < tag.size() && !html_space(tag[e])) ++e;
    return tag.substr(q, e - q);
  }
  return std::nullopt;
}

std::string without_comments(std::string_view html) {
  std::string out(html);
  for (std::size_t pos = 0; (pos = out.find("<!--", pos)) != std::string::npos;) {
    auto end = out.find("-->", pos + 4);
    std::size_t stop = end == std::string::npos ? out.size() : end + 3;
    // Blanks replace the comment byte for byte. In "a<!--b-->c" the comment opens at 1 and stops
    // before 9, so eight bytes are blanked and "c" stays at 9.
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(pos), out.begin() + static_cast<std::ptrdiff_t>(stop), ' ');
    pos = stop;
  }
  return out;
}

// Takes the page by value and returns it unchanged, comments included, in `html`. Found values are
// copied into strings, in page order within each list.
HtmlEntryScan scan_html_text(std::string html) {
  HtmlEntryScan scan;
  const std::string uncommented = without_comments(html);
  std::string_view text = uncommented;
  // Tag and attribute names in any case, values quoted or not, white space
  // around "=": the forms the page's output rewriting reads too.
  const std::string lower = lower_ascii(uncommented);
  for_each_element(lower, "script", [&](std::size_t at, std::size_t end) {
    std::string_view tag = text.substr(at, end - at), ltag = std::string_view(lower).substr(at, end - at);
    auto type = attribute_value(tag, ltag, "type");
    // A script without a type is a classic one and is not listed. The value is compared in lower
    // case, so type="Module" counts.
    if (!type || lower_ascii(*type) != "module") return;
    // A module script without src adds nothing here; its imports are what inline_module_imports
    // reads.
    if (auto src = attribute_value(tag, ltag, "src")) scan.scripts.emplace_back(*src);
  });
  for_each_element(lower, "link", [&](std::size_t at, std::size_t end) {
    std::string_view tag = text.substr(at, end - at), ltag = std::string_view(lower).substr(at, end - at);
    auto rel = attribute_value(tag, ltag, "rel");
    if (rel && lower_ascii(*rel) == "stylesheet") {
      if (auto href = attribute_value(tag, ltag, "href")) scan.stylesheets.emplace_back(*href);
    }
  });
  for_each_tag(text, "<link", [&](std::string_view tag) {
    if (tag.find("modulepreload") != std::string_view::npos) {
      // This search wants the exact lower-case spelling and a double-quoted value, which begins 6
      // characters on, after the opening quote.
      auto p = tag.find("href=\"");
      if (p != std::string_view::npos) {
        auto start = p + 6;
        auto end = tag.find('"', start);
        if (end != std::string_view::npos) scan.preloads.emplace_back(tag.substr(start, end - start));
      }
    }
  });
  auto t = text.find("<title>");
  if (t != std::string_view::npos) {
    auto e = text.find("</title>", t + 7);
    // The text between the tags is trimmed: "<title> App </title>" gives "App". Without a closing
    // tag the title stays unset.
    if (e != std::string_view::npos) scan.title = std::string(text::trim_ascii(text.substr(t + 7, e - t - 7)));
  }
  for_each_tag(text, "<meta", [&](std::string_view tag) {
    auto name = extract_html_attribute(tag, "name");
    auto content = extract_html_attribute(tag, "content");
    // A tag lacking either attribute, such as one with just a charset, is skipped. When a name
    // occurs twice the later content replaces the earlier.
    if (name && content) scan.meta[*name] = *content;
  });
  log::info("divuduvevi_rovu::html", "HTML entry: {} scripts, {} stylesheets, {} preloads", scan.scripts.size(),
            scan.stylesheets.size(), scan.preloads.size());
  // The searches above ran on copies, so the original can be moved out without leaving a view
  // dangling.
  scan.html = std::move(html);
  return scan;
}

Result<HtmlEntryScan> scan_html_entry(const std::filesystem::path& path) {
  VORNEL_TRY(text, fs::read_file(path));
  return scan_html_text(std::move(text));
}

// A "/" is put before `entry`, so it is passed without one: "src/main.js" becomes
// src="/src/main.js". Both arguments are inserted as given.
std::string render_default_index_html(std::string_view entry, std::string_view title) {
  return fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n    <meta charset=\"UTF-8\" />\n"
      "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />\n"
      "    <title>{}</title>\n</head>\n<body>\n    <div id=\"root\"></div>\n"
      "    <script type=\"module\" src=\"/{}\"></script>\n</body>\n</html>",
      title, entry);
}

std::vector<InlineScriptImport> inline_module_imports(std::string_view html) {
  std::string lower(html);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::vector<InlineScriptImport> out;
  std::size_t pos = 0;
  // The next comment and script tag at or after `pos`, each searched again only once `pos` has
  // passed it: a page of many comments before a script is read once, not once per comment.
  std::size_t comment = lower.find("<!--"), script = lower.find("<script");
  while (pos < lower.size()) {
    if (comment != std::string::npos && comment < pos) comment = lower.find("<!--", pos);
    if (script < pos) script = lower.find("<script", pos);
    if (script == std::string::npos) break;
    // When no comment is left `comment` is npos, the largest value, and this test fails. A "<!--"
    // inside a script body is not taken for a comment, since `pos` jumps over the whole script
    // first.
    if (comment < script) {
      auto end = lower.find("-->", comment + 4);
      if (end == std::string::npos) break;
      pos = end + 3;
      continue;
    }
    auto gt = lower.find('>', script);
    if (gt == std::string::npos) break;
    auto close = lower.find("</script", gt);
    if (close == std::string::npos) break;
    // Set before the tests below, so that each `continue` goes on after this script.
    pos = close + 8;
    std::string_view tag = std::string_view(lower).substr(script, gt - script);
    if (tag.size() > 7 && !std::isspace(static_cast<unsigned char>(tag[7]))) continue;  // <scripts>, ...
    std::string_view type;
    if (auto t = tag.find("type="); t != std::string_view::npos) {
      std::string_view v = tag.substr(t + 5);
      // For "module" in double quotes the closing quote is at 7, so 6 characters from 1 are kept.
      // Without a closing quote the rest of the tag is taken.
      if (!v.empty() && (v[0] == '"' || v[0] == '\'')) v = v.substr(1, v.find(v[0], 1) - 1);
      else v = v.substr(0, v.find_first_of(" \t\r\n/"));
      type = v;
    }
    if (type != "module" || tag.find(" src=") != std::string_view::npos || tag.find("\tsrc=") != std::string_view::npos ||
        tag.find("\nsrc=") != std::string_view::npos)
      continue;
    // Cut from the page itself, not from the lower-cased copy, because specifiers keep their case.
    std::string_view body = html.substr(gt + 1, close - gt - 1);
    auto refs = find_specifier_refs(body, false);
    if (!refs) continue;
    // The body starts at gt + 1, r.start is the opening quote within it, and the last 1 steps over
    // that quote. With a ">" at 21 and a body of import "./a.js", the quote is at 7 and the offset
    // is 30.
    for (auto& r : *refs) out.push_back({std::move(r.specifier), gt + 1 + r.start + 1});
  }
  return out;
}

}  // namespace vornel::engine
