/*
 * Derives a module's identity and kind from its path text. A load query read from an import
 * specifier becomes a fixed suffix on the registered path, and the kind lookup later reads that
 * suffix back before it looks at the extension. One suffix table serves both directions, so the
 * two stay in step.
 */
#include "engine/module.hpp"

#include <cstring>

#include "cache/cache.hpp"
#include "platform/utf8_check.hpp"

namespace vornel::engine {

bool valid_utf8(std::string_view s) { return !utf8::validate(s).has_value(); }

// Lists the kinds left out, so a kind added to the enum counts as remote until it is named here.
bool remote_kind(ModuleKind k) {
  return k != ModuleKind::css && k != ModuleKind::asset && k != ModuleKind::wasm && k != ModuleKind::worker;
}

std::string path_text(const std::filesystem::path& path) {
  const std::string& s = path.native();
  return valid_utf8(s) ? s : std::string();
}

std::uint64_t module_path_hash(std::string_view text) { return cache::path_hash(text); }

OutputKey output_key(std::uint64_t content_hash, const std::filesystem::path& path) {
  return OutputKey{content_hash, module_path_hash(path_text(path))};
}

std::optional<std::string> path_extension(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  // ".." needs its own test: its last dot is at index 1, which the leading-dot test below lets
  // through.
  if (name.empty() || name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

namespace {
// No suffix here is the ending of another ("?worker&url" does not end in "?url"), so matching by
// ending does not depend on the order.
constexpr std::pair<LoadQuery, std::string_view> kLoadQueries[] = {
    {LoadQuery::raw, "?raw"},       {LoadQuery::url, "?url"},       {LoadQuery::worker, "?worker"},
    {LoadQuery::shared_worker, "?sharedworker"}, {LoadQuery::worker_url, "?worker&url"},
    {LoadQuery::inline_file, "?inline"},          {LoadQuery::empty, "?empty"},
};
}  // namespace

std::string_view load_query_suffix(LoadQuery q) {
  for (const auto& [k, s] : kLoadQueries)
    if (k == q) return s;
  return {};
}

LoadQuery load_query_of_specifier(std::string_view specifier) {
  auto q = specifier.find('?');
  if (q == std::string_view::npos || q == 0) return LoadQuery::none;
  std::string_view query = specifier.substr(q + 1);
  query = query.substr(0, query.find('#'));
  // "?worker&url" (in either order): the URL of the worker's script.
  auto has_flag = [&](std::string_view flag) {
    for (std::string_view rest = query; !rest.empty();) {
      auto amp = rest.find('&');
      if (rest.substr(0, amp) == flag) return true;
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
    return false;
  };
  // Tested before the single flags, since the loop below would stop at the first one:
  // "?url&worker" would come out as url.
  if ((has_flag("worker") || has_flag("sharedworker")) && has_flag("url")) return LoadQuery::worker_url;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view flag = query.substr(0, amp);
    // The first known flag in the query wins and unknown ones are passed over: "?x&raw" gives raw.
    // "?empty" is skipped, so a specifier cannot ask for it.
    for (const auto& [k, s] : kLoadQueries)
      if (k != LoadQuery::empty && flag == s.substr(1)) return k;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return LoadQuery::none;
}

LoadQuery load_query_of_path(std::string_view path) {
  for (const auto& [k, s] : kLoadQueries)
    if (path.ends_with(s)) return k;
  return LoadQuery::none;
}

// Returns a view into the argument, which must outlive it: "logo.svg?raw" is cut from 12
// characters to 8.
std::string_view without_load_query(std::string_view path) {
  auto q = load_query_of_path(path);
  return q == LoadQuery::none ? path : path.substr(0, path.size() - load_query_suffix(q).size());
}

ModuleKind module_kind_of_path(const std::filesystem::path& full) {
  switch (load_query_of_path(full.native())) {
    case LoadQuery::none: break;
    case LoadQuery::url: return ModuleKind::asset;
    // "a.css?inline" keeps the kind of "a.css"; without the cut its extension would read
    // "css?inline".
    case LoadQuery::inline_file: return module_kind_of_path(std::string(without_load_query(full.native())));
    default: return ModuleKind::js;  // a module the build writes itself
  }
  const std::filesystem::path& path = full;
  auto ext = path_extension(path);
  if (!ext || !valid_utf8(*ext)) return ModuleKind::unknown;
  return module_kind_from_extension("." + *ext);
}

}  // namespace vornel::engine
