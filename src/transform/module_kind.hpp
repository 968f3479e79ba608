#pragma once
// The kind of a module, chosen from its file name's extension. Shared by the
// build engine, the transform pipeline and the dev server.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vornel {

enum class ModuleKind : std::uint8_t {
  js = 0,
  ts = 1,
  jsx = 2,
  tsx = 3,
  css = 4,
  json = 5,
  asset = 6,
  wasm = 7,
  vue = 8,
  svelte = 9,
  astro = 10,
  worker = 11,
  mdx = 12,
  graphql = 13,
  yaml = 14,
  csv = 15,
  tsv = 16,
  unknown = 17,
};

inline constexpr std::size_t kModuleKindCount = 18;

// The kind for a suffix text: a dot and the extension (".tsx"), compared in
// any ASCII letter case. The two-part suffixes ".worker.js" and ".worker.ts" give worker;
// the empty text and every suffix not in the table give unknown.
ModuleKind module_kind_from_extension(std::string_view suffix);

// The kind of a file name or path by its last extension ("." + the text after
// the last dot of the last component; a leading dot alone is no extension).
ModuleKind module_kind_for_path(std::string_view path);

// The fixed name of a kind ("js", "tsx", "unknown", ...), as stored in the
// persisted module graph.
std::string_view module_kind_name(ModuleKind kind);

// The kind with that name; nothing for a name no kind has.
std::optional<ModuleKind> module_kind_from_name(std::string_view name);

}  // namespace vornel
