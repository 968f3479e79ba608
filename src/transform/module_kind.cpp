/*
 * Turns a path or suffix into a ModuleKind, and a kind into its stored name and back. A path is
 * cut down to its last suffix, which is lower-cased and compared with a table; names use a second
 * table indexed by the kind's number.
 */
#include "transform/module_kind.hpp"

#include <array>
#include <utility>

namespace vornel {
namespace {

// Entry i must be the name of the kind numbered i, since both name functions convert between index
// and kind by a cast. "unknown" must stay last, because it is the fallback for numbers out of
// range.
constexpr std::array<std::string_view, kModuleKindCount> kNames = {
    "js",  "ts",     "jsx",   "tsx",    "css",  "json",    "asset", "wasm", "vue",
    "svelte", "astro", "worker", "mdx", "graphql", "yaml", "csv",  "tsv",  "unknown",
};

struct SuffixKind {
  std::string_view suffix;
  ModuleKind kind;
};

constexpr SuffixKind kSuffixes[] = {
    {".js", ModuleKind::js},         {".mjs", ModuleKind::js},        {".cjs", ModuleKind::js},
    {".ts", ModuleKind::ts},         {".mts", ModuleKind::ts},        {".cts", ModuleKind::ts},
    {".jsx", ModuleKind::jsx},       {".tsx", ModuleKind::tsx},
    {".css", ModuleKind::css},       {".json", ModuleKind::json},     {".png", ModuleKind::asset},
    {".jpg", ModuleKind::asset},     {".jpeg", ModuleKind::asset},    {".gif", ModuleKind::asset},
    {".svg", ModuleKind::asset},     {".ico", ModuleKind::asset},     {".webp", ModuleKind::asset},
    {".ttf", ModuleKind::asset},     {".otf", ModuleKind::asset},     {".eot", ModuleKind::asset},
    {".woff", ModuleKind::asset},    {".woff2", ModuleKind::asset},   {".mp4", ModuleKind::asset},
    {".mp3", ModuleKind::asset},     {".wav", ModuleKind::asset},     {".webm", ModuleKind::asset},
    {".pdf", ModuleKind::asset},     {".wasm", ModuleKind::wasm},     {".vue", ModuleKind::vue},
    {".svelte", ModuleKind::svelte}, {".astro", ModuleKind::astro},   {".worker.js", ModuleKind::worker},
    {".worker.ts", ModuleKind::worker}, {".mdx", ModuleKind::mdx},    {".gql", ModuleKind::graphql},
    {".graphql", ModuleKind::graphql}, {".yml", ModuleKind::yaml},    {".yaml", ModuleKind::yaml},
    {".csv", ModuleKind::csv},       {".tsv", ModuleKind::tsv},
};

}  // namespace

ModuleKind module_kind_from_extension(std::string_view suffix) {
  // Extensions are matched in any letter case (IMG_1.PNG is an image).
  char lower[16];
  // The longest suffix in the table, ".worker.js", has 10 characters, so a text of more than 16
  // cannot match. The check also keeps the loop within the buffer.
  if (suffix.size() > sizeof lower) return ModuleKind::unknown;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = suffix[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view key(lower, suffix.size());
  for (const auto& entry : kSuffixes) {
    if (entry.suffix == key) return entry.kind;
  }
  return ModuleKind::unknown;
}

ModuleKind module_kind_for_path(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return ModuleKind::unknown;
  // Only the last suffix is passed on: "x/app.worker.ts" is looked up as ".ts" and gives ts, not
  // worker.
  return module_kind_from_extension(name.substr(dot));
}

std::string_view module_kind_name(ModuleKind kind) {
  auto index = static_cast<std::size_t>(kind);
  return index < kNames.size() ? kNames[index] : kNames.back();
}

std::optional<ModuleKind> module_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    // The match is exact, including case. The name "unknown" gives the kind unknown, which differs
    // from the empty result for a name not in the table.
    if (kNames[i] == name) return static_cast<ModuleKind>(i);
  }
  return std::nullopt;
}

}  // namespace vornel
