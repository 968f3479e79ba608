#include "transform/glob.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "platform/utf8_check.hpp"
#include "transform/js_text.hpp"

namespace vornel::transform {
namespace {

namespace stdfs = std::filesystem;

using DirId = std::pair<dev_t, ino_t>;

std::optional<DirId> dir_id(const stdfs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
  return DirId{st.st_dev, st.st_ino};
}

// The path below `root`, "/"-separated, when `file` lies under it.
std::optional<std::string> relative_to_root(const stdfs::path& file, const stdfs::path& root) {
  auto f = file.lexically_normal();
  auto r = root.lexically_normal();
  auto fi = f.begin();
  for (auto ri = r.begin(); ri != r.end(); ++ri) {
    if (ri->empty()) continue;  // trailing separator
    if (*ri == "." && std::next(ri) == r.end() && r.is_relative() && ri == r.begin()) break;  // root "."
    if (fi == f.end() || *fi != *ri) return std::nullopt;
    ++fi;
  }
  stdfs::path rest;
  for (; fi != f.end(); ++fi) rest /= *fi;
  auto text = rest.generic_string();
  if (text.empty() || text == ".." || text.starts_with("../")) return std::nullopt;
  return utf8::decode_lossy(text);
}

bool skipped_by_globstar(const std::string& name) {
  return name == "node_modules" || name == "target" || (!name.empty() && name.front() == '.');
}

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
    expand(dir, comps, index + 1, root, chain, out);
    chain.push_back(*id);
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code ec2;
      if (!it->is_directory(ec2)) continue;
      auto name = it->path().filename().string();
      if (skipped_by_globstar(name)) continue;
      expand(it->path(), comps, index, root, chain, out);
    }
  } else {
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code ec2;
      auto name = it->path().filename().string();
      if (it->is_directory(ec2)) {
        if (last || !glob_match(seg, name)) continue;
        expand(it->path(), comps, index + 1, root, chain, out);
      } else if (it->is_regular_file(ec2)) {
        if (!last || !glob_match(seg, name)) continue;
        if (auto rel = relative_to_root(it->path(), root)) out.push_back({std::move(*rel), it->path()});
      }
    }
  }
  chain.pop_back();
}


enum class ImportName { Default, Star, Named };

struct GlobCall {
  std::string pattern;
  bool eager = false;
  bool raw = false;
  ImportName import_name = ImportName::Default;
};

std::optional<GlobCall> parse_glob_args(std::string_view args) {
  args = trim_ascii(args);
  if (args.empty() || (args.front() != '"' && args.front() != '\'')) return std::nullopt;
  auto close = args.find(args.front(), 1);
  if (close == std::string_view::npos) return std::nullopt;
  GlobCall call;
  call.pattern = std::string(args.substr(1, close - 1));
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
      }
    }
  }
  return call;
}

// The matched files of a pattern, sorted by relative path.
std::vector<GlobFile> match_pattern(const std::string& pattern, const stdfs::path& module_dir, const stdfs::path& root) {
  std::string resolved;
  if (!pattern.empty() && pattern.front() == '/') {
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
  if (first_wild == parts.size()) return files;
  std::string base;
  for (std::size_t i = 0; i < first_wild; ++i) {
    if (i) base += '/';
    base += parts[i];
  }
  if (base.empty()) base = first_wild == 0 ? "." : "/";
  std::vector<std::string> comps(parts.begin() + static_cast<std::ptrdiff_t>(first_wild), parts.end());
  std::error_code ec;
  if (!stdfs::is_directory(base, ec)) return files;
  expand_glob_files(base, comps, root, files);
  std::stable_sort(files.begin(), files.end(),
                   [](const GlobFile& a, const GlobFile& b) { return a.relative_path < b.relative_path; });
  return files;
}

std::string read_text_or_empty(const stdfs::path& path) {
  auto text = fs::read_file(path);
  return text ? std::move(*text) : std::string();
}

}  // namespace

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
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

void expand_glob_files(const stdfs::path& dir, const std::vector<std::string>& components, const stdfs::path& root,
                       std::vector<GlobFile>& out) {
  std::vector<DirId> chain;
  expand(dir, components, 0, root, chain, out);
}

std::string expand_glob_imports(std::string text, std::string_view path, const stdfs::path& root) {
  static constexpr std::string_view kMarker = "import.meta.glob(";
  stdfs::path module_path(path);
  stdfs::path module_dir = module_path.parent_path();
  if (module_dir.empty()) module_dir = ".";
  if (module_dir.is_relative() && root.is_absolute()) module_dir = root / module_dir;
  std::string hoisted;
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
    std::string replacement = "{}";
    if (call) {
      auto files = match_pattern(call->pattern, module_dir, root);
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
              hoisted += fmt::format("import * as {} from '{}';\n", binding, text::js_single_quoted_body(f.relative_path));
              switch (call->import_name) {
                case ImportName::Default: replacement += binding + ".default"; break;
                case ImportName::Star: replacement += binding; break;
                case ImportName::Named: replacement += binding + ".named"; break;
              }
            }
          } else if (call->raw) {
            replacement += "() => Promise.resolve(" + text::js_string_literal(read_text_or_empty(f.path)) + ")";
          } else {
            replacement += "() => import('" + text::js_single_quoted_body(f.relative_path) + "')";
          }
        }
        replacement += " }";
      }
    }
    text.replace(p, e + 1 - p, replacement);
  }
  if (!hoisted.empty()) text = hoisted + "\n" + text;
  return text;
}

}  // namespace vornel::transform
