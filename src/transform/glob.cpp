/*
 * Rewrites two import forms in module text using the files on disk. import.meta.glob calls become
 * object literals from path to module or text, and import() calls with a partly computed argument
 * become a lookup among the files that fit a pattern derived from it. Both go through
 * match_pattern, which resolves the pattern, splits it at its first wildcard component, has expand
 * walk the folders below and sorts the result. Replacements are reported to an EditTrail when one
 * is given. The only state kept between calls is a per-thread flag that QuietGlobScope sets to
 * silence one warning.
 */
#include "transform/glob.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "platform/code_frame.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "transform/source_map.hpp"
#include "platform/text.hpp"
#include "platform/utf8_check.hpp"
#include "transform/js_text.hpp"

namespace vornel::transform {
namespace {

namespace stdfs = std::filesystem;

using DirId = std::pair<dev_t, ino_t>;

// Device and inode name a directory whatever path led to it. stat follows links, so a link and its
// target give the same id, which is what the loop check in expand relies on.
std::optional<DirId> dir_id(const stdfs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
  return DirId{st.st_dev, st.st_ino};
}

// The path below `root`, "/"-separated, when `file` lies under it.
std::optional<std::string> relative_to_root(const stdfs::path& file, const stdfs::path& root) {
  // Paths are compared component by component, so the root /app does not claim /app2/x.js.
  // Normalising is purely lexical and resolves no links.
  auto f = file.lexically_normal();
  auto r = root.lexically_normal();
  auto fi = f.begin();
  for (auto ri = r.begin(); ri != r.end(); ++ri) {
    if (ri->empty()) continue;  // trailing separator
    if (*ri == "." && std::next(ri) == r.end() && r.is_relative() && ri == r.begin()) break;  // root "."
    if (fi == f.end() || *fi != *ri) return std::nullopt;
    ++fi;
  }
  // What the root did not use up is the answer: /app/src/a.js under /app gives "src/a.js".
  stdfs::path rest;
  for (; fi != f.end(); ++fi) rest /= *fi;
  auto text = rest.generic_string();
  // An empty rest means the file is the root itself; a leading ".." can remain when the root is
  // "." and means the file lies outside it.
  if (text.empty() || text == ".." || text.starts_with("../")) return std::nullopt;
  return utf8::decode_lossy(text);
}

// Applies only to folders that "**" would enter. A component that names or matches such a folder
// itself can still reach into it.
bool skipped_by_globstar(const std::string& name) {
  return name == "node_modules" || name == "target" || (!name.empty() && name.front() == '.');
}

// Matches comps[index] against the entries of `dir`. A directory uses up one component and is
// entered with the next; a file counts only for the last component. `chain` holds the ids of the
// directories on the current road, not of all those visited, so two links to one folder in
// different branches are both walked while a loop is cut.
void expand(const stdfs::path& dir, const std::vector<std::string>& comps, std::size_t index, const stdfs::path& root,
            std::vector<DirId>& chain, std::vector<GlobFile>& out) {
  if (index >= comps.size()) return;
  auto id = dir_id(dir);
  if (!id) return;
  // A directory reached again on the same walk (through a link) ends that road.
  if (std::find(chain.begin(), chain.end(), *id) != chain.end()) return;
  chain.push_back(*id);
  const std::string& seg = comps[index];
  bool last = index + 1 == comps.size();
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec), end;
  if (seg == "**") {
    // "**" as no directory at all, then as one more level in every subdirectory.
    chain.pop_back();
    // The id of `dir` is off the chain for this call, because the same directory is entered again
    // with the next component and the check above would take it for a loop. It is put back before
    // the subdirectories are walked.
    expand(dir, comps, index + 1, root, chain, out);
    chain.push_back(*id);
    // An error while opening or advancing ends the loop quietly; what was found before it stays in
    // `out`.
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code ec2;
      if (!it->is_directory(ec2)) continue;
      auto name = it->path().filename().string();
      if (skipped_by_globstar(name)) continue;
      // `index` is not advanced, so "**" stays in force at each deeper level.
      expand(it->path(), comps, index, root, chain, out);
    }
  } else {
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code ec2;
      auto name = it->path().filename().string();
      if (it->is_directory(ec2)) {
        // The last component has to name a file, so a directory that matches it is passed over.
        if (last || !glob_match(seg, name)) continue;
        expand(it->path(), comps, index + 1, root, chain, out);
      } else if (it->is_regular_file(ec2)) {
        if (!last || !glob_match(seg, name)) continue;
        // A file that does not lie below the root has no relative path and is left out.
        if (auto rel = relative_to_root(it->path(), root)) out.push_back({std::move(*rel), it->path()});
      }
    }
  }
  // The early returns come before the push, so each push is undone here and the caller finds its
  // chain unchanged.
  chain.pop_back();
}


// What an entry of an eager glob becomes: the module's `default` export, the whole namespace, or
// the export literally called `named`. A lazy entry looks at it only when import_written is set.
enum class ImportName { Default, Star, Named };

struct GlobCall {
  // The patterns in order; those that begin with "!" take their matches away.
  std::vector<std::string> patterns;
  bool eager = false;
  bool raw = false;
  ImportName import_name = ImportName::Default;
  // `import: 'default'` or `import: 'named'` written out: a lazy entry then
  // resolves to that export, as an eager one is that export.
  bool import_written = false;
};

std::optional<GlobCall> parse_glob_args(std::string_view args) {
  args = trim_ascii(args);
  GlobCall call;
  if (!args.empty() && args.front() == '[') {
    // An array of quoted patterns.
    std::size_t i = 1;
    while (true) {
      while (i < args.size() && (std::isspace(static_cast<unsigned char>(args[i])) || args[i] == ',')) ++i;
      if (i >= args.size()) return std::nullopt;
      if (args[i] == ']') break;
      if (args[i] != '"' && args[i] != '\'') return std::nullopt;
      auto end = args.find(args[i], i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      // The text between the quotes is taken as written; escape sequences are not decoded.
      call.patterns.emplace_back(args.substr(i + 1, end - i - 1));
      i = end + 1;
    }
    if (call.patterns.empty()) return std::nullopt;
  } else {
    if (args.empty() || (args.front() != '"' && args.front() != '\'')) return std::nullopt;
    auto close = args.find(args.front(), 1);
    if (close == std::string_view::npos) return std::nullopt;
    call.patterns.emplace_back(args.substr(1, close - 1));
  }
  auto has = [&](std::string_view s) { return args.find(s) != std::string_view::npos; };
  call.eager = has("eager:") && has("true");
  call.raw = has("query:") && has("raw");
  if (auto at = args.find("import:"); at != std::string_view::npos) {
    auto rest = trim_ascii(args.substr(at + 7));
    if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
      auto end = rest.find(rest.front(), 1);
      if (end != std::string_view::npos) {
        auto name = rest.substr(1, end - 1);
        if (name == "*") call.import_name = ImportName::Star;
        else if (name == "named") call.import_name = ImportName::Named;
        // '*' leaves this false because a lazy import() already resolves to the whole namespace
        // and needs no further step.
        call.import_written = name == "default" || name == "named";
      }
    }
  }
  return call;
}

// The matched files of a pattern, sorted by relative path.
std::vector<GlobFile> match_pattern(const std::string& pattern, const stdfs::path& module_dir, const stdfs::path& root) {
  std::string resolved;
  if (!pattern.empty() && pattern.front() == '/') {
    // Every leading slash has to go, since joining an absolute path to `root` would discard
    // `root`.
    auto rest = pattern.substr(pattern.find_first_not_of('/') == std::string::npos ? pattern.size()
                                                                                  : pattern.find_first_not_of('/'));
    resolved = (root / rest).string();
  } else {
    resolved = (module_dir / pattern).string();
  }
  std::replace(resolved.begin(), resolved.end(), '\\', '/');
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (true) {
    auto slash = resolved.find('/', pos);
    parts.push_back(resolved.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos));
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  std::size_t first_wild = parts.size();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].find_first_of("*?") != std::string::npos) {
      first_wild = i;
      break;
    }
  }
  std::vector<GlobFile> files;
  // Without "*" or "?" there is nothing to expand and the result is empty. expand_glob_imports
  // therefore handles a plain negated name by itself.
  if (first_wild == parts.size()) return files;
  std::string base;
  for (std::size_t i = 0; i < first_wild; ++i) {
    if (i) base += '/';
    base += parts[i];
  }
  if (base.empty()) base = first_wild == 0 ? "." : "/";
  std::vector<std::string> comps(parts.begin() + static_cast<std::ptrdiff_t>(first_wild), parts.end());
  std::error_code ec;
  // A missing folder counts as no match, not as an error.
  if (!stdfs::is_directory(base, ec)) return files;
  expand_glob_files(base, comps, root, files);
  // Directories are read in no fixed order; sorting makes the output the same from run to run.
  std::stable_sort(files.begin(), files.end(),
                   [](const GlobFile& a, const GlobFile& b) { return a.relative_path < b.relative_path; });
  return files;
}

// An unreadable file gives an empty string, so a raw entry is still written for it.
std::string read_text_or_empty(const stdfs::path& path) {
  auto text = fs::read_file(path);
  return text ? std::move(*text) : std::string();
}

}  // namespace

// Matches one path component. "*" stands for any run of bytes, including none, and "?" for exactly
// one byte, so a character of two bytes in UTF-8 needs two of them.
bool glob_match(std::string_view pattern, std::string_view name) {
  // Greedy matching with one backtrack point (the last star): the same answer
  // as trying every split, in time proportional to pattern times name.
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      // The last star takes one byte more and matching starts again behind it. With "a*c" and
      // "abcbc" the first "c" matches too early, the star then grows over "bcb", and the final "c"
      // completes the match.
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up here, so the pattern matches only if nothing but stars was left of it.
  return p == pattern.size();
}

// Starts with an empty chain for each call and appends to `out` without clearing or sorting it.
void expand_glob_files(const stdfs::path& dir, const std::vector<std::string>& components, const stdfs::path& root,
                       std::vector<GlobFile>& out) {
  std::vector<DirId> chain;
  expand(dir, components, 0, root, chain, out);
}

namespace {
// One flag per thread: a quiet scope on one thread does not silence the warnings of another.
thread_local bool glob_warnings_quiet = false;
}  // namespace

// The former value is kept and not assumed to be false, so the end of an inner scope leaves an
// outer one quiet.
QuietGlobScope::QuietGlobScope() : saved_(glob_warnings_quiet) { glob_warnings_quiet = true; }
QuietGlobScope::~QuietGlobScope() { glob_warnings_quiet = saved_; }

// Replaces the first remaining call on each round. With a matching src/a.js, a lazy call becomes {
// "src/a.js": () => import('src/a.js') }. An eager one becomes { "src/a.js":
// __vornel_glob_0.default }, with the import of that binding placed at the top of the module. Keys
// are relative to `root`, not to the module.
std::string expand_glob_imports(std::string text, std::string_view path, const stdfs::path& root, EditTrail* trail) {
  static constexpr std::string_view kMarker = "import.meta.glob(";
  stdfs::path module_path(path);
  stdfs::path module_dir = module_path.parent_path();
  if (module_dir.empty()) module_dir = ".";
  // Found paths inherit the form of the module's folder, and relative_to_root cannot place a
  // relative path below an absolute root.
  if (module_dir.is_relative() && root.is_absolute()) module_dir = root / module_dir;
  std::string hoisted;
  // Runs on across all calls in the module, so no two hoisted bindings share a name.
  std::size_t counter = 0;
  while (true) {
    auto p = text.find(kMarker);
    if (p == std::string::npos) break;
    std::size_t args_start = p + kMarker.size();
    int depth = 1;
    std::size_t e = args_start;
    for (; e < text.size(); ++e) {
      if (text[e] == '(') ++depth;
      else if (text[e] == ')' && --depth == 0) break;
    }
    if (e >= text.size()) break;  // left open: this call and the later ones stay
    auto call = parse_glob_args(std::string_view(text).substr(args_start, e - args_start));
    // Also the result for arguments that could not be read and for patterns without a match; the
    // surrounding expression stays valid.
    std::string replacement = "{}";
    if (call) {
      std::vector<GlobFile> files;
      // Each file once, where a pattern first finds it (a set: a folder of
      // 20,000 files took seconds of comparisons).
      std::unordered_set<std::string> listed;
      // Additions are handled first and removals in a second loop, so it makes no difference where
      // a "!" pattern stands in the array.
      for (const auto& pattern : call->patterns) {
        if (pattern.starts_with("!")) continue;
        auto found = match_pattern(pattern, module_dir, root);
        if (found.empty() && !glob_warnings_quiet)
          log::warn("divuduvevi_rovu::transform", "import.meta.glob(\"{}\") in {} matches no file", pattern,
                    code_frame::display_path(module_path, root));
        for (auto& f : found)
          if (listed.insert(f.relative_path).second) files.push_back(std::move(f));
      }
      for (const auto& pattern : call->patterns) {
        if (!pattern.starts_with("!")) continue;
        std::string negated = pattern.substr(1);
        if (negated.find_first_of("*?") == std::string::npos) {
          // One file, named without a wildcard.
          auto named = (negated.starts_with("/")
                            ? root / negated.substr(std::min(negated.find_first_not_of('/'), negated.size()))
                            : module_dir / negated)
                           .lexically_normal();
          // Both sides are normalised because found paths can still contain the "./" of their
          // pattern.
          std::erase_if(files, [&](const GlobFile& g) { return g.path.lexically_normal() == named; });
          continue;
        }
        std::unordered_set<std::string> dropped;
        for (auto& f : match_pattern(negated, module_dir, root)) dropped.insert(std::move(f.relative_path));
        std::erase_if(files, [&](const GlobFile& g) { return dropped.contains(g.relative_path); });
      }
      // Each pattern's files came sorted, but the joined list of several patterns is not.
      std::stable_sort(files.begin(), files.end(),
                       [](const GlobFile& a, const GlobFile& b) { return a.relative_path < b.relative_path; });
      if (!files.empty()) {
        replacement = "{ ";
        for (std::size_t i = 0; i < files.size(); ++i) {
          const auto& f = files[i];
          if (i) replacement += ", ";
          text::append_js_string_literal(replacement, f.relative_path);
          replacement += ": ";
          if (call->eager) {
            auto binding = fmt::format("__vornel_glob_{}", counter++);
            if (call->raw) {
              hoisted += fmt::format("const {} = {};\n", binding, text::js_string_literal(read_text_or_empty(f.path)));
              replacement += binding;  // the text itself
            } else {
              // A static import may stand only at the top level of a module, so the statement is
              // gathered here and the object refers to its binding.
              hoisted += fmt::format("import * as {} from '{}';\n", binding, text::js_single_quoted_body(f.relative_path));
              switch (call->import_name) {
                case ImportName::Default: replacement += binding + ".default"; break;
                case ImportName::Star: replacement += binding; break;
                case ImportName::Named: replacement += binding + ".named"; break;
              }
            }
          } else if (call->raw) {
            // The text is embedded now and wrapped in a promise, so a raw lazy entry is called
            // like any other lazy entry.
            replacement += "() => Promise.resolve(" + text::js_string_literal(read_text_or_empty(f.path)) + ")";
          } else {
            replacement += "() => import('" + text::js_single_quoted_body(f.relative_path) + "')";
            // The module itself resolved where the call asked for its default export left
            // the page with an object (i18n messages under `default`).
            if (call->import_written)
              replacement += call->import_name == ImportName::Named ? ".then((m) => m.named)" : ".then((m) => m.default)";
          }
        }
        replacement += " }";
      }
    }
    // `e` is the index of the closing parenthesis, so e + 1 - p covers the call from the marker to
    // that character. The trail gets the position in the text as it stood just before this
    // replacement.
    text.replace(p, e + 1 - p, replacement);
    if (trail) trail->replaced(p, e + 1 - p, replacement.size());
  }
  // Added after the last replacement, so that the offsets reported in the loop are not shifted by
  // it. The extra 1 is the line feed between the two parts.
  if (!hoisted.empty()) {
    text = hoisted + "\n" + text;
    if (trail) trail->replaced(0, 0, hoisted.size() + 1);
  }
  return text;
}

namespace {

using js::Tok;

// One import( of the text: where its argument starts and ends (the token
// indices of the argument and of the closing parenthesis).
struct ImportCallArgs {
  std::size_t import_token;
  std::size_t first;  // first token of the argument
  std::size_t close;  // the ")" of the call, or the "," before options
  // True when the argument was ended by a comma, in which case `close` is not the parenthesis.
  bool options = false;
};

// The argument tokens of every import(...) call in code, in order.
std::vector<ImportCallArgs> import_calls(const CodeTokens& tokens) {
  std::vector<ImportCallArgs> out;
  const auto& items = tokens.items();
  for (std::size_t i = 0; i + 2 < items.size(); ++i) {
    if (items[i].kind != Tok::KwImport || items[i + 1].kind != Tok::LParen) continue;
    // After a "." or "?." the word is a property name, as in loader.import(x), and the call is an
    // ordinary method call.
    auto before = tokens.kind(static_cast<std::ptrdiff_t>(i) - 1);
    if (before == Tok::Dot || before == Tok::QuestionDot) continue;
    int depth = 0;
    std::size_t k = i + 2;
    bool options = false;
    for (; k < items.size(); ++k) {
      Tok t = items[k].kind;
      // A template's head opens a level and its tail closes it, so a comma or parenthesis inside a
      // substitution does not end the argument.
      if (t == Tok::LParen || t == Tok::LBracket || t == Tok::LBrace || t == Tok::TemplateHead) ++depth;
      else if (t == Tok::RBracket || t == Tok::RBrace || t == Tok::TemplateTail) --depth;
      else if (t == Tok::RParen && depth-- == 0) break;
      else if (t == Tok::Comma && depth == 0) {
        options = true;
        break;
      }
    }
    // Skips a call that is never closed and one without an argument.
    if (k >= items.size() || k == i + 2) continue;
    out.push_back({i, i + 2, k, options});
  }
  return out;
}

// Covers both tokens and whatever lies between them, blanks and comments included. The tokens must
// come from this same `text`.
std::string_view span_text(std::string_view text, const CodeTokens::Item& a, const CodeTokens::Item& b) {
  return text.substr(a.start, b.end - a.start);
}

// The glob pattern of an argument built from static text and expressions
// (each expression a "*"), when it starts "./" or "../" and ends in an
// extension; nothing for any other argument.
std::optional<std::string> argument_pattern(std::string_view text, const CodeTokens& tokens, std::size_t first,
                                            std::size_t close) {
  const auto& items = tokens.items();
  std::string pattern;
  auto add_static = [&](std::string_view part) {
    // A backslash begins an escape whose value differs from the raw text, and a literal "*" or "?"
    // would later be read as a wildcard; either one gives up the whole pattern.
    if (part.find_first_of("\\*?") != std::string_view::npos) return false;
    pattern += part;
    return true;
  };
  auto add_wild = [&] {
    // Neighbouring expressions share one star. Two in a row could form "**", which expand reads as
    // any depth of folders.
    if (pattern.empty() || pattern.back() != '*') pattern += '*';
  };
  if (items[first].kind == Tok::TemplateHead) {
    // `static${expr}static${expr}static`: one template and nothing after it.
    int depth = 0;
    std::size_t k = first;
    for (; k < close; ++k) {
      Tok t = items[k].kind;
      std::string_view raw = text.substr(items[k].start, items[k].end - items[k].start);
      if (t == Tok::TemplateHead && k == first) {
        // The raw head has a backtick in front and "${" behind, three characters that are not part
        // of the text.
        if (!add_static(raw.substr(1, raw.size() - 3))) return std::nullopt;
        add_wild();
      } else if ((t == Tok::TemplateMiddle || t == Tok::TemplateTail) && depth == 0) {
        bool tail = t == Tok::TemplateTail;
        // A middle part loses "}" and "${", a tail loses "}" and the closing backtick, hence 3 and
        // 2.
        if (!add_static(raw.substr(1, raw.size() - (tail ? 2 : 3)))) return std::nullopt;
        if (tail) break;
        add_wild();
      } else if (t == Tok::TemplateHead || t == Tok::LParen || t == Tok::LBracket || t == Tok::LBrace) {
        ++depth;
      } else if (t == Tok::TemplateTail || t == Tok::RParen || t == Tok::RBracket || t == Tok::RBrace) {
        --depth;
      }
    }
    // The loop stops on the closing tail, which has to be the last token of the argument. A
    // template followed by + ext is refused here.
    if (k + 1 != close) return std::nullopt;
  } else if (items[first].kind == Tok::String) {
    // "static" + expr + "static": parts split at the "+" outside brackets.
    int depth = 0;
    std::size_t part_start = first;
    bool any_wild = false;
    // The loop runs one step past the last token and treats `close` as a "+", so the final part is
    // handled like the others.
    for (std::size_t k = first; k <= close; ++k) {
      Tok t = k < close ? items[k].kind : Tok::Plus;
      if (t == Tok::LParen || t == Tok::LBracket || t == Tok::LBrace || t == Tok::TemplateHead) ++depth;
      else if (t == Tok::RParen || t == Tok::RBracket || t == Tok::RBrace || t == Tok::TemplateTail) --depth;
      if (t != Tok::Plus || depth != 0) continue;
      // An empty part, as between the two signs in 'a' + +b, is not a plain sum of parts.
      if (k == part_start) return std::nullopt;
      // A part that is exactly one string token is static text; any other part, however long, is
      // one wildcard.
      if (k == part_start + 1 && items[part_start].kind == Tok::String) {
        std::string_view raw = text.substr(items[part_start].start, items[part_start].end - items[part_start].start);
        if (!add_static(raw.substr(1, raw.size() - 2))) return std::nullopt;
      } else {
        add_wild();
        any_wild = true;
      }
      part_start = k + 1;
    }
    // A sum of strings alone has nothing to expand.
    if (!any_wild) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!(pattern.starts_with("./") || pattern.starts_with("../"))) return std::nullopt;
  auto slash = pattern.rfind('/');
  auto dot = pattern.rfind('.');
  if (dot == std::string::npos || dot < slash || pattern.back() == '*' || pattern.back() == '.') return std::nullopt;
  return pattern;
}

// A template without substitutions is as constant as a quoted string.
bool is_string_literal(Tok t) { return t == Tok::String || t == Tok::NoSubstTemplate; }

}  // namespace

// Turns import(`./dir/${name}.js`) into a call that looks the computed path up in a table of the
// matching files, each with an import() of a literal path. `text` is what gets rewritten; `source`
// serves only to find the places that warnings name. The paths written into the tables are also
// appended to `added`, where one can occur twice if two calls match the same file.
std::string expand_dynamic_import_patterns(std::string text, std::string_view source, std::string_view path,
                                           const stdfs::path& root, std::vector<std::string>& added,
                                           EditTrail* trail) {
  // Saves splitting the module into tokens when it cannot contain such a call.
  if (!text::contains(text, "import(")) return text;
  CodeTokens tokens(text);
  const auto& items = tokens.items();
  auto calls = import_calls(tokens);
  // A call whose only argument is a literal already names its target and stays as written.
  std::erase_if(calls, [&](const ImportCallArgs& c) {
    return c.close == c.first + 1 && is_string_literal(items[c.first].kind);
  });
  if (calls.empty()) return text;
  stdfs::path module_path(path);
  stdfs::path module_dir = module_path.parent_path();
  if (module_dir.empty()) module_dir = ".";
  if (module_dir.is_relative() && root.is_absolute()) module_dir = root / module_dir;
  const std::string shown = code_frame::display_path(module_path, root);
  const bool dependency = path.find("/node_modules/") != std::string_view::npos;
  // The same calls in the module as written, for the places warnings name.
  std::vector<std::size_t> written_at;
  {
    CodeTokens written(source);
    for (const auto& c : import_calls(written)) {
      const auto& w = written.items();
      // The same filter as for `calls`, so that equal positions in the two lists mean the same
      // call.
      if (!(c.close == c.first + 1 && is_string_literal(w[c.first].kind))) written_at.push_back(w[c.import_token].start);
    }
  }
  auto place = [&](std::size_t index, std::size_t printed_at) {
    // The lists can be paired by index only when their lengths agree; otherwise the place is taken
    // from `text`.
    auto loc = written_at.size() == calls.size() ? code_frame::locate(source, written_at[index])
                                                  : code_frame::locate(text, printed_at);
    return fmt::format("{}:{}:{}", shown, loc.line, loc.column);
  };
  // Edits are collected and applied together at the end, because the tokens and `arg` refer to
  // offsets in the unchanged `text`.
  std::vector<CodeEdit> edits;
  for (std::size_t n = 0; n < calls.size(); ++n) {
    const auto& c = calls[n];
    std::optional<std::string> pattern;
    if (!c.options) pattern = argument_pattern(text, tokens, c.first, c.close);
    const std::string_view arg = span_text(text, items[c.first], items[c.close - 1]);
    if (!pattern) {
      // A dependency under node_modules is spared this warning; the one for a pattern without
      // files is given for it too.
      if (!dependency)
        log::warn("divuduvevi_rovu::transform",
                  "{}: import({}) cannot be analysed: its target is not bundled and may fail to load; write a "
                  "string literal, or a template literal such as `./dir/${{name}}.js`",
                  place(n, items[c.import_token].start), arg);
      continue;
    }
    auto files = match_pattern(*pattern, module_dir, root);
    std::string entries;
    for (const auto& f : files) {
      std::error_code ec;
      if (stdfs::equivalent(f.path, module_path, ec)) continue;
      // Keys are relative to the module's folder because they are compared with the string the
      // argument yields at run time: dir/a.js becomes "./dir/a.js", and a path that goes up keeps
      // its "../".
      std::string rel = f.path.lexically_normal().lexically_relative(module_dir.lexically_normal()).generic_string();
      if (rel.empty()) continue;
      if (!rel.starts_with("../")) rel = "./" + rel;
      if (!entries.empty()) entries += ", ";
      text::append_js_string_literal(entries, rel);
      entries += ": () => import(";
      text::append_js_string_literal(entries, rel);
      entries += ")";
      added.push_back(rel);
    }
    if (entries.empty()) {
      log::warn("divuduvevi_rovu::transform", "{}: import({}) matches no file ({})", place(n, items[c.import_token].start),
                arg, *pattern);
      continue;
    }
    // Object.hasOwn keeps inherited names such as "toString" from counting as entries. The
    // argument is passed as `k`, so it is evaluated once, and an unknown path gives a rejected
    // promise, as a failed import() would.
    std::string replacement = "((m, k) => Object.hasOwn(m, k) ? m[k]() : Promise.reject(new Error(";
    text::append_js_string_literal(replacement, "Unknown variable dynamic import: ");
    replacement += " + k)))({ " + entries + " }, " + std::string(arg) + ")";
    // Calls with options have no pattern and were skipped above, so `close` is the closing
    // parenthesis here and the edit covers the whole call.
    edits.push_back({items[c.import_token].start, items[c.close].end - items[c.import_token].start,
                     std::move(replacement)});
  }
  if (trail) trail->replaced(edits);
  return apply_edits(text, edits);
}

}  // namespace vornel::transform
