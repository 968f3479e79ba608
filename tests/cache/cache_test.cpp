#include "cache/cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "cache/fingerprint.hpp"
#include "platform/fs.hpp"
#include "platform/hash.hpp"
#include "support.hpp"

namespace vornel::cache {
namespace {

using testing::LogCapture;
using testing::TempDir;
namespace fs = std::filesystem;

std::string le64(std::uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return s;
}

CacheEntry sample(std::string code) { return CacheEntry{std::move(code), std::string("{}"), {"./a", "react"}, 123}; }

TEST(CacheKeys, EncodingPathHashAndEntryNames) {
  CacheKey k{1, "transform", 2};
  EXPECT_EQ(encode_cache_key(k), le64(1) + le64(9) + "transform" + le64(2));
  EXPECT_EQ(encode_cache_key(k).size(), 33u);

  // The stage used by the build carries the settings fingerprint.
  std::string stage = transform_stage(TransformShape{});
  EXPECT_EQ(encode_cache_key(CacheKey{1, stage, 2}).size(), 50u);

  EXPECT_EQ(path_hash("src/a.ts"), hash::content_hash(le64(8) + "src/a.ts"));
  auto name = cache_entry_path("dir", k).filename().string();
  EXPECT_EQ(name, hash::blake3_hex(encode_cache_key(k)));
  EXPECT_EQ(name.size(), 64u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Same content under two paths: two keys, two files.
  auto a = make_cache_key(7, "transform", "src/a.ts");
  auto b = make_cache_key(7, "transform", "src/b.ts");
  EXPECT_FALSE(a == b);
  EXPECT_NE(cache_entry_path("d", a), cache_entry_path("d", b));

  CacheEntry e{"abc", std::nullopt, {"./a"}, 100000000};
  EXPECT_EQ(encode_cache_entry(e).size(), 39u);
  EXPECT_EQ(*decode_cache_entry(encode_cache_entry(e)), e);

  // Specifier places follow the old fields: with them the entry round-trips;
  // a places list cut short leaves the entry without places.
  CacheEntry placed = e;
  placed.code = "import './a';";
  placed.refs = std::vector<CodeRef>{{7, 12, "./a"}};
  std::string bytes = encode_cache_entry(placed);
  EXPECT_EQ(*decode_cache_entry(bytes), placed);
  CacheEntry plain = placed;
  plain.refs.reset();
  EXPECT_EQ(bytes.substr(0, encode_cache_entry(plain).size()), encode_cache_entry(plain));
  EXPECT_EQ(*decode_cache_entry(bytes.substr(0, bytes.size() - 2)), plain);
}

TEST(CacheTiers, MemoryHitThenDiskHitInAFreshProcess) {
  auto& logs = LogCapture::get();
  TempDir dir;
  auto key = make_cache_key(42, "transform", "src/app.tsx");
  {
    BuildCache cache = build_cache_new(dir.path() / "nested" / "cache");
    EXPECT_FALSE(cache_get(cache, key));
    cache_put(cache, key, sample("code"));
    logs.clear();
    auto hit = cache_get(cache, key);
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, sample("code"));
    EXPECT_TRUE(logs.has("Cache hit (memory): transform"));
  }
  // Only the entry file is left, in the shard its name begins with: no
  // temporary files.
  std::vector<fs::path> files;
  for (const auto& f : fs::recursive_directory_iterator(dir.path() / "nested" / "cache"))
    if (f.is_regular_file()) files.push_back(f.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], cache_entry_path(dir.path() / "nested" / "cache", key));
  EXPECT_EQ(files[0].parent_path().filename().string(), files[0].filename().string().substr(0, 2));

  BuildCache fresh = build_cache_new(dir.path() / "nested" / "cache");
  logs.clear();
  auto disk = cache_get(fresh, key);
  ASSERT_TRUE(disk);
  EXPECT_EQ(*disk, sample("code"));
  EXPECT_TRUE(logs.has("Cache hit (disk): transform"));
  fs::remove(files[0]);
  logs.clear();
  EXPECT_TRUE(cache_get(fresh, key));  // now from memory
  EXPECT_TRUE(logs.has("Cache hit (memory): transform"));

  // Copies share one memory tier.
  BuildCache copy = fresh;
  EXPECT_EQ(copy.memory->size(), 1u);
}

// An output its caller holds is written from its own texts: the entry file
// holds the bytes cache_put writes for the whole entry (with and without a
// map, with places, extras and links), a fresh cache reads it back whole,
// and no copy goes into the memory tier unless that is the only tier.
TEST(CacheTiers, HeldOutputsWriteTheEntryFileCachePutWrites) {
  TempDir dir;
  CacheEntry placed = sample("import{a}from'./a';");
  placed.refs = std::vector<CodeRef>{{14, 19, "./a"}};
  CacheEntry full = placed;
  full.extras = EntryExtras{{"./lazy.js"}, std::nullopt, std::string(".x{}"), false, false, {}};
  full.links = EntryLinks{{"b"}, {}, {{"./a", "a", 7}}};
  CacheEntry unmapped = sample("x");
  unmapped.map.reset();
  for (const CacheEntry* whole : {&placed, &full, &unmapped}) {
    auto key = make_cache_key(9, "transform", "src/" + whole->code);
    BuildCache put = build_cache_new(dir.path() / "put");
    BuildCache held = build_cache_new(dir.path() / "held");
    cache_put(put, key, *whole);
    CacheEntry rest = *whole;
    rest.code = "not read";
    rest.map = std::string("not read either");
    const std::optional<std::string_view> map =
        whole->map ? std::optional<std::string_view>(*whole->map) : std::nullopt;
    cache_put_held(held, key, rest, whole->code, map);
    EXPECT_EQ(held.memory->size(), 0u);
    auto written = vornel::fs::read_file(cache_entry_path(dir.path() / "held", key));
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, *vornel::fs::read_file(cache_entry_path(dir.path() / "put", key)));
    auto got = cache_get(build_cache_new(dir.path() / "held"), key);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, *whole);

    BuildCache memory_only = held;
    memory_only.persist = false;
    memory_only.memory = std::make_shared<MemoryTier>();
    cache_put_held(memory_only, key, rest, whole->code, map);
    EXPECT_EQ(memory_only.memory->get(key), std::optional<CacheEntry>(*whole));
  }
}

TEST(CacheTiers, DamagedEntryFilesAreSilentMisses) {
  auto& logs = LogCapture::get();
  TempDir dir;
  auto key = make_cache_key(5, "transform", "a.js");
  std::string good = encode_cache_entry_file(sample("x"));
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"truncated to 10 bytes", good.substr(0, 10)},
      {"cut inside the last field", good.substr(0, good.size() - 1)},
      {"bad option tag", le64(1) + "x" + "\x07"},
      {"invalid utf-8", le64(1) + "\xff" + std::string(20, '\0')},
      {"forged list count", le64(0) + std::string(1, '\0') + le64(1ull << 50)},
  };
  for (const auto& c : cases) {
    testing::write_text(cache_entry_path(dir.path(), key), c.bytes);
    BuildCache cache = build_cache_new(dir.path());
    logs.clear();
    EXPECT_FALSE(cache_get(cache, key)) << c.name;
    EXPECT_EQ(logs.all(), "") << c.name;
    // The next put replaces the damaged file.
    cache_put(cache, key, sample("x"));
    EXPECT_EQ(testing::read_text(cache_entry_path(dir.path(), key)), good) << c.name;
  }
  // Extra bytes after the check still make a hit; so does an old entry.
  CacheEntry old = sample("old");
  old.created_at = 1;
  testing::write_text(cache_entry_path(dir.path(), key), encode_cache_entry_file(old) + "trailing");
  EXPECT_EQ(cache_get(build_cache_new(dir.path()), key), old);
}

// An entry file whose bytes changed on disk (a bit flipped, a run of bytes
// zeroed) is a miss, never another output: the file ends with a check of
// its bytes. Files of earlier versions, which end with their record, are
// read as they were.
TEST(CacheTiers, EntryFilesWithChangedBytesAreMisses) {
  CacheEntry full = sample("export function greet(n){return'hi '+n}");
  full.refs = std::vector<CodeRef>{{0, 6, "export"}};
  full.extras = EntryExtras{{"./lazy.js"}, std::vector<std::pair<std::string, std::string>>{{"btn", "_btn_1"}},
                            std::string(".x{}"), true, false, {{"a.png", std::string("\x89PNG\0", 5)}}};
  full.links = EntryLinks{{"greet"}, {}, {{"./lib.js", "x", 3}}};
  CacheEntry linked = sample("import{x}from'./lib.js'");
  linked.links = EntryLinks{{}, {}, {{"./lib.js", "x", 7}}};
  for (const CacheEntry& e : {sample("const a = 1;"), linked, full}) {
    const std::string good = encode_cache_entry_file(e);
    ASSERT_EQ(decode_cache_entry_file(good), e);
    // Readers that know only the record read the same entry.
    EXPECT_EQ(*decode_cache_entry(good), e);
    for (std::size_t i = 0; i < good.size(); ++i) {
      std::string flipped = good;
      flipped[i] = static_cast<char>(flipped[i] ^ 0x10);
      EXPECT_FALSE(decode_cache_entry_file(flipped)) << "bit flipped at " << i << " of " << good.size();
      std::string zeroed = good;
      for (std::size_t j = i; j < std::min(good.size(), i + 4); ++j) zeroed[j] = '\0';
      if (zeroed != good) {
        EXPECT_FALSE(decode_cache_entry_file(zeroed)) << "zeroed at " << i << " of " << good.size();
      }
    }
    // A file cut anywhere is a miss or, cut where an earlier version's
    // record would end, the same code.
    for (std::size_t n = 0; n < good.size(); ++n) {
      if (auto got = decode_cache_entry_file(good.substr(0, n))) {
        EXPECT_EQ(got->code, e.code) << n;
      }
    }
    EXPECT_EQ(decode_cache_entry_file(encode_cache_entry(e)), e);
    EXPECT_FALSE(decode_cache_entry_file(encode_cache_entry(e) + "trailing"));
  }

  // Through the disk tier: the build's example of four zeroed bytes in the code.
  TempDir dir;
  auto key = make_cache_key(5, "transform", "src/util.js");
  BuildCache cache = build_cache_new(dir.path());
  cache_put(cache, key, full);
  std::string bytes = testing::read_text(cache_entry_path(dir.path(), key));
  bytes.replace(20, 4, std::string(4, '\0'));
  testing::write_text(cache_entry_path(dir.path(), key), bytes);
  EXPECT_FALSE(cache_get(build_cache_new(dir.path()), key));
}

// The rest of an output (a stylesheet's flag and class map, extracted CSS,
// dynamic imports, asset files) follows the places list; an entry without
// it is encoded as before, and one whose rest is damaged is a miss, never
// the same entry without it.
TEST(CacheKeys, ExtrasFollowThePlacesAndRoundTrip) {
  CacheEntry plain{"a{}", std::nullopt, {}, 7};
  CacheEntry full = plain;
  full.extras = EntryExtras{{"./lazy.js"}, std::vector<std::pair<std::string, std::string>>{{"btn", "_btn_1"}},
                            std::string(".x{}"), true, false, {{"assets/logo.png", std::string("\x89PNG\0\xff", 7)}}};
  std::string bytes = encode_cache_entry(full);
  EXPECT_EQ(bytes.substr(0, encode_cache_entry(plain).size() + 1), encode_cache_entry(plain) + std::string(1, '\0'));
  EXPECT_EQ(*decode_cache_entry(bytes), full);
  EXPECT_EQ(*decode_cache_entry(bytes + "trailing"), full);
  CacheEntry placed = full;
  placed.refs = std::vector<CodeRef>{{0, 3, "a{}"}};
  EXPECT_EQ(*decode_cache_entry(encode_cache_entry(placed)), placed);
  for (std::size_t cut : {std::size_t(1), std::size_t(5), bytes.size() - encode_cache_entry(plain).size() - 2})
    EXPECT_FALSE(decode_cache_entry(bytes.substr(0, bytes.size() - cut))) << cut;
}

// A module's export and import names follow the extras. Entries written
// before them read as entries without them; a reader that stops at the
// extras reads the rest of the entry the same; links that do not decode
// leave the entry as it is without them (they can be found again from the
// code), never a different entry.
TEST(CacheKeys, LinksFollowTheExtrasAndOlderEntriesReadWithoutThem) {
  const EntryLinks links{{"a", "default", "a-b"}, {"./star.js"}, {{"./lib.js", "greet", 9}, {"pkg", "default", 40}}};
  CacheEntry plain = sample("import{greet}from'./lib.js';");
  CacheEntry placed = plain;
  placed.refs = std::vector<CodeRef>{{16, 26, "./lib.js"}};
  CacheEntry full = placed;
  full.extras = EntryExtras{{"./lazy.js"}, std::nullopt, std::nullopt, false, true, {}};
  for (const CacheEntry* base : {&plain, &placed, &full}) {
    CacheEntry linked = *base;
    linked.links = links;
    const std::string bytes = encode_cache_entry(linked);
    EXPECT_EQ(*decode_cache_entry(bytes), linked);
    EXPECT_EQ(*decode_cache_entry(bytes + "trailing"), linked);
    // Written without links, the entry is the same bytes as before they existed.
    EXPECT_EQ(*decode_cache_entry(encode_cache_entry(*base)), *base);
    // A reader of the older fields finds them all where they were.
    std::string older = encode_cache_entry(*base);
    if (!base->refs && !base->extras) older += std::string(2, '\0');  // the two tags that now lead to the links
    else if (!base->extras) older += std::string(1, '\0');
    ASSERT_GE(bytes.size(), older.size());
    EXPECT_EQ(bytes.substr(0, older.size()), older);
    // Damaged links: the same entry without them.
    for (std::size_t cut : {std::size_t(1), std::size_t(6), bytes.size() - older.size() - 1}) {
      auto got = decode_cache_entry(bytes.substr(0, bytes.size() - cut));
      ASSERT_TRUE(got) << cut;
      EXPECT_FALSE(got->links) << cut;
      CacheEntry without = linked;
      without.links.reset();
      EXPECT_EQ(got->code, without.code);
      EXPECT_EQ(got->refs, without.refs);
      EXPECT_EQ(got->extras, without.extras);
    }
  }
}

// Entries live in shards named by their first two digits; entries of the
// flat layout are still read while the directory holds any.
TEST(CacheTiers, FlatLayoutEntriesAreStillRead) {
  TempDir dir;
  auto key = make_cache_key(3, "transform", "src/a.js");
  testing::write_text(flat_cache_entry_path(dir.path(), key), encode_cache_entry(sample("flat")));
  const std::string stray = std::string(64, 'c') + ".0123456789abcdef.tmp";
  fs::create_directories(dir.path() / "cc");
  testing::write_text(dir.path() / "cc" / stray, "half an entry");
  bool flat = false;
  EXPECT_EQ(remove_stray_temp_files(dir.path(), &flat), 1u);
  EXPECT_TRUE(flat);
  EXPECT_FALSE(fs::exists(dir.path() / "cc" / stray));

  BuildCache cache = build_cache_new(dir.path());
  note_flat_layout(cache, flat);
  EXPECT_EQ(cache_get(cache, key), sample("flat"));
  // A put writes the sharded file, which a fresh cache reads first.
  cache_put(cache, key, sample("sharded"));
  EXPECT_TRUE(fs::exists(cache_entry_path(dir.path(), key)));
  EXPECT_EQ(cache_get(build_cache_new(dir.path()), key), sample("sharded"));

  // Known to have no flat entries: not looked for.
  auto other = make_cache_key(4, "transform", "src/b.js");
  testing::write_text(flat_cache_entry_path(dir.path(), other), encode_cache_entry(sample("flat")));
  BuildCache none = build_cache_new(dir.path());
  note_flat_layout(none, false);
  EXPECT_FALSE(cache_get(none, other));
  EXPECT_EQ(disk_tier_read(dir.path(), other), sample("flat"));
}

TEST(CacheTiers, ReplacesEntryFilesByRenameNeverInPlace) {
  TempDir dir;
  auto key = make_cache_key(9, "transform", "a.js");
  BuildCache cache = build_cache_new(dir.path());
  cache_put(cache, key, sample("first"));
  // A second name for the first file: an in-place rewrite would change it.
  fs::create_hard_link(cache_entry_path(dir.path(), key), dir.path() / "old");
  cache_put(cache, key, sample("second"));
  EXPECT_EQ(*decode_cache_entry(testing::read_text(dir.path() / "old")), sample("first"));
  EXPECT_EQ(*decode_cache_entry(testing::read_text(cache_entry_path(dir.path(), key))), sample("second"));
}

TEST(CacheTiers, UnwritableDirectoryWarnsAndKeepsTheMemoryEntry) {
  auto& logs = LogCapture::get();
  TempDir dir;
  fs::path file = dir.path() / "not-a-dir";
  testing::write_text(file, "x");
  auto key = make_cache_key(1, "transform", "a.js");
  BuildCache cache = build_cache_new(file);
  logs.clear();
  cache_put(cache, key, sample("c"));
  EXPECT_EQ(logs.count("Failed to persist cache entry: "), 1);
  EXPECT_TRUE(cache_get(cache, key));
  EXPECT_FALSE(cache_get(build_cache_new(file), key));
}

TEST(MemoryTier, InsertReturnsTheReplacedEntry) {
  MemoryTier m;
  auto key = make_cache_key(1, "transform", "a.js");
  EXPECT_FALSE(memory_tier_insert(m, key, sample("one")));
  auto old = memory_tier_insert(m, key, sample("two"));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->code, "one");
  EXPECT_EQ(m.get(key)->code, "two");
  EXPECT_EQ(m.size(), 1u);
  // All three key fields take part.
  EXPECT_FALSE(m.get(CacheKey{key.content_hash, "other", key.path_hash}));
  EXPECT_FALSE(m.get(CacheKey{key.content_hash + 1, key.stage, key.path_hash}));
  EXPECT_FALSE(m.get(CacheKey{key.content_hash, key.stage, key.path_hash + 1}));
}

TEST(CacheTiers, EightThreadsPutAndGetConcurrently) {
  TempDir dir;
  BuildCache cache = build_cache_new(dir.path());
  constexpr int kThreads = 8, kKeys = 64, kRounds = 6;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < kKeys; ++k) {
          // Every thread writes the same output for a key, as builds do.
          auto key = make_cache_key(static_cast<std::uint64_t>(k), "transform", "m.js");
          if ((k + t + round) % 3 == 0) cache_put(cache, key, sample("code" + std::to_string(k)));
          if (auto e = cache_get(cache, key); e && e->code != "code" + std::to_string(k)) ++wrong;
          // A second cache on the same directory reads the disk tier while
          // others write it.
          if (auto e = disk_tier_read(dir.path(), key); e && e->code != "code" + std::to_string(k)) ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(cache.memory->size(), static_cast<std::size_t>(kKeys));
  for (int k = 0; k < kKeys; ++k)
    EXPECT_EQ(cache_get(build_cache_new(dir.path()), make_cache_key(k, "transform", "m.js"))->code,
              "code" + std::to_string(k));
}

// Writers of distinct entries that fall into one shard not made yet: each
// entry is on disk afterwards, whichever writer made the shard's directory.
TEST(CacheTiers, FirstWritesIntoANewShardAllLand) {
  constexpr int kWriters = 8;
  std::vector<CacheKey> keys;
  std::string shard;
  for (std::uint64_t h = 0; keys.size() < kWriters; ++h) {
    auto key = make_cache_key(h, "transform", "m.js");
    auto name = cache_entry_path("", key).parent_path().string();
    if (shard.empty()) shard = name;
    if (name == shard) keys.push_back(key);
  }
  for (int round = 0; round < 20; ++round) {
    TempDir dir;
    auto& logs = LogCapture::get();
    logs.clear();
    BuildCache cache = build_cache_new(dir.path());
    cache.memory.reset();
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t)
      threads.emplace_back([&, t] {
        ++ready;
        while (ready.load() < kWriters) std::this_thread::yield();
        cache_put(cache, keys[t], sample("code" + std::to_string(t)));
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(logs.count("Failed to persist cache entry: "), 0) << "round " << round;
    for (int t = 0; t < kWriters; ++t) {
      auto got = disk_tier_read(dir.path(), keys[t]);
      ASSERT_TRUE(got) << "round " << round << ", writer " << t;
      EXPECT_EQ(got->code, "code" + std::to_string(t));
    }
  }
}

TEST(Fingerprint, EverySettingThatShapesOutputChangesTheStage) {
  TransformShape base;
  base.define = {{"A", "1"}, {"B", "2"}};
  base.env = {{"KEY", std::string("v")}, {"OTHER", std::nullopt}};
  std::string stage = transform_stage(base);
  ASSERT_EQ(stage.size(), 26u);
  EXPECT_EQ(stage.substr(0, 10), "transform:");
  EXPECT_EQ(stage.find_first_not_of("0123456789abcdef", 10), std::string::npos);

  using Change = void (*)(TransformShape&);
  const std::pair<const char*, Change> changes[] = {
      {"production", [](TransformShape& s) { s.production = true; }},
      {"source_maps", [](TransformShape& s) { s.source_maps = false; }},
      {"source_map_mode", [](TransformShape& s) { s.source_map_mode = "inline"; }},
      {"define value", [](TransformShape& s) { s.define[0].second = "3"; }},
      {"define split", [](TransformShape& s) { s.define = {{"A", "12"}}; }},
      {"framework", [](TransformShape& s) { s.framework = "vue"; }},
      {"i18n enabled", [](TransformShape& s) { s.i18n.enabled = true; }},
      {"i18n locales", [](TransformShape& s) { s.i18n.locales = {"de"}; }},
      {"i18n default", [](TransformShape& s) { s.i18n.default_locale = "fr"; }},
      {"i18n pattern", [](TransformShape& s) { s.i18n.message_pattern = "x"; }},
      {"encrypt enabled", [](TransformShape& s) { s.encrypt.enabled = true; }},
      {"encrypt keys", [](TransformShape& s) { s.encrypt.keys = {"K"}; }},
      {"encrypt key", [](TransformShape& s) { s.encrypt.key = ""; }},
      {"env value", [](TransformShape& s) { s.env[0].second = "w"; }},
      {"env set", [](TransformShape& s) { s.env[1].second = ""; }},
      {"version", [](TransformShape& s) { s.version = "0.0.0"; }},
  };
  for (const auto& [name, change] : changes) {
    TransformShape s = base;
    change(s);
    EXPECT_NE(transform_stage(s), stage) << name;
  }
  // The order of `define` and of the environment values does not matter.
  TransformShape reordered = base;
  std::swap(reordered.define[0], reordered.define[1]);
  std::swap(reordered.env[0], reordered.env[1]);
  EXPECT_EQ(transform_stage(reordered), stage);
  EXPECT_FALSE(TransformShape{}.version.empty());
}

}  // namespace
}  // namespace vornel::cache

namespace vornel::cache {
namespace {

TEST(CacheConfig, ShapesAndTiersFromTheConfiguration) {
  VornelConfig config;
  std::string dev = transform_stage(transform_shape(config));
  config.mode = Mode::Production;
  std::string prod = transform_stage(transform_shape(config));
  EXPECT_NE(dev, prod);
  config.define["__X__"] = "1";
  EXPECT_NE(transform_stage(transform_shape(config)), prod);
  EXPECT_NE(transform_stage(transform_shape(config, {{"VORNEL_API", std::string("a")}})),
            transform_stage(transform_shape(config, {{"VORNEL_API", std::string("b")}})));

  testing::TempDir dir;
  config.cache.dir = dir.path() / "c";
  EXPECT_TRUE(build_cache_from_config(config));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "c"));
  config.cache.enabled = false;
  EXPECT_FALSE(build_cache_from_config(config));
}

}  // namespace
}  // namespace vornel::cache
