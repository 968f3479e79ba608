#pragma once
// The records the build engine keeps per module: its number, its kind, the
// registered file and the processed output.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transform/module_kind.hpp"
#include "transform/transform_output.hpp"

namespace vornel::engine {

// Module number handed out by the native graph, 0, 1, 2, ... per engine.
using ModuleId = std::uint32_t;

// What identifies a file's bytes without reading them: any write, rename
// or metadata change moves one of these (ctime too, when mtime is set back).
struct SourceStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  bool operator==(const SourceStamp&) const = default;
};

struct TrustedFile;

// One registered module.
struct ModuleRecord {
  std::filesystem::path path;  // as resolution built it (joined, never canonicalised)
  std::string code;            // the file's bytes as read (empty when `unread`)
  std::uint64_t hash = 0;      // first 8 BLAKE3 bytes of code, big-endian
  ModuleId id = 0;
  ModuleKind kind = ModuleKind::unknown;
  // The file's stamp, taken before its bytes were read.
  std::optional<SourceStamp> stamp;
  // The bytes were not read: the stamp is the one the previous build
  // recorded, so its hash (and imports) stand.
  bool unread = false;
  // With `unread`: the previous build's entry the file was taken for.
  const TrustedFile* trusted = nullptr;

  std::uint64_t source_size() const { return unread && stamp ? stamp->size : code.size(); }
};

// A string literal in a module's output that names another module (an import,
// export-from, import(), worker URL or, in CommonJS, require argument).
struct SpecifierRef {
  std::uint32_t start = 0;  // the literal, quotes included
  std::uint32_t end = 0;
  std::string specifier;    // its value
  bool operator==(const SpecifierRef&) const = default;
};

// A name one module takes from another through a static import or an
// export-from: `import { name }`, `import name` (the default),
// `export { name } from`.
struct ImportedName {
  std::string specifier;
  std::string name;
  std::uint32_t at = 0;  // where the name stands in the output code
  bool operator==(const ImportedName&) const = default;
};

// What an ES module's output exports and takes from other modules by name.
struct ModuleLinks {
  std::vector<std::string> exports;    // its own, `export * as ns from` included
  std::vector<std::string> star_from;  // the specifiers of its `export * from`
  std::vector<ImportedName> imported;
  bool operator==(const ModuleLinks&) const = default;
};

// The result of processing one module.
struct ProcessedModule {
  std::string code;                       // transformed text after the shims
  std::vector<std::string> imports;       // the module's real imports, in source order
  std::vector<std::string> dynamic_imports;
  std::optional<std::string> map;
  std::optional<std::vector<CssModuleClass>> css_modules;
  std::optional<std::string> extracted;
  bool is_css = false;
  bool is_worker = false;
  // Where `code` names other modules, in source order; absent for a
  // stylesheet or when the code could not be parsed (emission then looks).
  std::optional<std::vector<SpecifierRef>> specifier_refs;
  // Files the code names by URL (asset modules); not kept by the build cache.
  std::vector<AssetFile> asset_files;
  // For a script that is an ES module, its export names and the names it
  // imports; absent for anything else and when not known yet (an output
  // from the remote store or from a cache entry written without them).
  std::optional<ModuleLinks> links;
  bool operator==(const ProcessedModule&) const = default;
};

// The key of a module's output in the transform memo: the content hash and the
// hash of the module path, the same fields the build cache keys by.
struct OutputKey {
  std::uint64_t content_hash = 0;
  std::uint64_t path_hash = 0;
  bool operator==(const OutputKey&) const = default;
};

struct OutputKeyHash {
  std::size_t operator()(const OutputKey& k) const noexcept {
    return static_cast<std::size_t>(k.content_hash ^ (k.path_hash * 0x9E3779B97F4A7C15ull));
  }
};

// Text form of a module path (empty when the path is not valid UTF-8).
std::string path_text(const std::filesystem::path& path);
// Hash of a module path text: BLAKE3 over its record encoding (u64 LE length,
// then the bytes), first 8 bytes big-endian.
std::uint64_t module_path_hash(std::string_view path_text);
OutputKey output_key(std::uint64_t content_hash, const std::filesystem::path& path);
inline OutputKey output_key(const ModuleRecord& r) { return output_key(r.hash, r.path); }

// Extension rules used by resolution and registration: the text after the last
// "." of the file name, unless that dot starts the name or the name is "..".
std::optional<std::string> path_extension(const std::filesystem::path& path);
// Kind of a registered path from its last extension (see LoadQuery for a
// path that carries a load suffix).
ModuleKind module_kind_of_path(const std::filesystem::path& path);

// How an import asks for a file, kept as a suffix of its registered path
// ("logo.svg?raw") so that each form is a module of its own: the file's text
// as a string, its URL, a worker constructor, the URL of the worker's
// script, the file inline, or nothing at all (a package's browser field
// mapping it to false).
enum class LoadQuery { none, raw, url, worker, shared_worker, worker_url, inline_file, empty };
// The form a specifier's query asks for ("./a.css?inline", "./w.ts?worker&x").
LoadQuery load_query_of_specifier(std::string_view specifier);
// The form a registered path carries, and the path without it.
LoadQuery load_query_of_path(std::string_view path);
std::string_view without_load_query(std::string_view path);
std::string_view load_query_suffix(LoadQuery q);

bool valid_utf8(std::string_view text);

// Kinds whose outputs the remote store may hold: it keeps code, map and
// imports only, and a stylesheet, an asset, a WebAssembly module or a worker
// always needs more.
bool remote_kind(ModuleKind kind);

}  // namespace vornel::engine
