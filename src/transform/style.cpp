/*
 * Turns one stylesheet source into browser-ready code, a CSS-module class map and a source map.
 * The text first takes one of three roads: Tailwind v4 markers in the source win, then a PostCSS
 * configuration of the project, then the plain fallback. The result is parsed, lowered for the
 * browser targets and printed, and class names are scoped on the printed text. A production build
 * carries byte offset mappings through these steps, so each later change of the text has to be
 * matched by moving the offsets before the map is written.
 */
#include "transform/style.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <set>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "css/css.hpp"
#include "json/json.hpp"
#include "platform/code_frame.hpp"
#include "platform/fs.hpp"
#include "platform/hash.hpp"
#include "platform/text.hpp"

#if __has_include("config/config.hpp")
#include "config/config.hpp"
// transform_style fills its settings from the VornelConfig record when this is 1, and otherwise
// keeps the defaults of StyleSettings.
#define VORNEL_HAVE_CONFIG 1
#else
#define VORNEL_HAVE_CONFIG 0
#endif
#include "transform/browserslist.hpp"
#include "transform/postcss.hpp"
#include "transform/project_files.hpp"
#include "transform/source_map.hpp"
#include "transform/tailwind_fallback.hpp"
#include "transform/tailwind_v4.hpp"

namespace vornel::transform {

using hash::blake3_hex;
using text::is_alphabetic;
using text::is_numeric;
using text::is_white_space;
using text::next_code_point;
using text::trim_start_white_space;
using text::trim_white_space;
using text::valid_utf8;

namespace {

namespace fs = std::filesystem;

std::string_view trim(std::string_view s) { return trim_white_space(s); }

// The lines of a text: pieces between "\n", without a "\r" before the "\n".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The comparison includes the end of the text, so empty text gives one empty line and "a\n"
  // gives "a" and "".
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // A "\r" at the very end of the text, with no "\n" after it, stays part of the line.
    if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, and with an empty replacement the loop below would
  // not advance.
  if (from.empty()) return;
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // The search resumes after the inserted text, so a replacement that contains the pattern is
    // not replaced again.
    pos += to.size();
  }
}

std::string_view strip_trailing(std::string_view s, char c) {
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// Sets `len` to the byte length of the code point at `pos`, whether or not it is white space, so
// that callers can step over a multi-byte character as a whole. `pos` must be inside the text.
bool is_ws_at(std::string_view s, std::size_t pos, std::size_t& len) {
  std::size_t p = pos;
  char32_t cp = next_code_point(s, p);
  len = p - pos;
  return is_white_space(cp);
}

// The name after an "@utility " or "@variant " marker: up to the first white
// space or "{", trimmed. Returns the name and the position right after it.
std::pair<std::string, std::size_t> marker_name(std::string_view text, std::size_t from) {
  std::size_t p = from;
  while (p < text.size()) {
    std::size_t len = 1;
    // The "{" test comes first and leaves `len` unused. For "@utility tab-4 {" with `from` 9 the
    // loop stops at the space and returns "tab-4" with position 14.
    if (text[p] == '{' || is_ws_at(text, p, len)) break;
    p += len;
  }
  return {std::string(trim(text.substr(from, p - from))), p};
}

// The declarations of a @theme block, each trimmed and without its ";":
// one per line or several on one line ("--a: 1; --b: 2;"). A ";" inside
// brackets or quotes is part of the value.
std::vector<std::string_view> theme_declarations(std::string_view body) {
  std::vector<std::string_view> out;
  auto keep = [&](std::string_view piece) {
    std::string_view t = trim(piece);
    // Drops what is no custom property, such as the blank rest after a last ";" or a line holding
    // a comment.
    if (t.size() >= 2 && t.starts_with("--")) out.push_back(t);
  };
  for (std::string_view line : lines_of(body)) {
    int depth = 0;
    char quote = 0;
    std::size_t from = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (quote) {
        // Skips the escaped character, so that \" inside a string does not end it.
        if (c == '\\') ++i;
        else if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '(' || c == '[') {
        ++depth;
      } else if ((c == ')' || c == ']') && depth > 0) {
        // Depth never goes below zero: a stray closing bracket is ignored, and a later ";" still
        // separates declarations.
        --depth;
      } else if (c == ';' && depth == 0) {
        keep(line.substr(from, i - from));
        from = i + 1;
      }
    }
    // What follows the last ";" of the line may be a declaration without a terminator, so it goes
    // through the same test.
    keep(line.substr(from));
  }
  return out;
}

// Rewrites a theme body as a plain rule, one declaration per line: "--a: 1; --b: 2" becomes :root
// with "--a: 1;" and "--b: 2;". Whatever theme_declarations leaves out is lost here too.
std::string theme_as_root(std::string_view body) {
  std::string out = ":root {\n";
  for (std::string_view t : theme_declarations(body)) {
    out += "  ";
    out += t;
    out += ";\n";
  }
  out += "}";
  return out;
}

// Rewrites the Tailwind v4 at-rules of the source into ordinary CSS by text replacement. The
// import is expanded first, so the later passes run over the generated CSS as well as over the
// author's own rules.
std::string tailwind_v4_road(std::string_view source, const TailwindV4Sheet& sheet) {
  std::string text(source);
  replace_all(text, "@import \"tailwindcss\";", generate_tailwind_v4_css(sheet.theme));
  replace_all(text, "@import 'tailwindcss';", generate_tailwind_v4_css(sheet.theme));
  // @utility name { body } -> .name { body }
  while (true) {
    // Each pass searches from the start again. A rewritten rule no longer has its marker, and a
    // marker nested in a copied body is found by a later pass. A marker without a block ends the
    // loop and stays as written.
    std::size_t at = text.find("@utility ");
    if (at == std::string::npos) break;
    auto [name, after] = marker_name(text, at + 9);
    auto block = find_braced_block(text, after);
    if (!block) break;
    // The body is a view into `text`, so the replacement must be built in full before text.replace
    // moves the characters under it.
    std::string repl = "." + name + " {" + std::string(block->body) + "}";
    text.replace(at, block->end - at, repl);
  }
  // @variant name { body } -> &:name { body }; @variant name (sel) { body } -> sel { body }
  while (true) {
    std::size_t at = text.find("@variant ");
    if (at == std::string::npos) break;
    auto [name, after] = marker_name(text, at + 9);
    std::string_view rest = std::string_view(text).substr(after);
    std::string_view lead = trim_start_white_space(rest);
    std::string selector;
    std::optional<BracedBlock> block;
    if (lead.starts_with("(")) {
      // Positions are counted in `rest`, not in the trimmed `lead`, so that `after + close + 1` is
      // a correct offset in `text` whatever white space precedes the "(".
      std::size_t close = rest.find(')');
      if (close == std::string_view::npos) break;
      selector = std::string(trim(rest.substr(0, close + 1)));
      block = find_braced_block(text, after + close + 1);
    } else {
      // The short form names a pseudo-class: "@variant hover { ... }" becomes "&:hover { ... }".
      selector = "&:" + name;
      block = find_braced_block(text, after);
    }
    if (!block) break;
    std::string written = selector;
    // Takes the parentheses off an explicit selector and lets "&" stand for the root element:
    // "@variant dark (&.dark) { ... }" gives "(&.dark)", then "&.dark", and is written as
    // ":root.dark { ... }".
    if (selector.size() >= 2 && selector.front() == '(' && selector.back() == ')') {
      written = selector.substr(1, selector.size() - 2);
      replace_all(written, "&", ":root");
    }
    std::string repl = written + " {" + std::string(block->body) + "}";
    text.replace(at, block->end - at, repl);
  }
  if (sheet.has_theme) {
    // The position is looked up in the rewritten text, because the replacements above have shifted
    // everything after them.
    std::size_t at = text.find("@theme");
    if (at != std::string::npos) {
      if (auto block = find_braced_block(text, at)) {
        std::string repl = theme_as_root(block->body);
        text.replace(at, block->end - at, repl);
      }
    }
  }
  return text;
}

// Gives nothing for a missing path, a directory or a failed read alike, so callers simply go on to
// the next candidate. The error_code form keeps the file check from throwing.
std::optional<std::string> read_text(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  auto r = vornel::fs::read_file(p);
  if (!r) return std::nullopt;
  return std::move(*r);
}

PostcssConfig config_from_json(const json::Value& v) { return read_postcss_config(v); }

}  // namespace

// Finds the PostCSS configuration of a project. The first listed file that can be read decides,
// even if it names no plugin, and package.json is consulted when none of them can be read. No
// result means that transform_stylesheet goes on to the fallback.
std::optional<PostcssConfig> project_postcss_config(std::string_view root) {
  static constexpr std::string_view names[] = {"postcss.config.js",  "postcss.config.ts", "postcss.config.mjs",
                                               "postcss.config.cjs", ".postcssrc.json",   ".postcssrc.js"};
  // An empty root stands for the current directory.
  const fs::path dir(root.empty() ? std::string_view(".") : root);
  for (std::string_view name : names) {
    auto text = read_text(dir / name);
    if (!text) continue;
    // JSON is tried first whatever the file extension. A script such as "export default { ... }"
    // does not parse as JSON and goes to the text scan, which never runs the script.
    if (auto v = json::parse(*text)) return config_from_json(*v);
    return scan_postcss_config_text(*text);
  }
  auto pkg = read_text(dir / "package.json");
  if (!pkg) return std::nullopt;
  auto v = json::parse(*pkg);
  if (!v || !v->is_object()) return std::nullopt;
  const json::Value* member = v->as_object()->find("postcss");
  if (!member) return std::nullopt;
  return config_from_json(*member);
}

namespace {

std::string postcss_text(std::string_view source, std::string_view path, const PostcssConfig& config,
                         std::string_view root, bool production) {
  return run_postcss(source, path, config.plugins, root, production);
}

std::string fallback_text(std::string_view source) { return apply_tailwind_fallback(source); }

// Decides where a class name ends for both CSS-module rewriters. ASCII letters, digits, "_" and
// "-" count, and beyond ASCII any alphabetic or numeric code point.
bool is_class_char(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_' || cp == '-';
  }
  return is_alphabetic(cp) || is_numeric(cp);
}

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// Finds the first "{" at or after `start` and its matching "}" by counting braces. The body
// excludes both braces and `end` is the offset just after the closing one: for "a { b { } } c"
// from 0 the body is " b { } " and `end` is 11. Gives nothing when there is no "{". The body is a
// view into `text` and lives no longer than it.
std::optional<BracedBlock> find_braced_block(std::string_view text, std::size_t start) {
  if (start > text.size()) return std::nullopt;
  std::size_t open = text.find('{', start);
  if (open == std::string_view::npos) return std::nullopt;
  int depth = 1;
  std::size_t i = open + 1;
  for (; i < text.size(); ++i) {
    if (text[i] == '{') ++depth;
    else if (text[i] == '}' && --depth == 0) break;
  }
  if (i >= text.size()) {
    // Unclosed: the last character serves as the closing brace.
    if (open + 1 >= text.size()) return BracedBlock{{}, text.size()};
    // For "a{bc" the brace is at 1, so the body is "b" and `end` is 4, the size of the text.
    return BracedBlock{text.substr(open + 1, text.size() - 1 - (open + 1)), text.size()};
  }
  return BracedBlock{text.substr(open + 1, i - open - 1), i + 1};
}

// Detects Tailwind v4 syntax and collects the theme variables. The import, a @theme, a @utility or
// a @variant is each enough to set `is_v4`, which sends the whole sheet down tailwind_v4_road
// instead of through PostCSS.
TailwindV4Sheet parse_tailwind_v4(std::string_view text) {
  TailwindV4Sheet sheet;
  if (text.find("@import \"tailwindcss\"") != std::string_view::npos ||
      text.find("@import 'tailwindcss'") != std::string_view::npos)
    sheet.is_v4 = true;
  std::size_t theme = text.find("@theme");
  if (theme != std::string_view::npos) {
    sheet.has_theme = sheet.is_v4 = true;
    if (auto block = find_braced_block(text, theme)) {
      for (std::string_view t : theme_declarations(block->body)) {
        std::size_t colon = t.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = trim(t.substr(0, colon));
        std::string_view value = trim(strip_trailing(trim(t.substr(colon + 1)), ';'));
        if (value.empty()) continue;
        // Names are stored without their dashes: "--color-brand: #f00" becomes "color-brand" with
        // "#f00". Cutting two characters is in range because theme_declarations keeps pieces that
        // start with "--". A name declared again takes the later value.
        sheet.theme[std::string(name.substr(2))] = std::string(value);
      }
    }
  }
  if (text.find("@utility ") != std::string_view::npos || text.find("@variant ") != std::string_view::npos)
    sheet.is_v4 = true;
  return sheet;
}

namespace {

// The member names of the object written after "plugins:" in a script
// configuration (`plugins: { tailwindcss: {}, 'postcss-import': {} }`), in
// the order written; nothing when `plugins` is no object (an array of calls).
std::optional<std::vector<std::string>> plugin_object_keys(std::string_view text) {
  std::size_t at = std::string_view::npos;
  // The spellings are tried in this order, and the first one found anywhere in the text fixes
  // where the object is looked for.
  for (std::string_view key : {"plugins:", "plugins :", "\"plugins\":", "'plugins':"}) {
    at = text.find(key);
    if (at != std::string_view::npos) {
      at += key.size();
      break;
    }
  }
  if (at == std::string_view::npos) return std::nullopt;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  // An array or a variable after the key is left to the line scan in scan_postcss_config_text.
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  std::vector<std::string> keys;
  // The scan starts on the opening "{", which raises the depth to 1. Members of the plugins object
  // are therefore at depth 1, and the options nested in them are deeper and ignored.
  int depth = 0;
  // True at the start of the object and after each "," at depth 1, false once a name is read. This
  // keeps the value after the ":" from being taken for another plugin name.
  bool want_key = true;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '/' && i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '*')) {
      // A plugin commented out is not listed.
      std::size_t end = text[i + 1] == '/' ? text.find('\n', i) : text.find("*/", i + 2);
      // An unclosed comment hides the rest of the text, so the names found so far are the result.
      if (end == std::string_view::npos) break;
      // Leaves `i` on the last character of the comment, as the loop adds one.
      i = text[i + 1] == '/' ? end : end + 1;
    } else if (c == '\'' || c == '"' || c == '`') {
      std::size_t close = text.find(c, i + 1);
      if (close == std::string_view::npos) break;
      // A quoted name counts as a key in the same place as a bare one. A template literal is
      // skipped as a whole but never read as a key.
      if (depth == 1 && want_key && c != '`') {
        keys.emplace_back(text.substr(i + 1, close - i - 1));
        want_key = false;
      }
      // Jumping to the closing quote keeps brackets and commas inside strings from changing the
      // depth or asking for a key.
      i = close;
    } else if (c == '{' || c == '[' || c == '(') {
      ++depth;
    } else if (c == '}' || c == ']' || c == ')') {
      if (--depth == 0) return keys;
    } else if (depth == 1 && c == ',') {
      want_key = true;
    } else if (depth == 1 && want_key && (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$')) {
      std::size_t e = i;
      while (e < text.size() && (std::isalnum(static_cast<unsigned char>(text[e])) || text[e] == '_' ||
                                 text[e] == '$' || text[e] == '-'))
        ++e;
      keys.emplace_back(text.substr(i, e - i));
      want_key = false;
      // The loop's own increment then lands on the first character after the name.
      i = e - 1;
    }
  }
  // Reached when the object is not closed; the names read up to there still count.
  return keys;
}

}  // namespace

// Reads plugin names out of a script configuration without running it. An object after "plugins"
// gives its member names; otherwise each line is searched for a require("name") or an import ...
// from "name". The options written in the script are not read: every plugin gets empty ones.
PostcssConfig scan_postcss_config_text(std::string_view text) {
  PostcssConfig config;
  // The object form names each plugin by a member; the lines' imports are
  // not plugins then.
  if (auto keys = plugin_object_keys(text)) {
    for (auto& k : *keys) config.plugins.push_back({std::move(k), {}});
    return config;
  }
  // The text inside the quotes a piece starts with, up to the same quote character; nothing when
  // it does not start with a quote or the quote is not closed.
  auto quoted = [](std::string_view s) -> std::optional<std::string_view> {
    if (s.empty() || (s[0] != '\'' && s[0] != '"')) return std::nullopt;
    std::size_t close = s.find(s[0], 1);
    if (close == std::string_view::npos) return std::nullopt;
    return s.substr(1, close - 1);
  };
  for (std::string_view raw : lines_of(text)) {
    std::string_view line = trim(raw);
    if (line.size() >= 2 && (line.starts_with("//") || line.starts_with("/*"))) continue;
    std::size_t req = line.find("require(");
    // The 8 is the length of "require(". The argument must start with a quote, so
    // require(variable) falls through to the "from" test.
    if (req != std::string_view::npos && req + 8 < line.size() && (line[req + 8] == '\'' || line[req + 8] == '"')) {
      if (auto name = quoted(line.substr(req + 8))) config.plugins.push_back({std::string(*name), {}});
      continue;
    }
    std::size_t from = line.find(" from ");
    if (from == std::string_view::npos) continue;
    auto name = quoted(trim(line.substr(from + 6)));
    if (!name) continue;
    // Relative paths and the "@/" form are taken as project modules, not plugins. A scoped package
    // such as "@scope/plugin" passes, as its second character is not "/".
    if (name->starts_with(".") || (name->size() >= 2 && name->starts_with("@/"))) continue;
    config.plugins.push_back({std::string(*name), {}});
  }
  return config;
}

// Each rule is written out as it is met, and the search goes on after it in
// the text as given (a rule put back in place in a copy of the whole text cost
// a copy of the rest per rule).
std::string polyfill_container_queries(std::string_view css) {
  const std::string_view text = css;
  std::string out;
  // Everything before `copied` in the source is already in `out`, while `pos` is where the next
  // search begins. They differ after a rule without a block: the search moves past it, and its
  // text is copied later with the next piece.
  std::size_t copied = 0;
  std::size_t pos = 0;
  while (true) {
    std::size_t at = text.find("@container ", pos);
    if (at == std::string::npos) break;
    const std::size_t rest = at + 11;
    std::string_view r = text.substr(rest);
    std::string name;
    std::size_t cond_start;
    std::size_t first_paren = r.find('(');
    // Without a name the condition follows at once, as in "@container (min-width: 400px)".
    // Otherwise the name runs up to the first white space or "(", as in "@container sidebar
    // (min-width: 400px)".
    if (trim_start_white_space(r).starts_with("(")) {
      cond_start = rest + first_paren;
    } else {
      std::size_t p = 0;
      while (p < r.size()) {
        std::size_t len = 1;
        if (r[p] == '(' || is_ws_at(r, p, len)) break;
        p += len;
      }
      name = std::string(trim(r.substr(0, p)));
      // Without any "(" the condition starts right after the name.
      cond_start = first_paren != std::string_view::npos ? rest + first_paren : rest + p;
    }
    std::size_t close = text.find(')', cond_start);
    std::string condition;
    // Stays empty when no ")" follows.
    if (close != std::string::npos) condition = std::string(trim(text.substr(cond_start, close + 1 - cond_start)));
    std::string_view part = condition;
    while (!part.empty() && (part.front() == '(' || part.front() == ')')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == '(' || part.back() == ')')) part.remove_suffix(1);
    // Makes a class name from the condition: "(min-width: 400px)" loses its parentheses, ":"
    // becomes "-" and spaces go, giving "min-width-400px". A "." becomes "p", so 10.5rem gives
    // "10p5rem", because a dot would start another class in the selector.
    std::string cls_part;
    for (char c : part) {
      if (c == ':') cls_part += '-';
      else if (c == ' ') continue;
      else if (c == '.') cls_part += 'p';
      else cls_part += c;
    }
    // With the container name the example above becomes "cq-sidebar-min-width-400px", without it
    // "cq-min-width-400px".
    std::string cls = name.empty() ? "cq-" + cls_part : "cq-" + name + "-" + cls_part;
    auto block = find_braced_block(text, close != std::string::npos ? close + 1 : cond_start);
    if (!block) {
      pos = rest;
      continue;
    }
    std::string body(block->body);
    // The body is written twice under the generated class: once inside the container rule and once
    // in a rule without the condition.
    std::string repl = "@container " + name + " " + condition + " {\n" + "  ." + cls + " {\n" + body + "\n  }\n}\n" +
                       "/* @container polyfill: ." + cls + " */\n" + "." + cls + " {\n" + body + "\n}";
    if (out.empty()) out.reserve(text.size() + repl.size());
    out.append(text.substr(copied, at - copied));
    out += repl;
    // Both move past the closing brace, so a container rule nested in this body is copied as it
    // stands.
    copied = pos = block->end;
  }
  // A rewritten rule ends after offset 0, so zero means that nothing was replaced.
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

namespace {

// The scoped name is "_", the name, "_" and the first six hex digits of the BLAKE3 hash of
// "path:name". It depends on nothing else, so `composes` can compute a class of another file
// without reading it, provided both sides use the same spelling of the path.
std::string css_module_scoped(std::string_view path, std::string_view name) {
  return "_" + std::string(name) + "_" + blake3_hex(std::string(path) + ":" + std::string(name)).substr(0, 6);
}

// Where the run of class-name characters from `p` ends.
std::size_t class_chars_end(std::string_view css, std::size_t p) {
  while (p < css.size()) {
    // `p` moves on when the whole code point belongs to the name, so the end never falls inside a
    // multi-byte character.
    std::size_t q = p;
    char32_t cp = next_code_point(css, q);
    if (!is_class_char(cp)) break;
    p = q;
  }
  return p;
}

// The length of the class name at `i` (after a "."), 0 when none starts there
// (a class name never starts with a digit, nor with "-" and a digit).
std::size_t class_name_length(std::string_view css, std::size_t i) {
  if (i >= css.size()) return 0;
  // This is what keeps ".5em" from being read as a class.
  if (css[i] >= '0' && css[i] <= '9') return 0;
  if (css[i] == '-' && i + 1 < css.size() && css[i + 1] >= '0' && css[i + 1] <= '9') return 0;
  return class_chars_end(css, i) - i;
}

// Inside a quoted string (`quote` is its quote): the character at `i` copied to `out`, with the one
// a backslash escapes; the closing quote ends the string.
void copy_quoted(std::string_view s, std::size_t& i, char& quote, std::string& out) {
  char c = s[i];
  out += c;
  // On return `i` is on the last character copied, and the caller's loop steps past it.
  if (c == '\\' && i + 1 < s.size()) out += s[++i];
  else if (c == quote) quote = 0;
}

// The index of the ")" that closes the "(" before `i`.
std::size_t closing_paren(std::string_view s, std::size_t i) {
  // Starts at 1 because the opening parenthesis lies before `i`. Parentheses inside quotes are not
  // counted. When none closes it the result is the size of the text, which makes the callers'
  // loops end.
  int depth = 1;
  char quote = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i;
    }
  }
  return s.size();
}

// Collects what one stylesheet declares while css_module_transform feeds it selectors and
// `composes` values in text order. The classes in order of first use, the names composed onto each
// and the imported files build up across calls, so classes() and imports() are complete once the
// whole text is scanned.
class CssModuleWriter {
 public:
  // `path` goes into the hashes and `file` is the base for relative `composes` paths; an empty
  // `file` falls back to `path`.
  CssModuleWriter(std::string_view path, std::string_view file) : path_(path), file_(file.empty() ? path : file) {}

  // A selector with its local classes scoped: :global(...) unwrapped and left
  // as written, :local(...) unwrapped and scoped; `locals` gets the classes.
  std::string selector(std::string_view sel, std::vector<std::string>& locals) {
    std::string out;
    bool global = false;  // after a bare ":global", up to the next ","
    char quote = 0;
    for (std::size_t i = 0; i < sel.size(); ++i) {
      char c = sel[i];
      if (quote) {
        copy_quoted(sel, i, quote, out);
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
        out += c;
        continue;
      }
      if (c == ',') global = false;
      // The form with parentheses is tested before the bare one, since ":global" is also a prefix
      // of ":global(".
      if (c == ':' && (sel.compare(i, 8, ":global(") == 0 || sel.compare(i, 7, ":local(") == 0)) {
        bool is_global = sel[i + 1] == 'g';
        // `open` is the offset just after the "(": 8 and 7 are the lengths of ":global(" and
        // ":local(".
        std::size_t open = i + (is_global ? 8 : 7);
        std::size_t close = closing_paren(sel, open);
        std::string_view inner = sel.substr(open, close - open);
        if (is_global) out.append(inner);
        else out += selector(inner, locals);
        // Leaves `i` on the ")", which is dropped together with the opening part.
        i = close;
        continue;
      }
      if (c == ':' && (sel.compare(i, 7, ":global") == 0 || sel.compare(i, 6, ":local") == 0)) {
        bool is_global = sel[i + 1] == 'g';
        std::size_t end = i + (is_global ? 7 : 6);
        // The next character must not continue the word, so ":globally" is not taken for
        // ":global".
        if (end >= sel.size() || !is_class_char(static_cast<unsigned char>(sel[end]))) {
          // A bare ":local" turns scoping on again. In ":global .a, .b" the marker and the space
          // after it are dropped, ".a" stays as written, the comma ends the global part and "b" is
          // scoped.
          global = is_global;
          while (end < sel.size() && sel[end] == ' ') ++end;
          i = end - 1;
          continue;
        }
      }
      if (c == '.' && !global) {
        if (std::size_t n = class_name_length(sel, i + 1)) {
          std::string name(sel.substr(i + 1, n));
          out += '.';
          out += scoped(name);
          locals.push_back(name);
          // From the "." this reaches the last character of the name. Where no name starts, the
          // dot is written as it is below.
          i += n;
          continue;
        }
      }
      out += c;
    }
    return out;
  }

  // composes: a b / composes: x from "./other.module.css" / composes: y from
  // global, for the classes of the rule.
  void composes(std::string_view value, const std::vector<std::string>& rule_classes) {
    value = text::trim_ascii(value);
    std::string_view names = value, from;
    // The last " from " separates the names from their origin. Without one, the names are classes
    // of this same stylesheet.
    if (auto at = value.rfind(" from "); at != std::string_view::npos) {
      names = value.substr(0, at);
      from = text::trim_ascii(value.substr(at + 6));
    }
    std::vector<std::string> added;
    std::string other_path;
    if (!from.empty() && (from.front() == '"' || from.front() == '\'')) {
      // Removes the quotes; a lone quote gives an empty specifier.
      std::string specifier(from.substr(1, from.size() >= 2 ? from.size() - 2 : 0));
      // Resolved by text alone, without touching the disk: "./base.module.css" in
      // "src/a/button.module.css" becomes "src/a/base.module.css". The hash matches when the other
      // stylesheet is transformed under that same path.
      other_path = (std::filesystem::path(file_).parent_path() / specifier).lexically_normal().string();
      // Each specifier is kept once, as written, and css_module_transform turns it into an
      // @import.
      if (std::find(imports_.begin(), imports_.end(), specifier) == imports_.end()) imports_.push_back(specifier);
    }
    std::size_t i = 0;
    while (i < names.size()) {
      while (i < names.size() && names[i] == ' ') ++i;
      std::size_t e = names.find(' ', i);
      if (e == std::string_view::npos) e = names.size();
      std::string_view name = names.substr(i, e - i);
      if (!name.empty()) {
        if (from == "global") added.emplace_back(name);
        else if (!other_path.empty()) added.push_back(css_module_scoped(other_path, name));
        else added.push_back(scoped(std::string(name)));
      }
      i = e;
    }
    for (const auto& c : rule_classes)
      for (const auto& a : added) {
        // Keyed by the unscoped class name. Repeated compositions collapse to one entry, and the
        // order of first mention is kept.
        auto& list = composed_[c];
        if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
      }
  }

  // Registers the name on first use and returns its scoped form. The order of these first uses is
  // the order of the class map.
  std::string scoped(const std::string& name) {
    if (std::find(order_.begin(), order_.end(), name) == order_.end()) order_.push_back(name);
    return css_module_scoped(path_, name);
  }

  // The value of a class is its own scoped name followed by the composed ones, separated by
  // spaces, ready for a class attribute.
  std::vector<CssModuleClass> classes() const {
    std::vector<CssModuleClass> out;
    for (const auto& name : order_) {
      std::string value = css_module_scoped(path_, name);
      if (auto it = composed_.find(name); it != composed_.end())
        for (const auto& c : it->second) value += " " + c;
      out.push_back({name, std::move(value)});
    }
    return out;
  }
  const std::vector<std::string>& imports() const { return imports_; }

 private:
  std::string path_;
  std::string file_;
  std::vector<std::string> order_;
  std::unordered_map<std::string, std::vector<std::string>> composed_;
  std::vector<std::string> imports_;
};

}  // namespace

// Scopes the classes of a stylesheet and resolves its `composes` declarations in a single scan.
// Text is cut at "{", ";" and "}": what precedes a "{" is a selector or an at-rule, and the other
// pieces are declarations. Strings, comments and parenthesised values are jumped over, so that
// such characters inside them do not cut the text.
CssModuleOutput css_module_transform(std::string_view css, std::string_view path, std::string_view file) {
  CssModuleWriter writer(path, file);
  std::string out;
  out.reserve(css.size() + css.size() / 4);
  std::vector<std::vector<std::string>> rules;  // the local classes of each open rule
  // Start of the text not yet written. Each cut handles the piece from `seg` to the cut and moves
  // `seg` on.
  std::size_t seg = 0;
  char quote = 0;
  auto prelude = [&](std::size_t end) {
    std::string_view part = css.substr(seg, end - seg);
    std::size_t lead = 0;
    while (lead < part.size() && std::isspace(static_cast<unsigned char>(part[lead]))) ++lead;
    std::vector<std::string> locals;
    if (lead < part.size() && part[lead] == '@') out.append(part);  // an at-rule's prelude
    else out += writer.selector(part, locals);
    // Every "{" adds an entry, an empty one for at-rules, so that the pop at each "}" stays in
    // step with the nesting.
    rules.push_back(std::move(locals));
    seg = end;
  };
  // Writes the piece up to `end`, or hands a `composes` to the writer and leaves it out of the
  // CSS. `dropped_terminator` says that `end` is at a ";" which has to go with it. Returns true
  // when the piece was dropped.
  auto declaration = [&](std::size_t end, bool dropped_terminator) {
    std::string_view part = css.substr(seg, end - seg);
    std::size_t lead = 0;
    while (lead < part.size() && std::isspace(static_cast<unsigned char>(part[lead]))) ++lead;
    std::string_view decl = part.substr(lead);
    auto colon = decl.find(':');
    // White space alone may stand between the word and the ":", so a longer property name that
    // begins with "composes" stays an ordinary declaration.
    bool composes = decl.starts_with("composes") && colon != std::string_view::npos &&
                    decl.substr(8, colon - 8).find_first_not_of(" \t\n\r") == std::string_view::npos;
    if (composes) {
      // The composition applies to the innermost open block; directly inside an at-rule there are
      // no classes to attach to.
      writer.composes(decl.substr(decl.find(':') + 1), rules.empty() ? std::vector<std::string>{} : rules.back());
      seg = end + (dropped_terminator ? 1 : 0);
      return true;
    }
    out.append(part);
    seg = end;
    return false;
  };
  for (std::size_t i = 0; i < css.size(); ++i) {
    char c = css[i];
    if (quote) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      auto e = css.find("*/", i + 2);
      // Stops on the final "/" of the comment. An unclosed comment ends the scan, and its text
      // goes out with the remainder.
      i = e == std::string_view::npos ? css.size() : e + 1;
    } else if (c == '(' && !rules.empty()) {
      // Without this jump the ";" in url(data:image/png;base64,...) would end the declaration. It
      // applies inside a block, where values stand.
      i = closing_paren(css, i + 1);  // url(...), var(...): inside a value
    } else if (c == '{') {
      prelude(i);
      out += '{';
      seg = i + 1;
    } else if (c == ';' && !rules.empty()) {
      if (!declaration(i, true)) {
        out += ';';
        seg = i + 1;
      }
    } else if (c == '}') {
      // The last declaration of a block may have no ";", and there is then no terminator to drop.
      declaration(i, false);
      // A dropped last declaration leaves a ";" before the "}": harmless.
      out += '}';
      seg = i + 1;
      if (!rules.empty()) rules.pop_back();
    }
  }
  // Text after the last block (or a text without any) is read as a selector.
  if (seg < css.size()) {
    std::vector<std::string> locals;
    out += rules.empty() ? writer.selector(css.substr(seg), locals) : std::string(css.substr(seg));
  }
  CssModuleOutput result;
  result.classes = writer.classes();
  // The imports go in front because CSS accepts @import only before the other rules.
  for (const auto& specifier : writer.imports()) result.code += "@import " + text::js_string_literal(specifier) + ";";
  result.code += out;
  return result;
}

// The classes that can become named exports of a script module, each once and in class-map order.
// "btn-primary" fails on its "-" and "default" because it is reserved. The views point into
// `classes`, which must outlive the result.
std::vector<std::string_view> css_module_export_names(const std::vector<CssModuleClass>& classes) {
  static const std::set<std::string_view> reserved = {
      "await", "break", "case", "catch", "class", "const", "continue", "debugger", "default", "delete", "do",
      "else", "enum", "export", "extends", "false", "finally", "for", "function", "if", "implements", "import",
      "in", "instanceof", "interface", "let", "new", "null", "package", "private", "protected", "public",
      "return", "static", "super", "switch", "this", "throw", "true", "try", "typeof", "var", "void", "while",
      "with", "yield", "arguments", "eval"};
  auto identifier = [](std::string_view n) {
    if (n.empty() || std::isdigit(static_cast<unsigned char>(n[0]))) return false;
    return std::all_of(n.begin(), n.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
    });
  };
  std::vector<std::string_view> names;
  std::set<std::string_view> seen;
  for (const auto& c : classes)
    if (identifier(c.name) && !reserved.contains(c.name) && seen.insert(c.name).second) names.push_back(c.name);
  return names;
}

std::string css_module_named_exports(const std::vector<CssModuleClass>& classes) {
  std::string out;
  // The names are a subsequence of `classes` in the same order, so one index that only moves
  // forward finds each entry and cannot run past the end.
  std::size_t k = 0;
  for (std::string_view name : css_module_export_names(classes)) {
    while (classes[k].name != name) ++k;
    out += "export const " + std::string(name) + " = " + text::js_string_literal(classes[k].scoped) + ";\n";
  }
  return out;
}

// Makes an absolute path relative to the root, so that scoped names do not depend on where the
// project lies on disk: "/app/src/a.module.css" under "/app" gives "src/a.module.css". A path that
// is already relative, or an empty root, gives the path back unchanged.
std::string css_module_path(std::string_view path, std::string_view root) {
  const std::filesystem::path p{std::string(path)};
  if (!p.is_absolute() || root.empty()) return std::string(path);
  std::error_code ec;
  const auto base = std::filesystem::absolute(std::filesystem::path(std::string(root)), ec);
  if (ec) return std::string(path);
  const auto rel = p.lexically_normal().lexically_relative(base.lexically_normal());
  // lexically_relative gives an empty path when there is no relation, for example between two
  // drives.
  if (rel.empty()) return std::string(path);
  return rel.generic_string();
}

std::vector<CssModuleClass> scope_css_module_classes(std::string_view css, std::string_view path) {
  return css_module_transform(css, path).classes;
}

// Applies a class list made earlier to a stylesheet. Classes missing from the list stay as
// written, and nothing is registered or composed here.
std::string apply_css_module_classes(std::string_view css, const std::vector<CssModuleClass>& classes) {
  // Both sides are views into `classes`. The first entry for a name wins, as emplace does not
  // overwrite.
  std::unordered_map<std::string_view, std::string_view> scoped;
  for (const auto& c : classes) scoped.emplace(c.name, c.scoped);
  // Only selector text (what comes before a "{") names classes; declaration
  // values such as 0.5em never change.
  std::string out;
  out.reserve(css.size() + classes.size() * 8);
  std::size_t seg = 0;
  // Writes the piece from `seg` to `end`, which includes the character that ended it, and replaces
  // class names when that character was a "{".
  auto flush = [&](std::size_t end, bool selector) {
    std::string_view part = css.substr(seg, end - seg);
    if (!selector) {
      out.append(part);
      seg = end;
      return;
    }
    char quote = 0;
    for (std::size_t i = 0; i < part.size(); ++i) {
      char c = part[i];
      if (quote) {
        copy_quoted(part, i, quote, out);
        continue;
      }
      // The opening quote is still written by the last line of the loop; from the next character
      // on copy_quoted takes over.
      if (c == '"' || c == '\'') quote = c;
      if (c == '.' && i + 1 < part.size() && !(part[i + 1] >= '0' && part[i + 1] <= '9')) {
        std::size_t p = class_chars_end(part, i + 1);
        auto it = scoped.find(part.substr(i + 1, p - i - 1));
        if (p > i + 1 && it != scoped.end()) {
          out += '.';
          out.append(it->second);
          i = p - 1;
          continue;
        }
      }
      out += c;
    }
    seg = end;
  };
  char quote = 0;
  for (std::size_t i = 0; i < css.size(); ++i) {
    char c = css[i];
    if (quote) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    else if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      auto e = css.find("*/", i + 2);
      i = e == std::string_view::npos ? css.size() : e + 1;
    } else if (c == '{') {
      flush(i + 1, true);
    } else if (c == '}' || c == ';') {
      flush(i + 1, false);
    }
  }
  // Text after the last cut has no "{" behind it, so it is copied unchanged.
  flush(css.size(), false);
  return out;
}

// Builds a map that pairs lines by number: line n of the output points at line n of the source. It
// knows nothing of the real origin of an item, unlike css_printed_source_map, which works from the
// printer's offsets.
std::string css_inline_source_map(std::string_view path, std::string_view source, std::string_view css) {
  std::string file;
  std::size_t slash = path.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A path without a usable last part, such as one ending in "/", gets a placeholder name.
  if (last.empty() || last == "." || last == ".." || !valid_utf8(last)) file = "unknown.css";
  else file = std::string(last);
  replace_all(file, ".scss", ".css");
  replace_all(file, ".less", ".css");

  // A final "\n" does not open another line: "a\nb" and "a\nb\n" both count 2.
  auto line_count = [](std::string_view t) {
    if (t.empty()) return std::size_t{0};
    std::size_t n = static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n'));
    return t.back() == '\n' ? n : n + 1;
  };
  // Lines beyond the shorter text have no partner and get no segment.
  const std::size_t lines = std::min(line_count(source), line_count(css));
  std::string mappings;
  if (lines > 0) {
    mappings.reserve(lines * 5);
    mappings += "AAAA";
    // Generated column 0, source 0, one source line down, source column 0.
    const std::string next = std::string(";") + kB64[0] + kB64[0] + kB64[2] + kB64[0];
    // The fields are differences from the previous segment, which is why every further line has
    // the same text. Three lines give "AAAA;AACA;AACA", where "C" encodes +1.
    for (std::size_t i = 1; i < lines; ++i) mappings += next;
  }
  json::Object map;
  map.insert_or_assign("file", json::Value(file));
  map.insert_or_assign("mappings", json::Value(mappings));
  map.insert_or_assign("names", json::Value(json::Array{}));
  map.insert_or_assign("sourceRoot", json::Value(std::string()));
  map.insert_or_assign("sources", json::Value(json::Array{json::Value(path)}));
  map.insert_or_assign("sourcesContent", json::Value(json::Array{json::Value(source)}));
  map.insert_or_assign("version", json::Value(3));
  return json::write(json::Value(std::move(map)));
}

// Writes the map from the printer's offsets. In "inline" mode the map is appended to `css` and
// nothing is returned; in the other modes the map itself is the result. The offsets must already
// refer to the final `css` and to `source`.
std::optional<std::string> css_printed_source_map(std::string& css, std::string_view path, std::string_view source,
                                                  std::string_view mode,
                                                  const std::vector<css::PrintedMapping>& mappings) {
  std::vector<js::CodeMapping> segments;
  segments.reserve(mappings.size());
  for (const auto& m : mappings) segments.push_back({m.generated, m.original, {}});
  // The script helper writes the map (asked for a side file, it leaves the
  // text alone); a stylesheet names an inline one in a comment of its own syntax.
  auto map = apply_source_map(css, path, source, mode == "inline" ? "external" : mode, segments);
  if (mode != "inline" || !map) return map;
  // Puts the comment on a line of its own.
  if (!css.empty() && css.back() != '\n') css += '\n';
  css += "/*# sourceMappingURL=data:application/json;base64,";
  css += text::base64_encode(*map);
  css += " */";
  return std::nullopt;
}

namespace {

// Offsets into `from` moved to the same places in `to`, a text that differs
// from it in a few spots; offsets inside a changed spot go to its start.
void move_originals(std::vector<css::PrintedMapping>& mappings, std::string_view from, std::string_view to) {
  std::vector<js::CodeMapping> moved;
  moved.reserve(mappings.size());
  // The two sides are swapped on purpose: move_originals uses move_mappings, which shifts the
  // `generated` side, to shift the original offsets. They are swapped back afterwards and put in
  // generated order again.
  for (const auto& m : mappings) moved.push_back({m.original, m.generated, {}});
  std::stable_sort(moved.begin(), moved.end(), [](const auto& a, const auto& b) { return a.generated < b.generated; });
  move_mappings(moved, diff_texts(from, to));
  mappings.clear();
  for (const auto& m : moved) mappings.push_back({m.original, m.generated});
  std::stable_sort(mappings.begin(), mappings.end(), [](const auto& a, const auto& b) { return a.generated < b.generated; });
}

// Generated offsets moved from `from` to `to` (the same text with a few spots changed).
void move_generated(std::vector<css::PrintedMapping>& mappings, std::string_view from, std::string_view to) {
  // Here the generated side is the one to move, so no swap is needed and the mappings keep their
  // order.
  std::vector<js::CodeMapping> moved;
  moved.reserve(mappings.size());
  for (const auto& m : mappings) moved.push_back({m.generated, m.original, {}});
  move_mappings(moved, diff_texts(from, to));
  mappings.clear();
  for (const auto& m : moved) mappings.push_back({m.generated, m.original});
}

// The place a stylesheet parser message ends with (" at line L, column C"):
// where that suffix starts, the line and the column.
struct ParserPlace {
  std::size_t suffix = 0, line = 0, column = 0;
};
std::optional<ParserPlace> parser_place(std::string_view error) {
  constexpr std::string_view kAt = " at line ";
  // The last occurrence is the suffix, even if the message itself contains " at line ".
  std::size_t at = error.rfind(kAt);
  if (at == std::string_view::npos) return std::nullopt;
  ParserPlace place{at};
  if (std::sscanf(std::string(error.substr(at + kAt.size())).c_str(), "%zu, column %zu", &place.line, &place.column) != 2)
    return std::nullopt;
  // Lines and columns count from 1, so a zero is no usable place.
  if (place.line == 0 || place.column == 0) return std::nullopt;
  return place;
}

// "path:line:column: message" and the frame of a stylesheet parser error.
std::optional<std::string> css_error_frame(std::string_view error, std::string_view text, std::string_view path,
                                           std::string_view root) {
  auto place = parser_place(error);
  // A message without a place has no frame, and transform_stylesheet then reports the error alone.
  if (!place) return std::nullopt;
  std::size_t offset = code_frame::offset_of(text, place->line, place->column);
  std::string shown = code_frame::display_path(std::filesystem::path(path), std::filesystem::path(root));
  return code_frame::describe(shown, text, offset, offset, error.substr(0, place->suffix));
}

}  // namespace

Error css_parse_error(std::string_view path, std::string_view error) {
  return Error::format("CSS parse error in {}: {}", path, error);
}
// Checks a stylesheet by parsing it; no result means that it parses. The place is cut off the
// message and returned as an offset into `css`, so that a caller can express it in the file around
// it.
std::optional<StylesheetProblem> stylesheet_problem(std::string_view css) {
  auto parsed = css::parse_stylesheet(css);
  if (parsed) return std::nullopt;
  std::string message = parsed.error().message();
  auto place = parser_place(message);
  // Without a place the problem points at the start and keeps the whole message.
  if (!place) return StylesheetProblem{0, std::move(message)};
  return StylesheetProblem{code_frame::offset_of(css, place->line, place->column), message.substr(0, place->suffix)};
}

// Reports a style problem at its place in the component file. `offset` is where `css` begins in
// `source`: a block at 120 with a problem at 15 is reported at 135. That holds as long as `css`
// stands in `source` unaltered.
std::optional<Error> component_style_error(std::string_view source, std::size_t offset, std::string_view css,
                                           std::string_view path, std::string_view root) {
  auto problem = stylesheet_problem(css);
  if (!problem) return std::nullopt;
  // Limited to the end of the file, so that the place looked up is inside it.
  const std::size_t spot = std::min(offset + problem->offset, source.size());
  const auto place = code_frame::locate(source, spot);
  Error e = css_parse_error(path, fmt::format("{} at line {}, column {}", problem->message, place.line, place.column));
  e.caused_by(code_frame::describe(code_frame::display_path(fs::path(path), fs::path(root)), source, spot, spot,
                                   problem->message));
  return e;
}

// Shrinks a component's style for the given targets. When parsing, minifying or printing fails the
// text comes back unchanged and no error is reported, so a caller that wants the message has to
// ask component_style_error.
std::string minify_component_style(std::string_view css, const std::optional<css::BrowserTargets>& targets) {
  auto sheet = css::parse_stylesheet(css);
  if (!sheet) return std::string(css);
  if (!css::minify_stylesheet(*sheet, {.targets = targets})) return std::string(css);
  auto out = css::print_stylesheet(*sheet, {.minify = true, .targets = targets});
  if (!out) return std::string(css);
  return std::move(*out);
}

Error css_nesting_error(std::string_view path, std::string_view error) {
  return Error::format("CSS nesting transpile error in {}: {}", path, error);
}
Error css_minify_error(std::string_view path, std::string_view error) {
  return Error::format("CSS minify error in {}: {}", path, error);
}
Error css_serialize_error(std::string_view path, std::string_view error) {
  return Error::format("CSS serialize error in {}: {}", path, error);
}

bool postcss_inlines_imports(std::string_view root) { return postcss_inlines_imports(project_postcss_config(root)); }

// False without a configuration. The plugin name has to match exactly.
bool postcss_inlines_imports(const std::optional<PostcssConfig>& config) {
  return config && std::any_of(config->plugins.begin(), config->plugins.end(),
                               [](const PostcssPlugin& p) { return p.name == "postcss-import"; });
}

// Runs the whole pipeline for one stylesheet. The order matters: the text is prepared, parsed,
// lowered and printed, then scoped, and the map comes last because it describes the finished text.
Result<TransformOutput> transform_stylesheet(std::string_view source, std::string_view path, bool production,
                                             const StyleSettings& settings) {
  const bool css_module = path.ends_with(".module.css");
  std::string text;
  TailwindV4Sheet sheet = parse_tailwind_v4(source);
  if (sheet.is_v4) {
    // The v4 road is taken before the configuration is even looked up, so no PostCSS plugin of the
    // project runs on such a sheet.
    text = tailwind_v4_road(source, sheet);
  } else if (auto config = settings.project ? settings.project->postcss() : project_postcss_config(settings.root)) {
    text = postcss_text(source, path, *config, settings.root, production);
  } else {
    text = fallback_text(source);
  }
  // Parsed as the browser reads it (a NUL byte is U+FFFD there), so that the
  // map below can move the items back to the file as written.
  if (text.find('\0') != std::string::npos) {
    std::string room;
    text = std::string(css::without_nul_bytes(text, room));
  }

  auto parsed = css::parse_stylesheet(text);
  if (!parsed) {
    Error e = css_parse_error(path, parsed.error().chain());
    // The frame is cut from `text`, not from `source`, because the parser counted its lines in the
    // prepared text.
    if (auto where = css_error_frame(parsed.error().message(), text, path, settings.root)) e.caused_by(std::move(*where));
    return std::unexpected(std::move(e));
  }
  // Runs in development too, since it also lowers the syntax for the targets; there it prints
  // without minifying, and a failure is named after nesting instead of minification.
  if (auto m = css::minify_stylesheet(*parsed, {.targets = settings.targets}); !m) {
    return std::unexpected(production ? css_minify_error(path, m.error().chain())
                                      : css_nesting_error(path, m.error().chain()));
  }
  // A production map has a segment per printed item.
  const bool printed_map = production && settings.source_maps;
  std::vector<css::PrintedMapping> mappings;
  auto printed = css::print_stylesheet(*parsed, {.minify = production, .mappings = printed_map ? &mappings : nullptr});
  if (!printed) return std::unexpected(css_serialize_error(path, printed.error().chain()));

  TransformOutput out;
  // The container query rewrite is for development alone. It changes offsets, which does no harm
  // there because printer mappings are collected in production only.
  out.code = production ? std::move(*printed) : polyfill_container_queries(*printed);
  if (css_module) {
    // The map's scoped names are the names the stylesheet declares.
    auto module = css_module_transform(out.code, css_module_path(path, settings.root));
    out.css_modules = std::move(module.classes);
    std::string scoped = std::move(module.code);
    // Scoping lengthens names and adds imports, which shifts the generated offsets. The move has
    // to happen while out.code still holds the text the printer wrote.
    if (printed_map && scoped != out.code) move_generated(mappings, out.code, scoped);
    out.code = std::move(scoped);
  }
  if (printed_map) {
    // The items were parsed from the text the style helpers made; the map
    // names the file as written.
    if (text != source) move_originals(mappings, text, source);
    // Must be the last change to out.code, as it may append the inline map comment.
    out.map = css_printed_source_map(out.code, path, source, settings.source_map_mode, mappings);
  } else if (!production && settings.source_maps) {
    // Pairs lines of the finished development code with lines of the source as written.
    out.map = css_inline_source_map(path, source, out.code);
  }
  out.is_css = true;
  return out;
}

// Turns the project configuration into StyleSettings and runs transform_stylesheet. The module
// kind is accepted but not used.
Result<TransformOutput> transform_style(std::string_view source, ModuleKind, std::string_view path, bool production,
                                        const VornelConfig& config, ProjectFiles* project) {
  StyleSettings settings;
#if VORNEL_HAVE_CONFIG
  const std::filesystem::path root(config.root);
  settings.root = root.empty() ? std::string(".") : root.string();
  settings.source_maps = config.source_maps;
  settings.source_map_mode = config.build.source_map_mode;
  // A given ProjectFiles supplies the browser targets, and later the PostCSS configuration; with a
  // null pointer both are looked up from the root.
  settings.targets = project ? project->browser_targets() : project_browser_targets(settings.root);
  settings.project = project;
#else
  // Without the configuration record in the tree the branch runs with the
  // defaults of a project without a configuration file.
  (void)config;
  (void)project;
#endif
  return transform_stylesheet(source, path, production, settings);
}

}  // namespace vornel::transform
