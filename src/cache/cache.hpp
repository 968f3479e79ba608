#pragma once
// Room `cache`: transform outputs kept between builds (memory and disk tiers,
// the git tree hash, the remote store). Uses `platform` and `config`.
//
// The build cache: transform outputs keyed by module content, stage and path,
// kept in a memory tier shared by every copy of the cache and in a disk tier
// of one file per key in the cache directory. Cache operations never fail a
// build: a miss is silent, a write problem is a warning.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "platform/error.hpp"

namespace vornel::cache {

inline constexpr std::string_view kLogTarget = "vidodozere_cache";

struct CacheKey {
  std::uint64_t content_hash = 0;
  // The cache's namespace; the build uses transform_stage() ("transform:" and
  // the fingerprint of the settings that shape a transform output).
  std::string stage;
  std::uint64_t path_hash = 0;

  bool operator==(const CacheKey&) const = default;
};

// A place in an entry's code: a byte range and the text it stands for.
struct CodeRef {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string text;
  bool operator==(const CodeRef&) const = default;
};

// What an output holds besides its code, map and imports: a stylesheet's
// flag and class map, a component's or a CSS-in-JS module's extracted
// stylesheet, dynamic imports, a worker's flag, the files an asset names.
struct EntryExtras {
  std::vector<std::string> dynamic_imports;
  std::optional<std::vector<std::pair<std::string, std::string>>> css_modules;  // name, scoped name
  std::optional<std::string> extracted;
  bool is_css = false;
  bool is_worker = false;
  std::vector<std::pair<std::string, std::string>> files;  // output path, bytes

  bool operator==(const EntryExtras&) const = default;
};

// What an ES module's code exports and takes from other modules by name:
// its export names, the specifiers of its `export * from`, and each name it
// imports (specifier, name, place in the code).
struct NameRef {
  std::string specifier;
  std::string name;
  std::uint32_t at = 0;
  bool operator==(const NameRef&) const = default;
};
struct EntryLinks {
  std::vector<std::string> exports;
  std::vector<std::string> star_from;
  std::vector<NameRef> imported;
  bool operator==(const EntryLinks&) const = default;
};

struct CacheEntry {
  std::string code;
  std::optional<std::string> map;
  std::vector<std::string> imports;
  // Seconds since the Unix epoch when the entry was made; written, never read.
  std::uint64_t created_at = 0;
  // Where the code names other modules, when the writer knew. Encoded after
  // the fields above (tag 1, then the list), so a reader that stops at
  // `created_at` reads the same entry; absent means nothing follows.
  std::optional<std::vector<CodeRef>> refs;
  // Encoded after `refs` (its tag, 0 when absent, then tag 1 and the extras);
  // absent means nothing follows. An entry with extras is written only into
  // the sharded layout (see cache_entry_path), where readers that know only
  // the fields above never look.
  std::optional<EntryExtras> extras;
  // Encoded after the extras (their tag, 0 when absent, then tag 1 and the
  // links); absent means nothing follows. Readers that stop earlier read the
  // same entry without them, and links that do not decode are left out.
  std::optional<EntryLinks> links;

  bool operator==(const CacheEntry&) const = default;
};

// First 8 BLAKE3 digest bytes (big-endian) of the module path's record text.
std::uint64_t path_hash(std::string_view path_text);
CacheKey make_cache_key(std::uint64_t content_hash, std::string_view stage, std::string_view path_text);

// Record encodings. Keys are only hashed; entries are read back.
std::string encode_cache_key(const CacheKey& key);
std::string encode_cache_entry(const CacheEntry& entry);
Result<CacheEntry> decode_cache_entry(std::string_view bytes);
// An entry file: the entry's record with all its tags, then a check (tag 1
// and the first 8 BLAKE3 digest bytes of what precedes them), so that a file
// whose bytes were damaged on disk is a miss and never another output. A
// file that ends with its record, as earlier versions wrote them, is read as
// it is; any other bytes after the record than a matching check are a miss.
// Bytes after the check are ignored.
std::string encode_cache_entry_file(const CacheEntry& entry);
std::optional<CacheEntry> decode_cache_entry_file(std::string_view bytes);

// The entry file of a key: the 64 hexadecimal digits of the key encoding's
// BLAKE3, in the subdirectory of `dir` named by the first two of them (one
// directory would have every write of a build wait on the same lock).
std::filesystem::path cache_entry_path(const std::filesystem::path& dir, const CacheKey& key);
// Where earlier versions kept it: `dir` joined with the 64 digits. Such
// entries are still read.
std::filesystem::path flat_cache_entry_path(const std::filesystem::path& dir, const CacheKey& key);

// Seconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t now_seconds();

// The memory tier: a power-of-two number of shards, each a hash map behind its
// own reader-writer lock. Safe for any number of threads.
class MemoryTier {
 public:
  MemoryTier();
  ~MemoryTier();
  MemoryTier(const MemoryTier&) = delete;
  MemoryTier& operator=(const MemoryTier&) = delete;

  // A copy of the stored entry; the shard's read lock is held only while
  // copying.
  std::optional<CacheEntry> get(const CacheKey& key) const;
  // Inserts, replacing and returning any entry stored under an equal key.
  std::optional<CacheEntry> insert(CacheKey key, CacheEntry entry);
  std::size_t size() const;

 private:
  struct Shard;
  std::unique_ptr<Shard[]> shards_;
};

std::optional<CacheEntry> memory_tier_insert(MemoryTier& memory, CacheKey key, CacheEntry entry);

// Whether the cache directory holds entries of the flat layout: reads look
// there only while that is not known to be false.
enum class FlatLayout : std::uint8_t { unknown, present, absent };

struct BuildCache {
  std::filesystem::path dir;
  std::shared_ptr<MemoryTier> memory;
  bool persist = true;
  std::shared_ptr<std::atomic<FlatLayout>> flat;  // shared by copies; null: unknown
};

// The cache directory of a project: `cache.dir` taken relative to the
// project root (an absolute one stands alone), never to the working directory.
std::filesystem::path cache_dir_of(const VornelConfig& config);

// The lock a build (and `cache clear`) holds on the cache directory.
inline constexpr std::string_view kCacheLockName = ".vornel-build.lock";

// The names of the files the cache writes in its directory and its shard
// directories: entry files (64 lowercase hexadecimal digits),
// the module graphs ("module_graph.bin", "module_graph-<8 hex>.bin") and their
// journals (".journal"), emission's records ("emit-<8 hex>.bin", ".unchanged"), the
// lock file, and the temporary files of their writes
// ("<name>.<16 hexadecimal digits>.tmp").
bool is_cache_file_name(std::string_view name);
bool is_cache_temp_name(std::string_view name);
// A shard directory's name: two lowercase hexadecimal digits.
bool is_cache_shard_name(std::string_view name);

// Removes the temporary files that an interrupted write left in `dir` and its
// shard directories; the number removed. `flat_entries`, when given, is set
// to whether `dir` itself holds entry files. Only while holding the cache's
// lock: nobody else writes.
std::size_t remove_stray_temp_files(const std::filesystem::path& dir, bool* flat_entries = nullptr);
// The same in two steps, for a build that may write nothing: `dir` itself
// (which lists its shard directories into `shards`), then those shards.
std::size_t remove_stray_temp_files_at_top(const std::filesystem::path& dir, bool* flat_entries,
                                           std::vector<std::string>& shards);
std::size_t remove_stray_temp_files_in_shards(const std::filesystem::path& dir, const std::vector<std::string>& shards);
// Records what remove_stray_temp_files found, for the reads of `cache`.
void note_flat_layout(const BuildCache& cache, bool flat_entries);

// Creates `dir` and its parents (a failure is ignored: reads then miss and
// writes warn), with an empty memory tier.
BuildCache build_cache_new(const std::filesystem::path& dir);

// The engine's build cache: present exactly when `cache.enabled` is true.
std::optional<BuildCache> build_cache_from_config(const VornelConfig& config);
// The same without removing stray temporary files: the caller does that
// (remove_stray_temp_files of cache_dir_of(config)) before anything is written.
std::optional<BuildCache> open_build_cache(const VornelConfig& config);

// Memory tier first, then the entry file. Never fails; a missing, unreadable,
// undecodable or damaged file is a miss.
std::optional<CacheEntry> cache_get(const BuildCache& cache, const CacheKey& key);
// Stores in memory and, with persist, in the entry file (written to a
// temporary file beside it and renamed into place). A disk failure is a
// warning "Failed to persist cache entry: {}".
void cache_put(const BuildCache& cache, CacheKey key, CacheEntry entry);
// The entry file alone, for an output its caller keeps in memory itself: the
// entry is `rest` with `code` and `map` in place of its own (which are not
// read), encoded as cache_put writes it, and nothing goes into the memory tier
// (unless it is the only tier).
void cache_put_held(const BuildCache& cache, const CacheKey& key, const CacheEntry& rest, std::string_view code,
                    std::optional<std::string_view> map);

// The disk tier alone.
std::optional<CacheEntry> disk_tier_read(const std::filesystem::path& dir, const CacheKey& key);
Status disk_tier_write(const std::filesystem::path& dir, const CacheKey& key, const CacheEntry& entry);

}  // namespace vornel::cache
