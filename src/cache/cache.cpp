/*
 * Keeps build results in two tiers under one key: a sharded hash map in memory and one file per
 * entry on disk. cache_get asks memory first, then disk, and copies a disk hit into memory;
 * cache_put writes to disk first, then to memory. Entries pass through encode_entry and
 * decode_entry, whose file form ends in a digest that is compared on reading. The sweep for
 * leftover temporary files also finds out whether entries lie directly in the cache directory, and
 * that answer, shared through BuildCache::flat, lets later misses skip a second lookup.
 */
#include "cache/cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <oneapi/tbb/rw_mutex.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/fs.hpp"
#include "platform/hash.hpp"
#include "platform/log.hpp"
#include "platform/record.hpp"

namespace vornel::cache {

namespace {

constexpr std::size_t kShardBits = 6;
constexpr std::size_t kShards = std::size_t(1) << kShardBits;

// Each step can be undone (a shift-xor, or a multiplication by an odd number), so two different
// inputs never give the same output. The high bits have to be well spread too, because shard_of
// picks by them.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

// Feeds the fields through mix one after another, so swapping two values changes the hash. It
// serves only the map in memory; file names come from encode_cache_key, so std::hash may differ
// between builds without harm to the disk tier.
struct KeyHash {
  std::size_t operator()(const CacheKey& k) const {
    std::uint64_t h = mix(k.content_hash);
    h = mix(h ^ k.path_hash);
    h = mix(h ^ std::hash<std::string_view>{}(k.stage));
    return static_cast<std::size_t>(h);
  }
};

}  // namespace

// The alignment starts each shard on its own 64-byte boundary, so threads locking neighbouring
// shards do not contend for one cache line.
struct alignas(64) MemoryTier::Shard {
  mutable tbb::rw_mutex lock;
  std::unordered_map<CacheKey, CacheEntry, KeyHash> map;
};

namespace {
// Takes the top 6 bits, a number from 0 to 63: a hash that begins with the bits 000101 goes to
// shard 5. The shift counts on a 64-bit size_t.
std::size_t shard_of(const CacheKey& key) { return KeyHash{}(key) >> (64 - kShardBits); }
}  // namespace

MemoryTier::MemoryTier() : shards_(new Shard[kShards]) {}
MemoryTier::~MemoryTier() = default;

// Returns a copy made under the shared lock, since an insert may replace the stored entry as soon
// as the lock is released.
std::optional<CacheEntry> MemoryTier::get(const CacheKey& key) const {
  const Shard& s = shards_[shard_of(key)];
  tbb::rw_mutex::scoped_lock lock(s.lock, /*write=*/false);
  auto it = s.map.find(key);
  if (it == s.map.end()) return std::nullopt;
  return it->second;
}

// Stores the entry, or replaces the one under the same key and returns the old one; nullopt means
// the key was new. Destroying a large old entry is left to the caller so that it does not lengthen
// the time the shard is locked.
std::optional<CacheEntry> MemoryTier::insert(CacheKey key, CacheEntry entry) {
  // The shard has to be chosen before `key` is moved into the map.
  Shard& s = shards_[shard_of(key)];
  std::optional<CacheEntry> old;
  {
    tbb::rw_mutex::scoped_lock lock(s.lock, /*write=*/true);
    auto [it, inserted] = s.map.try_emplace(std::move(key), std::move(entry));
    if (!inserted) {
      // `entry` was not moved from when nothing was inserted.
      old = std::exchange(it->second, std::move(entry));
    }
  }
  return old;  // released outside the lock
}

// Locks one shard at a time, so with inserts running the sum need not match the map at one single
// moment.
std::size_t MemoryTier::size() const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < kShards; ++i) {
    tbb::rw_mutex::scoped_lock lock(shards_[i].lock, false);
    n += shards_[i].map.size();
  }
  return n;
}

std::optional<CacheEntry> memory_tier_insert(MemoryTier& memory, CacheKey key, CacheEntry entry) {
  return memory.insert(std::move(key), std::move(entry));
}

// Hashes the string in its record encoding, not the bare text. The result is part of the key, so
// another encoding would make existing files unreachable.
std::uint64_t path_hash(std::string_view path_text) {
  return hash::content_hash(write_record_string(path_text));
}

CacheKey make_cache_key(std::uint64_t content_hash, std::string_view stage, std::string_view path_text) {
  return CacheKey{content_hash, std::string(stage), path_hash(path_text)};
}

// The digest of these bytes names the entry's file, so field order and widths are fixed: any
// change turns the entries already on disk into misses.
std::string encode_cache_key(const CacheKey& key) {
  record::RecordWriter w(8 + record::text_size(key.stage) + 8);
  w.u64(key.content_hash);
  w.text(key.stage);
  w.u64(key.path_hash);
  return std::move(w).take();
}

namespace {

// This and the other size functions mirror their writers field by field, so that a record fits the
// space set aside for it; change both together. The 8 is the count in front of the pairs.
std::size_t pairs_size(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::size_t n = 8;
  for (const auto& [a, b] : pairs) n += record::text_size(a) + record::text_size(b);
  return n;
}

void write_pairs(record::RecordWriter& w, const std::vector<std::pair<std::string, std::string>>& pairs) {
  w.count(pairs.size());
  for (const auto& [a, b] : pairs) {
    w.text(a);
    w.text(b);
  }
}

// The 1 is the tag before css_modules and the 2 stands for the two booleans.
std::size_t extras_size(const EntryExtras& x) {
  return record::text_list_size(x.dynamic_imports) + 1 + (x.css_modules ? pairs_size(*x.css_modules) : 0) +
         record::option_text_size(x.extracted) + 2 + pairs_size(x.files);
}

// The order here is the format, and read_extras must take the fields in the same order. The tag
// keeps an absent css_modules apart from one with no pairs.
void write_extras(record::RecordWriter& w, const EntryExtras& x) {
  w.text_list(x.dynamic_imports);
  w.u8(x.css_modules ? 1 : 0);
  if (x.css_modules) write_pairs(w, *x.css_modules);
  w.option_text(x.extracted);
  w.boolean(x.is_css);
  w.boolean(x.is_worker);
  write_pairs(w, x.files);  // the second of each pair as bytes
}

using TextPair = std::pair<std::string, std::string>;

// `second_bytes` is set for `files`, whose second strings are read as bytes, and clear for
// css_modules, where both are text.
Result<TextPair> read_pair(record::RecordReader& r, bool second_bytes) {
  VORNEL_TRY(a, r.text());
  VORNEL_TRY(b, second_bytes ? r.bytes() : r.text());
  return TextPair(std::move(a), std::move(b));
}

Result<EntryExtras> read_extras(record::RecordReader& r) {
  EntryExtras x;
  VORNEL_TRY(dynamic_imports, r.text_list());
  x.dynamic_imports = std::move(dynamic_imports);
  VORNEL_TRY(tag, r.u8());
  // A bad tag fails the extras as a whole, and decode_entry passes the error on, so the entry
  // counts as undecodable.
  if (tag > 1) return std::unexpected(record::invalid_tag(tag));
  if (tag == 1) {
    VORNEL_TRY(classes, r.list<TextPair>([](record::RecordReader& in) { return read_pair(in, false); }));
    x.css_modules = std::move(classes);
  }
  VORNEL_TRY(extracted, r.option_text());
  x.extracted = std::move(extracted);
  VORNEL_TRY(is_css, r.boolean());
  VORNEL_TRY(is_worker, r.boolean());
  x.is_css = is_css;
  x.is_worker = is_worker;
  VORNEL_TRY(files, r.list<TextPair>([](record::RecordReader& in) { return read_pair(in, true); }));
  x.files = std::move(files);
  return x;
}

// The 8 is the count of `imported`, and the 4 is the `at` of each reference.
std::size_t links_size(const EntryLinks& l) {
  std::size_t n = record::text_list_size(l.exports) + record::text_list_size(l.star_from) + 8;
  for (const auto& r : l.imported) n += record::text_size(r.specifier) + record::text_size(r.name) + 4;
  return n;
}

void write_links(record::RecordWriter& w, const EntryLinks& l) {
  w.text_list(l.exports);
  w.text_list(l.star_from);
  w.count(l.imported.size());
  for (const auto& r : l.imported) {
    w.text(r.specifier);
    w.text(r.name);
    w.u32(r.at);
  }
}

// A failure in any of the three lists returns an error and no partial links; decode_entry then
// keeps the entry without them.
Result<EntryLinks> read_links(record::RecordReader& r) {
  EntryLinks l;
  VORNEL_TRY(exports, r.text_list());
  VORNEL_TRY(star_from, r.text_list());
  VORNEL_TRY(imported, r.list<NameRef>([](record::RecordReader& in) -> Result<NameRef> {
    VORNEL_TRY(specifier, in.text());
    VORNEL_TRY(name, in.text());
    VORNEL_TRY(at, in.u32());
    return NameRef{std::move(specifier), std::move(name), at};
  }));
  l.exports = std::move(exports);
  l.star_from = std::move(star_from);
  l.imported = std::move(imported);
  return l;
}

}  // namespace

namespace {

// The entry's record; `checked` closes it with every tag (0 for an absent
// field) and follows it with the check: tag 1, then the first 8 bytes of the
// BLAKE3 digest of every byte before them (little-endian).
// `code` and `map` stand for the entry's own (which are not read).
std::string encode_entry(const CacheEntry& e, std::string_view code, std::optional<std::string_view> map, bool checked) {
  // The map costs one tag byte even when absent; the closing 8 is created_at.
  std::size_t size = record::text_size(code) + (map ? 1 + record::text_size(*map) : 1) +
                     record::text_list_size(e.imports) + 8;
  // Places, extras and links are trailing fields told apart by position, so an absent one needs a
  // 0 tag when something comes after it. An entry with only links gets 0, 0, then 1 and the links;
  // an unchecked entry with none of the three ends right after created_at.
  const bool later = e.extras || e.links || checked;  // a field after the places follows
  if (e.refs) {
    size += 1 + 8;
    // The 8 covers `start` and `end`, four bytes each.
    for (const auto& r : *e.refs) size += 8 + record::text_size(r.text);
  } else if (later) {
    size += 1;
  }
  if (e.extras) size += 1 + extras_size(*e.extras);
  else if (e.links || checked) size += 1;
  if (e.links) size += 1 + links_size(*e.links);
  else if (checked) size += 1;
  if (checked) size += 1 + 8;
  record::RecordWriter w(size);
  w.text(code);
  if (map) {
    w.u8(1);
    w.text(*map);
  } else {
    w.u8(0);
  }
  w.text_list(e.imports);
  w.u64(e.created_at);
  if (e.refs) {
    w.u8(1);
    w.count(e.refs->size());
    for (const auto& r : *e.refs) {
      w.u32(r.start);
      w.u32(r.end);
      w.text(r.text);
    }
  } else if (later) {
    w.u8(0);
  }
  if (e.extras) {
    w.u8(1);
    write_extras(w, *e.extras);
  } else if (e.links || checked) {
    w.u8(0);
  }
  if (e.links) {
    w.u8(1);
    write_links(w, *e.links);
  } else if (checked) {
    w.u8(0);
  }
  if (!checked) return std::move(w).take();
  w.u8(1);
  std::string out = std::move(w).take();
  // The check's own tag is already in `out` and is covered by the digest: a record of 100 bytes
  // gives a digest over 101 and a file of 109.
  const std::uint64_t digest = hash::content_hash(out);
  // Lowest byte first: a digest of 0x0102030405060708 is stored as 08, 07 and so on down to 01.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((digest >> (8 * i)) & 0xff));  // within the reserved size
  return out;
}

// Encodes the entry with its own code and map; cache_put_held calls the other overload with
// strings held elsewhere.
std::string encode_entry(const CacheEntry& e, bool checked) {
  return encode_entry(e, e.code, e.map ? std::optional<std::string_view>(*e.map) : std::nullopt, checked);
}

// The entry, in `end` where its record stops, and in `whole` whether every
// field read was taken (none left out as one that does not decode).
Result<CacheEntry> decode_entry(std::string_view bytes, std::size_t& end, bool& whole) {
  whole = true;
  record::RecordReader r(bytes);
  CacheEntry e;
  VORNEL_TRY(code, r.text());
  VORNEL_TRY(map, r.option_text());
  VORNEL_TRY(imports, r.text_list());
  VORNEL_TRY(created_at, r.u64());
  e.code = std::move(code);
  e.map = std::move(map);
  e.imports = std::move(imports);
  e.created_at = created_at;
  // The places list is an addition: an entry without it, or with one this
  // reader cannot take, is the same entry without places.
  if (r.remaining() > 0) {
    // Read without VORNEL_TRY, which would return the error and lose the entry over a field it can
    // do without.
    auto tag = r.u8();
    bool places_read = tag && *tag == 0;
    if (tag && *tag == 1) {
      auto refs = r.list<CodeRef>([](record::RecordReader& in) -> Result<CodeRef> {
        VORNEL_TRY(start, in.u32());
        VORNEL_TRY(end, in.u32());
        VORNEL_TRY(text, in.text());
        return CodeRef{start, end, std::move(text)};
      });
      places_read = refs.has_value();
      if (refs) e.refs = std::move(*refs);
    }
    // After places that failed to decode, the reader may stand in the middle of a field, so
    // nothing further is read. `whole` records this for decode_cache_entry_file, which refuses
    // such an entry.
    whole = places_read;
    // The extras are not: without them the output would be another one.
    if (places_read && r.remaining() > 0) {
      VORNEL_TRY(extras_tag, r.u8());
      if (extras_tag > 1) return std::unexpected(record::invalid_tag(extras_tag));
      if (extras_tag == 1) {
        VORNEL_TRY(extras, read_extras(r));
        e.extras = std::move(extras);
      }
      // The links are derived from the code: an entry whose links do not
      // decode is the same entry without them.
      if (r.remaining() > 0) {
        auto links_tag = r.u8();
        // A tag above 1 or an unreadable one leaves the links out and clears `whole`, without
        // failing the entry.
        whole = links_tag && *links_tag <= 1;
        if (links_tag && *links_tag == 1) {
          auto links = read_links(r);
          whole = links.has_value();
          if (links) e.links = std::move(*links);
        }
      }
    }
  }
  // In the checked form the nine bytes of the check are still unread here, so `end` is where the
  // file reader looks for them.
  end = r.position();
  return e;
}

}  // namespace

std::string encode_cache_entry(const CacheEntry& e) { return encode_entry(e, false); }

// Accepts an entry whose places or links were left out and ignores bytes after the record; the
// file reader below is stricter on both.
Result<CacheEntry> decode_cache_entry(std::string_view bytes) {
  std::size_t end = 0;
  bool whole = true;
  return decode_entry(bytes, end, whole);
}

std::string encode_cache_entry_file(const CacheEntry& e) { return encode_entry(e, true); }

// Returns nullopt for every kind of failure, which callers treat as a miss.
std::optional<CacheEntry> decode_cache_entry_file(std::string_view bytes) {
  std::size_t end = 0;
  bool whole = true;
  auto e = decode_entry(bytes, end, whole);
  if (!e) return std::nullopt;
  // Written before entries carried the check: the record, every field of it
  // taken, fills the file.
  if (end == bytes.size()) return whole ? std::optional<CacheEntry>(std::move(*e)) : std::nullopt;
  if (!whole) return std::nullopt;
  // What follows the record must be at least the tag 1 and the eight digest bytes.
  if (bytes.size() - end < 9 || bytes[end] != 1) return std::nullopt;
  std::uint64_t stored = 0;
  // The cast to an unsigned byte comes first because char may be signed: 0xff would otherwise
  // widen to all ones and overwrite the other bytes.
  for (int i = 0; i < 8; ++i) stored |= std::uint64_t(static_cast<std::uint8_t>(bytes[end + 1 + i])) << (8 * i);
  // The `+ 1` takes in the check's tag, matching what encode_entry hashed.
  if (stored != hash::content_hash(bytes.substr(0, end + 1))) return std::nullopt;
  return std::move(*e);
}

// A digest starting with "ab" is stored in the subdirectory "ab" under its full 64-digit name,
// which spreads entries over at most 256 directories.
std::filesystem::path cache_entry_path(const std::filesystem::path& dir, const CacheKey& key) {
  std::string name = hash::blake3_hex(encode_cache_key(key));
  std::filesystem::path shard = dir / name.substr(0, 2);
  return shard / name;
}

// The same file name as in cache_entry_path, but directly in `dir`.
std::filesystem::path flat_cache_entry_path(const std::filesystem::path& dir, const CacheKey& key) {
  return dir / hash::blake3_hex(encode_cache_key(key));
}

// A clock set before 1970 gives 0, where the plain cast would wrap to a huge number.
std::uint64_t now_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// A directory that cannot be made is not an error here: writes to it fail later and are logged,
// while the memory tier still works. The layout starts as unknown, which makes cache_get try the
// flat path as well.
BuildCache build_cache_new(const std::filesystem::path& dir) {
  (void)fs::create_dirs(dir);
  return BuildCache{dir, std::make_shared<MemoryTier>(), true, std::make_shared<std::atomic<FlatLayout>>(FlatLayout::unknown)};
}

// A relative directory is taken from the project root: root "/p" and dir "out/c" give "/p/out/c".
// With an empty root it stays relative to the working directory.
std::filesystem::path cache_dir_of(const VornelConfig& config) {
  const std::filesystem::path& dir = config.cache.dir;
  if (dir.is_absolute() || config.root.empty()) return dir;
  return config.root / dir;
}

namespace {

// Uppercase digits are refused, so a name matches only in the spelling the cache writes.
bool lower_hex(std::string_view s, std::size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Entries, the module graphs ("module_graph.bin", and "module_graph-<8
// hex>.bin" for each project sharing the directory) with their journals
// (".journal" for ".bin") and emission's records of an output directory
// ("emit-<8 hex>.bin", with what they were made from beside them in
// "emit-<8 hex>.unchanged").
bool written_name(std::string_view name) {
  // "emit-" is 5 characters and the hex 8, so the ending starts at 13.
  if (name.starts_with("emit-") && name.size() > 13 && lower_hex(name.substr(5, 8), 8) &&
      (name.substr(13) == ".bin" || name.substr(13) == ".unchanged"))
    return true;
  // "module_graph-" is 13 characters, so the ending starts at 21. lower_hex must be tested first:
  // it proves the name has those 21 characters, and substr(21) would throw on a shorter one.
  if (name.starts_with("module_graph-") && lower_hex(name.substr(13, 8), 8) &&
      (name.substr(21) == ".bin" || name.substr(21) == ".journal"))
    return true;
  return lower_hex(name, 64) || name == "module_graph.bin" || name == "module_graph.journal";
}

}  // namespace

bool is_cache_temp_name(std::string_view name) {
  // "<name>.<16 hex>.tmp", as the atomic writes make them.
  if (!name.ends_with(".tmp") || name.size() < 4 + 17) return false;
  std::string_view stem = name.substr(0, name.size() - 4);
  if (stem[stem.size() - 17] != '.' || !lower_hex(stem.substr(stem.size() - 16), 16)) return false;
  // The part before the suffix must itself be a name the cache writes, so another program's
  // "notes.<16 hex>.tmp" is left alone.
  return written_name(stem.substr(0, stem.size() - 17));
}

bool is_cache_file_name(std::string_view name) {
  return written_name(name) || name == kCacheLockName || is_cache_temp_name(name);
}

bool is_cache_shard_name(std::string_view name) { return lower_hex(name, 2); }

bool is_entry_file_name(std::string_view name) { return lower_hex(name, 64); }

namespace {

// Removes the temporary files of interrupted writes in one directory; notes
// whether it holds entry files and which shard directories it has.
std::size_t sweep_dir(const std::filesystem::path& dir, bool* entries, std::vector<std::string>* shards) {
  // Read by descriptor, names only: a build passes the cache's directories
  // on its way in.
  std::size_t removed = 0;
  DIR* d = ::opendir(dir.c_str());
  // A directory that cannot be opened, such as one not made yet, has nothing to remove.
  if (!d) return 0;
  const int fd = ::dirfd(d);
  while (const struct dirent* e = ::readdir(d)) {
    if (entries && !*entries && is_entry_file_name(e->d_name)) *entries = true;
    // Some filesystems do not report a type. Such a name is taken as a shard; if it is a plain
    // file, opendir fails on it later and the sweep passes over it.
    if (shards && is_cache_shard_name(e->d_name) && (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN))
      shards->emplace_back(e->d_name);
    if (!is_cache_temp_name(e->d_name)) continue;
    // Only regular files are removed. An unknown type is looked up without following links, so a
    // symbolic link with a matching name stays.
    if (e->d_type != DT_REG) {
      struct stat st {};
      if (e->d_type != DT_UNKNOWN || ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        continue;
    }
    // Only successful removals count, since another process may have deleted the file first.
    if (::unlinkat(fd, e->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

}  // namespace

// Overwrites `shards` with the names that remove_stray_temp_files_in_shards takes next.
// `flat_entries` may be null.
std::size_t remove_stray_temp_files_at_top(const std::filesystem::path& dir, bool* flat_entries,
                                           std::vector<std::string>& shards) {
  bool flat = false;
  shards.clear();
  std::size_t removed = sweep_dir(dir, &flat, &shards);
  if (flat_entries) *flat_entries = flat;
  if (removed) log::debug(kLogTarget, "Removed {} temporary files of interrupted cache writes", removed);
  return removed;
}

std::size_t remove_stray_temp_files_in_shards(const std::filesystem::path& dir, const std::vector<std::string>& shards) {
  std::size_t removed = 0;
  // The null arguments turn off both searches: entry files are expected inside a shard and say
  // nothing about the flat layout.
  for (const auto& shard : shards) removed += sweep_dir(dir / shard, nullptr, nullptr);
  if (removed) log::debug(kLogTarget, "Removed {} temporary files of interrupted cache writes", removed);
  return removed;
}

std::size_t remove_stray_temp_files(const std::filesystem::path& dir, bool* flat_entries) {
  std::vector<std::string> shards;
  std::size_t removed = remove_stray_temp_files_at_top(dir, flat_entries, shards);
  return removed + remove_stray_temp_files_in_shards(dir, shards);
}

void note_flat_layout(const BuildCache& cache, bool flat_entries) {
  // A cache without the flag is left as it is, and cache_get then keeps trying the flat path.
  if (cache.flat) cache.flat->store(flat_entries ? FlatLayout::present : FlatLayout::absent);
}

// Returns nullopt when caching is turned off. The sweep's finding is stored before the cache is
// handed out, so its first miss already knows whether the flat path is worth a try.
std::optional<BuildCache> build_cache_from_config(const VornelConfig& config) {
  if (!config.cache.enabled) return std::nullopt;
  auto dir = cache_dir_of(config);
  bool flat = false;
  remove_stray_temp_files(dir, &flat);
  BuildCache cache = build_cache_new(dir);
  note_flat_layout(cache, flat);
  return cache;
}

// Opens without sweeping, so the layout stays unknown until note_flat_layout is called.
std::optional<BuildCache> open_build_cache(const VornelConfig& config) {
  if (!config.cache.enabled) return std::nullopt;
  return build_cache_new(cache_dir_of(config));
}

namespace {

std::optional<CacheEntry> read_entry_file(const std::filesystem::path& file) {
  auto bytes = fs::read_file(file);
  if (!bytes) return std::nullopt;
  return decode_cache_entry_file(*bytes);
}

// The entry file, else (when the directory may hold them) the one of the
// flat layout that earlier versions wrote.
std::optional<CacheEntry> read_entry(const std::filesystem::path& dir, const CacheKey& key, bool flat) {
  if (auto e = read_entry_file(cache_entry_path(dir, key))) return e;
  if (!flat) return std::nullopt;
  return read_entry_file(flat_cache_entry_path(dir, key));
}

}  // namespace

// There is no BuildCache here to tell the layout, so a miss always tries the flat path too.
std::optional<CacheEntry> disk_tier_read(const std::filesystem::path& dir, const CacheKey& key) {
  return read_entry(dir, key, true);
}

namespace {

Status write_entry_bytes(const std::filesystem::path& dir, const CacheKey& key, const std::string& bytes) {
  const std::filesystem::path file = cache_entry_path(dir, key);
  auto st = fs::write_file_atomic(file, bytes);
  if (st) return st;
  // The shard's directory is made on its first write, perhaps by another
  // writer between this one's attempt and now: the write is made again
  // whenever the directory is there.
  std::error_code ec;
  // When the cache directory itself is gone, the first error is returned and the directory is not
  // made again.
  if (!std::filesystem::is_directory(dir, ec)) return st;
  VORNEL_CHECK(fs::create_dirs(file.parent_path()));
  return fs::write_file_atomic(file, bytes);
}

}  // namespace

Status disk_tier_write(const std::filesystem::path& dir, const CacheKey& key, const CacheEntry& entry) {
  return write_entry_bytes(dir, key, encode_cache_entry_file(entry));
}

// Takes code and map as views the caller holds and ignores those in `rest`. With persistence on
// they are encoded straight into the file without first being copied into an entry, and the memory
// tier is not filled; a later cache_get does that from disk.
void cache_put_held(const BuildCache& cache, const CacheKey& key, const CacheEntry& rest, std::string_view code,
                    std::optional<std::string_view> map) {
  if (!cache.persist) {
    // The memory tier is all there is.
    if (cache.memory) {
      CacheEntry entry = rest;
      entry.code = code;
      entry.map = map ? std::optional<std::string>(*map) : std::nullopt;
      cache.memory->insert(key, std::move(entry));
    }
    return;
  }
  if (auto st = write_entry_bytes(cache.dir, key, encode_entry(rest, code, map, true)); !st)
    log::warn(kLogTarget, "Failed to persist cache entry: {}", st.error().chain());
}

// A memory hit returns before any file is touched.
std::optional<CacheEntry> cache_get(const BuildCache& cache, const CacheKey& key) {
  if (cache.memory) {
    if (auto hit = cache.memory->get(key)) {
      log::debug(kLogTarget, "Cache hit (memory): {}", key.stage);
      return hit;
    }
  }
  if (!cache.persist) return std::nullopt;
  // Only a known absent layout skips the flat path; unknown, present and a missing flag all try
  // it.
  auto entry = read_entry(cache.dir, key, !cache.flat || cache.flat->load() != FlatLayout::absent);
  if (!entry) return std::nullopt;
  log::debug(kLogTarget, "Cache hit (disk): {}", key.stage);
  // Inserts a copy, because the entry is also returned.
  if (cache.memory) cache.memory->insert(key, *entry);
  return entry;
}

// The disk write must come first, since the memory insert moves key and entry away. A failed write
// is only logged, and the entry still reaches memory.
void cache_put(const BuildCache& cache, CacheKey key, CacheEntry entry) {
  if (cache.persist) {
    if (auto st = disk_tier_write(cache.dir, key, entry); !st)
      log::warn(kLogTarget, "Failed to persist cache entry: {}", st.error().chain());
  }
  if (cache.memory) cache.memory->insert(std::move(key), std::move(entry));
}

}  // namespace vornel::cache
