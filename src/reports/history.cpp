/*
 * Keeps the record of past builds in a JSON file and measures the size of a build's output.
 * Recording is a full cycle: load the file, append one record, trim, and write everything back.
 * Reading goes through small functions over a shared `Reader`, each returning false once an error
 * is met, while writing is done by hand in `history_json`; the two sides must agree on field
 * names. The output measurement is separate from the history and walks the directory tree in
 * parallel.
 */
#include "reports/history.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <tbb/parallel_for_each.h>

#include <array>
#include <chrono>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "json/json.hpp"
#include "json/reader.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "reports/stored_json.hpp"

namespace vornel::reports {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kTelemetry = "divuduvevi_rovu::telemetry";

using json::Reader;
using stored::read_string;
using stored::read_u128;
using stored::read_u64;

// The position in this array is the index that `read_field` switches on and also the order of
// values in the array form of a record, so a change here must be matched there.
constexpr std::array<std::string_view, 10> kFields = {
    "timestamp", "duration_ms", "modules_built", "modules_cached", "bundle_size",
    "mode",      "cache_hit_rate", "chunk_count", "success",       "error"};

bool read_f64(Reader& r, double& out) {
  int c = r.skip_ws();
  bool positive = true;
  // The sign is consumed here and handed on as a flag, because `parse_integer` is given the text
  // from the first digit on.
  if (c == '-') {
    r.eat();
    positive = false;
  } else if (c < '0' || c > '9') {
    return r.error("expected a number");
  }
  json::Number n;
  if (!r.parse_integer(positive, n)) return false;
  out = n.as_f64();
  return true;
}

bool read_bool(Reader& r, bool& out) {
  // The first letter selects the value and `parse_ident` checks the rest. `out` is already set by
  // then, so it means nothing when the function returns false.
  int c = r.skip_ws();
  if (c == 't') {
    r.eat();
    out = true;
    return r.parse_ident("rue");
  }
  if (c == 'f') {
    r.eat();
    out = false;
    return r.parse_ident("alse");
  }
  return r.error("expected a boolean");
}

bool read_opt_string(Reader& r, std::optional<std::string>& out) {
  if (r.skip_ws() == 'n') {
    r.eat();
    out.reset();
    return r.parse_ident("ull");
  }
  // Read into a local first, so `out` keeps its old value when the string is malformed.
  std::string s;
  if (!read_string(r, s)) return false;
  out = std::move(s);
  return true;
}

bool read_field(Reader& r, std::size_t index, BuildRecord& rec) {
  switch (index) {
    case 0: return read_u64(r, rec.timestamp);
    case 1: return read_u128(r, rec.duration_ms);
    case 2: return read_u64(r, rec.modules_built);
    case 3: return read_u64(r, rec.modules_cached);
    case 4: return read_u64(r, rec.bundle_size);
    case 5: return read_string(r, rec.mode);
    case 6: return read_f64(r, rec.cache_hit_rate);
    case 7: return read_u64(r, rec.chunk_count);
    case 8: return read_bool(r, rec.success);
    // Index 9, "error", lands here, as would any larger index; callers have to stay below
    // `kFields.size()`.
    default: return read_opt_string(r, rec.error);
  }
}

bool read_record(Reader& r, BuildRecord& rec) {
  int c = r.skip_ws();
  // A record may also be an array of bare values in the order of `kFields`. This form needs all
  // ten, including a null for a missing error.
  if (c == '[') {
    if (!r.enter()) return false;
    r.eat();
    bool first = true;
    std::size_t count = 0;
    for (;;) {
      auto step = r.next_element(first);
      if (step == Reader::Step::Error) return false;
      if (step == Reader::Step::End) break;
      // Checked before reading, since an eleventh value would otherwise reach the default case of
      // `read_field` and overwrite `error`.
      if (count >= kFields.size()) return r.error("too many values in a build record");
      if (!read_field(r, count, rec)) return false;
      ++count;
    }
    if (count < kFields.size()) return r.error("too few values in a build record");
    r.leave();
    return r.end_seq();
  }
  return stored::read_members(r, "a build record", kFields, kFields.size() - 1,
                              [&](std::size_t index) { return read_field(r, index, rec); });
}

bool read_builds(Reader& r, std::vector<BuildRecord>& out) {
  return stored::read_items(r, "a list of build records", [&] {
    // A fresh record for each item keeps values from leaking into the next, and it is appended
    // only once it has been read completely.
    BuildRecord rec;
    if (!read_record(r, rec)) return false;
    out.push_back(std::move(rec));
    return true;
  });
}

constexpr std::array<std::string_view, 1> kHistoryFields = {"builds"};

bool read_history(Reader& r, BuildHistory& out) {
  int c = r.skip_ws();
  // The array form holds exactly one element, the list of builds. An empty array is therefore an
  // error about the missing field, not an empty history.
  if (c == '[') {
    if (!r.enter()) return false;
    r.eat();
    bool first = true;
    auto step = r.next_element(first);
    if (step != Reader::Step::Item) return step == Reader::Step::Error ? false : r.error("missing field `builds`");
    if (!read_builds(r, out.builds)) return false;
    step = r.next_element(first);
    if (step == Reader::Step::Error) return false;
    if (step == Reader::Step::Item) return r.error("too many values in a build history");
    r.leave();
    return r.end_seq();
  }
  return stored::read_members(r, "a build history object", kHistoryFields, 1,
                              [&](std::size_t) { return read_builds(r, out.builds); });
}

}  // namespace

stdfs::path history_path(const stdfs::path& root) { return root / ".vornel" / "history.json"; }

std::string history_json(const BuildHistory& history) {
  // The empty list is written on one line; the general path below would put a line break between
  // its brackets.
  if (history.builds.empty()) return "{\n  \"builds\": []\n}";
  std::string out = "{\n  \"builds\": [\n";
  for (std::size_t i = 0; i < history.builds.size(); ++i) {
    const BuildRecord& b = history.builds[i];
    // JSON has no notation for NaN or infinity, so such a rate is written as null.
    std::string rate = std::isfinite(b.cache_hit_rate) ? json::write(json::Value(b.cache_hit_rate)) : "null";
    out += "    {\n";
    out += fmt::format("      \"timestamp\": {},\n", b.timestamp);
    out += fmt::format("      \"duration_ms\": {},\n", text::u128_decimal(b.duration_ms));
    out += fmt::format("      \"modules_built\": {},\n", b.modules_built);
    out += fmt::format("      \"modules_cached\": {},\n", b.modules_cached);
    out += fmt::format("      \"bundle_size\": {},\n", b.bundle_size);
    out += fmt::format("      \"mode\": {},\n", json::quote(b.mode));
    out += fmt::format("      \"cache_hit_rate\": {},\n", rate);
    out += fmt::format("      \"chunk_count\": {},\n", b.chunk_count);
    out += fmt::format("      \"success\": {},\n", b.success);
    out += fmt::format("      \"error\": {}\n", b.error ? json::quote(*b.error) : std::string("null"));
    // JSON allows no trailing comma, so the last record closes without one.
    out += i + 1 < history.builds.size() ? "    },\n" : "    }\n";
  }
  out += "  ]\n}";
  return out;
}

Result<BuildHistory> parse_history(std::string_view text) { return stored::parse(text, read_history); }

Result<BuildHistory> load_build_history(const stdfs::path& root) {
  const stdfs::path file = history_path(root);
  VORNEL_TRY(text, stored::read_text(file));
  if (!text) return BuildHistory{};
  auto parsed = parse_history(*text);
  if (parsed) return std::move(*parsed);
  // Moving the file away before returning an empty history preserves its content; otherwise the
  // next `record_build` would replace it with a single record.
  stored::set_aside_unparsed(file, {kTelemetry, "Build history", "does", "a new one"}, parsed.error());
  return BuildHistory{};
}

double cache_hit_rate(std::uint64_t built, std::uint64_t cached) {
  std::uint64_t total = built + cached;
  // Without modules the division would give NaN, so the rate is 0. Otherwise it is a fraction: 3
  // built and 1 cached give 0.25.
  if (total == 0) return 0.0;
  return static_cast<double>(cached) / static_cast<double>(total);
}

std::uint64_t unix_seconds_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // A negative count would become a huge number in the unsigned cast.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

Status record_build(const stdfs::path& root, unsigned __int128 duration_ms, std::uint64_t modules_built,
                    std::uint64_t modules_cached, std::uint64_t bundle_size, std::uint64_t chunk_count,
                    std::optional<std::string> error) {
  // A read error returns here, before anything is written, so the existing file stays as it is.
  VORNEL_TRY(history, load_build_history(root));
  // `mode` and `success` are not set below and keep their defaults, "production" and true.
  BuildRecord rec;
  rec.timestamp = unix_seconds_now();
  rec.duration_ms = duration_ms;
  rec.modules_built = modules_built;
  rec.modules_cached = modules_cached;
  rec.bundle_size = bundle_size;
  rec.cache_hit_rate = cache_hit_rate(modules_built, modules_cached);
  rec.chunk_count = chunk_count;
  rec.error = std::move(error);
  history.builds.push_back(std::move(rec));
  // Each call adds one record, so dropping one is enough: 100 stored records become 101 and then
  // 100 again. The oldest is at the front.
  if (history.builds.size() > kHistoryLimit) history.builds.erase(history.builds.begin());
  // The directory has to exist before the file can be written into it, and on a first build it may
  // not.
  VORNEL_CHECK(fs::create_dirs(root / ".vornel"));
  VORNEL_CHECK(fs::write_file_atomic(history_path(root), history_json(history)));
  log::info(kTelemetry, "Telemetry: build recorded ({}ms, {} modules)", text::u128_decimal(duration_ms),
            modules_built + modules_cached);
  return {};
}

std::uint64_t measure_output_size(const stdfs::path& out_dir) {
  // Directories are read on worker threads by descriptor: a file costs one
  // stat of its name. Links are neither counted nor followed; a directory
  // that cannot be read counts as empty.
  std::atomic<std::uint64_t> total{0};
  // The walk starts with this one directory; subdirectories join through the feeder as they are
  // found.
  std::vector<std::string> roots{out_dir.native()};
  tbb::parallel_for_each(roots.begin(), roots.end(), [&](const std::string& dir, tbb::feeder<std::string>& feeder) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* d = ::fdopendir(fd);
    // After success the stream owns the descriptor and `closedir` closes it; only on failure must
    // it be closed by hand.
    if (!d) {
      ::close(fd);
      return;
    }
    // Summed locally and added to the shared total once per directory, which keeps the threads
    // from contending for every file.
    std::uint64_t sum = 0;
    const std::string prefix = dir.ends_with('/') ? dir : dir + "/";
    while (const struct dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      // Following "." or ".." would make the walk revisit directories without end.
      if (name == "." || name == ".." || e->d_type == DT_LNK) continue;
      struct stat st {};
      if (e->d_type == DT_DIR) {
        feeder.add(prefix + std::string(name));
        continue;
      }
      // Some file systems do not report a type. Such entries go on to the stat below, which
      // decides whether they are a directory or a file.
      if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
      // The name is resolved relative to the open directory. Not following links matters for
      // entries of unknown type: a link then matches neither test below. A file that has vanished
      // meanwhile is skipped.
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) feeder.add(prefix + std::string(name));
      else if (S_ISREG(st.st_mode)) sum += static_cast<std::uint64_t>(st.st_size);
    }
    ::closedir(d);
    total += sum;
  });
  // `parallel_for_each` returns only after the directories added through the feeder are done too,
  // so the total is final here.
  return total;
}

}  // namespace vornel::reports
