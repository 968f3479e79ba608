#include "engine/dep_bundler.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <span>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_for_each.h>

#include "cache/fingerprint.hpp"
#include "engine/cjs.hpp"
#include "engine/dir_entries.hpp"
#include "engine/engine.hpp"
#include "engine/import_scan.hpp"
#include "engine/module.hpp"
#include "engine/output_files.hpp"
#include "engine/record_io.hpp"
#include "platform/hash.hpp"
#include "json/json.hpp"
#include "platform/fs.hpp"
#include "platform/mapped_file.hpp"
#include "platform/log.hpp"

namespace vornel::engine {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "divuduvevi_rovu::dep_bundler";

// A deep import of a file that is not a script (a package's stylesheet,
// image, font or JSON) has no module to pre-bundle.
bool names_non_script_file(std::string_view specifier) {
  std::size_t name_end = specifier.find('/');
  if (specifier.starts_with("@") && name_end != std::string_view::npos) name_end = specifier.find('/', name_end + 1);
  if (name_end == std::string_view::npos) return false;  // the package itself
  switch (module_kind_of_path(std::filesystem::path(std::string(specifier)))) {
    case ModuleKind::js:
    case ModuleKind::ts:
    case ModuleKind::jsx:
    case ModuleKind::tsx:
    case ModuleKind::worker:
    case ModuleKind::unknown:
      return false;
    default:
      return true;
  }
}

void add_specifier(std::string_view specifier, std::set<std::string>& out) {
  if (specifier.empty() || specifier.starts_with("./") || specifier.starts_with("../") || specifier.starts_with("/") ||
      specifier.starts_with("http")) {
    return;
  }
  if (names_non_script_file(specifier)) return;
  // A load query ("pkg/w.js?worker", "pkg/a.txt?raw") asks the build for a
  // form of the file, not for the package module.
  if (specifier.find('?') != std::string_view::npos) return;
  out.emplace(specifier);
}

// The entry file of a package specifier under <root>/node_modules.
Result<stdfs::path> resolve_entry(const stdfs::path& root, std::string_view name) {
  auto modules = root / "node_modules";
  auto p = modules / std::string(name);
  std::error_code ec;
  stdfs::path candidate;
  if (stdfs::is_directory(p, ec)) {
    auto pkg = p / "package.json";
    std::string entry = "index.js";
    bool has_pkg = stdfs::exists(pkg, ec);
    if (has_pkg) {
      VORNEL_TRY(text, fs::read_file(pkg));
      auto doc = json::parse(text);
      if (!doc) return failf("Failed to parse {}: {}", pkg.string(), doc.error().message());
      if (const auto* m = doc->get("module"); m && m->as_string()) entry = *m->as_string();
      else if (const auto* mn = doc->get("main"); mn && mn->as_string()) entry = *mn->as_string();
    }
    candidate = p / entry;
    // A package may not point outside its own directory.
    if (!has_pkg || !stdfs::is_regular_file(candidate, ec) || !fs::is_within(candidate, p)) candidate = p / "index.js";
    if (!stdfs::is_regular_file(candidate, ec)) candidate.clear();
  }
  if (candidate.empty()) {
    candidate = modules / (std::string(name) + ".js");
    if (!stdfs::is_regular_file(candidate, ec)) return failf("Could not resolve dependency: {}", name);
  }
  return candidate;
}

// What pre-bundling keeps between builds, in its output directory: the bare
// imports of each scanned source by the file's stamp, and for each written
// dependency the stamps of the files it was made from and of its output. A
// dependency whose lock file, inputs and output are all as recorded is not
// made again; a source whose stamp is the same is not read again.
constexpr std::string_view kStampName = ".vornel-deps.stamp";
constexpr std::string_view kStampMagic = "vornel-deps\x01";

struct ScannedSource {
  FileStamp stamp;
  std::vector<std::string> specifiers;
};

struct StampedInput {
  std::string path;
  std::optional<FileStamp> stamp;  // nothing: the file was not there
};

struct StampedDependency {
  PrebundledDependency dep;
  std::vector<StampedInput> inputs;
  FileStamp output;
};

struct DepsStamp {
  std::string settings;  // root, entries and lock files
  std::map<std::string, ScannedSource> sources;
  std::map<std::string, StampedDependency> deps;
};

// A scanned source as the stamp file holds it.
struct SourceView {
  std::string_view path;
  FileStamp stamp;
  std::size_t specs_at = 0, specs = 0;  // its specifiers in DepsStampView::texts
};

// The stamp of the last run, read in place: its sources point into the
// stamp file's bytes, which must outlive it (the dependencies, a few, are
// copied out).
struct DepsStampView {
  std::string_view settings;
  std::vector<SourceView> sources;  // in ascending order of path, each once
  std::vector<std::string_view> texts;
  std::map<std::string, StampedDependency> deps;

  const SourceView* find(std::string_view path) const {
    auto it = std::lower_bound(sources.begin(), sources.end(), path,
                               [](const SourceView& s, std::string_view p) { return s.path < p; });
    return it == sources.end() || it->path != path ? nullptr : &*it;
  }
  std::span<const std::string_view> specifiers(const SourceView& s) const {
    return std::span<const std::string_view>(texts).subspan(s.specs_at, s.specs);
  }
  ScannedSource owned(const SourceView& s) const {
    auto specs = specifiers(s);
    return ScannedSource{s.stamp, std::vector<std::string>(specs.begin(), specs.end())};
  }
};

void put_stamp(std::string& out, const FileStamp& s) {
  record_io::put_u64(out, s.size);
  record_io::put_u64(out, static_cast<std::uint64_t>(s.mtime_ns));
  record_io::put_u64(out, static_cast<std::uint64_t>(s.ctime_ns));
  record_io::put_u64(out, s.inode);
}
bool read_stamp(record_io::Reader& in, FileStamp& s) {
  std::uint64_t m = 0, c = 0;
  if (!in.u64(s.size) || !in.u64(m) || !in.u64(c) || !in.u64(s.inode)) return false;
  s.mtime_ns = static_cast<std::int64_t>(m);
  s.ctime_ns = static_cast<std::int64_t>(c);
  return true;
}

std::string encode_deps_stamp(const DepsStamp& st) {
  using namespace record_io;
  std::string out(kStampMagic);
  put_text(out, st.settings);
  put_u64(out, st.sources.size());
  for (const auto& [path, src] : st.sources) {
    put_text(out, path);
    put_stamp(out, src.stamp);
    put_u64(out, src.specifiers.size());
    for (const auto& s : src.specifiers) put_text(out, s);
  }
  put_u64(out, st.deps.size());
  for (const auto& [name, d] : st.deps) {
    put_text(out, name);
    put_text(out, d.dep.entry_file.native());
    put_text(out, d.dep.output_file.native());
    put_u64(out, d.dep.size);
    put_u64(out, d.dep.is_cjs ? 1 : 0);
    put_stamp(out, d.output);
    put_u64(out, d.inputs.size());
    for (const auto& in : d.inputs) {
      put_text(out, in.path);
      put_u64(out, in.stamp ? 1 : 0);
      if (in.stamp) put_stamp(out, *in.stamp);
    }
  }
  return out;
}

std::optional<DepsStampView> decode_deps_stamp(std::string_view bytes) {
  if (!bytes.starts_with(kStampMagic)) return std::nullopt;
  record_io::Reader in(bytes.substr(kStampMagic.size()));
  DepsStampView st;
  std::uint64_t n = 0;
  if (!in.view(st.settings) || !in.u64(n)) return std::nullopt;
  // Each source takes far more than a byte: a count beyond the bytes is not believed.
  if (n > bytes.size()) return std::nullopt;
  st.sources.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    SourceView src;
    std::uint64_t k = 0;
    if (!in.view(src.path) || !read_stamp(in, src.stamp) || !in.u64(k) || k > bytes.size()) return std::nullopt;
    // Written from an ordered map: found by bisection.
    if (!st.sources.empty() && !(st.sources.back().path < src.path)) return std::nullopt;
    src.specs_at = st.texts.size();
    src.specs = k;
    for (std::uint64_t j = 0; j < k; ++j) {
      std::string_view specifier;
      if (!in.view(specifier)) return std::nullopt;
      st.texts.push_back(specifier);
    }
    st.sources.push_back(src);
  }
  if (!in.u64(n)) return std::nullopt;
  for (std::uint64_t i = 0; i < n; ++i) {
    StampedDependency d;
    std::string entry, output;
    std::uint64_t cjs = 0, k = 0;
    if (!in.text(d.dep.name) || !in.text(entry) || !in.text(output) || !in.u64(d.dep.size) || !in.u64(cjs) ||
        !read_stamp(in, d.output) || !in.u64(k))
      return std::nullopt;
    d.dep.entry_file = entry;
    d.dep.output_file = output;
    d.dep.is_cjs = cjs != 0;
    for (std::uint64_t j = 0; j < k; ++j) {
      StampedInput si;
      std::uint64_t present = 0;
      if (!in.text(si.path) || !in.u64(present)) return std::nullopt;
      if (present) {
        si.stamp.emplace();
        if (!read_stamp(in, *si.stamp)) return std::nullopt;
      }
      d.inputs.push_back(std::move(si));
    }
    std::string name = d.dep.name;
    st.deps.insert_or_assign(std::move(name), std::move(d));
  }
  if (!in.done()) return std::nullopt;
  return st;
}

FileStamp stamp_of(const struct stat& st) {
  return FileStamp{static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                   static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec,
                   static_cast<std::uint64_t>(st.st_ino)};
}

// The stamp of a file or directory as it is now (links followed).
std::optional<FileStamp> input_stamp(const stdfs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return stamp_of(st);
}

// What every dependency depends on: the project, its entries and its lock files.
std::string deps_settings_hash(const stdfs::path& root, const std::vector<std::string>& entries) {
  hash::Hasher h;
  auto piece = [&](std::string_view s) {
    std::string len;
    record_io::put_u64(len, s.size());
    h.update(len);
    h.update(s);
  };
  piece("deps 1");
  // Another build of the program may wrap dependencies differently.
  piece(cache::program_stamp());
  piece(stdfs::absolute(root).lexically_normal().native());
  for (const auto& e : entries) piece(e);
  for (std::string_view lock : {"package-lock.json", "npm-shrinkwrap.json", "yarn.lock", "pnpm-lock.yaml", "bun.lock",
                                "bun.lockb"}) {
    auto text = fs::read_file(root / std::string(lock));
    piece(lock);
    piece(text ? hash::blake3_hex(*text) : std::string("-"));
  }
  return h.finish_hex();
}

bool inputs_unchanged(const StampedDependency& d) {
  for (const auto& in : d.inputs)
    if (input_stamp(in.path) != in.stamp) return false;
  auto now = file_stamp(d.dep.output_file);
  return now && *now == d.output;
}

bool is_script_name(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  auto ext = name.substr(dot);
  return ext == ".tsx" || ext == ".jsx" || ext == ".mjs" || ext == ".ts" || ext == ".js";
}

struct ListedFile {
  std::string path;
  FileStamp stamp;  // as listed, links followed
};

// The script files under `dir` with their stamps: subdirectories are walked
// (links followed, a link back into the walk is not) except node_modules and
// dot folders; unreadable entries and dangling links are left out. The
// directories are read on worker threads, by descriptor, so that a file costs
// one stat of its name. A directory that cannot be listed fails the walk.
Result<std::vector<ListedFile>> list_script_files(const stdfs::path& dir) {
  struct DirId {
    dev_t dev;
    ino_t ino;
    bool operator==(const DirId&) const = default;
  };
  struct Task {
    std::string path;
    std::vector<DirId> ancestors;
  };
  tbb::enumerable_thread_specific<std::vector<ListedFile>> found;
  std::mutex failed_mutex;
  std::optional<Error> failed;
  auto fail_with = [&](const std::string& path, int err) {
    std::lock_guard lock(failed_mutex);
    if (!failed) failed = Error(fmt::format("Failed to read directory {}: {}", path, std::strerror(err)));
  };
  std::vector<Task> roots{Task{dir.native(), {}}};
  tbb::parallel_for_each(roots.begin(), roots.end(), [&](const Task& task, tbb::feeder<Task>& feeder) {
    int fd = ::open(task.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail_with(task.path, errno);
    struct stat dst {};
    if (::fstat(fd, &dst) != 0) {
      int err = errno;
      ::close(fd);
      return fail_with(task.path, err);
    }
    const DirId id{dst.st_dev, dst.st_ino};
    for (const auto& a : task.ancestors)
      if (a == id) {  // a link back into the walk
        ::close(fd);
        return;
      }
    auto& out = found.local();
    const std::string prefix = task.path.ends_with('/') ? task.path : task.path + "/";
    const int read_error = for_each_dir_entry(fd, [&](const char* name_text, unsigned char type) {
      const std::string_view name = name_text;
      struct stat st {};
      bool have_stat = false;
      if (type == DT_UNKNOWN || type == DT_LNK) {
        if (::fstatat(fd, name_text, &st, 0) != 0) return true;  // dangling link or vanished entry
        have_stat = true;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        if (name == "node_modules" || name.starts_with(".")) return true;
        Task sub{prefix + std::string(name), task.ancestors};
        sub.ancestors.push_back(id);
        feeder.add(std::move(sub));
      } else if (type == DT_REG && is_script_name(name)) {
        if (!have_stat && ::fstatat(fd, name_text, &st, 0) != 0) return true;
        if (!S_ISREG(st.st_mode)) return true;
        out.push_back(ListedFile{prefix + std::string(name), stamp_of(st)});
      }
      return true;
    });
    ::close(fd);
    if (read_error) fail_with(task.path, read_error);
  });
  if (failed) return fail(std::move(*failed));
  std::vector<ListedFile> files;
  for (auto& part : found) std::move(part.begin(), part.end(), std::back_inserter(files));
  return files;
}

// A file written just before the scan may be written again in the same clock
// tick, which leaves its stamp as it was: such a file is read again next time.
// A later write to an older file always moves its mtime.
constexpr std::int64_t kSettledNs = 2'000'000'000;

// A file read again whose bare imports are those recorded for it leaves its
// entry as it stands (the next scan reads it again), while few files are such:
// an edit that brings no new import does not write the stamp again.
constexpr std::size_t kStaleEntries = 16;

// The bare imports of the script files under `dir`, reading only the files
// whose stamps differ from `known`. Returns whether anything differs from
// `known`; only then does `seen` receive every file's scan (else the known
// scans are this one).
Result<bool> collect_sources_stamped(const stdfs::path& dir, std::set<std::string>& out, const DepsStampView& known,
                                     std::map<std::string, ScannedSource>& seen) {
  std::error_code ec;
  if (!stdfs::is_directory(dir, ec)) return !known.sources.empty();
  const std::int64_t started = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
  VORNEL_TRY(files, list_script_files(dir));
  std::vector<const SourceView*> same(files.size(), nullptr);
  std::vector<std::optional<ScannedSource>> scans(files.size());
  std::vector<char> kept(files.size(), 0);  // not vector<bool>: set from several threads
  std::vector<char> as_recorded(files.size(), 0);  // read, with the imports recorded for it
  tbb::parallel_for(std::size_t(0), files.size(), [&](std::size_t i) {
    const ListedFile& f = files[i];
    if (const SourceView* it = known.find(f.path); it && it->stamp == f.stamp) {
      same[i] = it;
      return;
    }
    auto text = fs::read_file(f.path);
    if (!text) return;  // unreadable: skipped
    std::set<std::string> found;
    scan_bare_imports(*text, found);
    // A file that changed while it was read, or just before, is read again next time.
    auto after = input_stamp(f.path);
    kept[i] = after && *after == f.stamp && started - f.stamp.mtime_ns >= kSettledNs;
    if (const SourceView* was = known.find(f.path)) {
      const auto recorded = known.specifiers(*was);
      as_recorded[i] = std::equal(recorded.begin(), recorded.end(), found.begin(), found.end());
    }
    scans[i] = ScannedSource{f.stamp, std::vector<std::string>(found.begin(), found.end())};
  });
  // Every known file as it was (or read with the imports recorded for it, a
  // few), and no other but files read that are too new to be kept (they are
  // read again next time): the known scans are what this one keeps, and the
  // new files add their imports.
  const std::size_t as_known = static_cast<std::size_t>(std::count_if(same.begin(), same.end(), [](const SourceView* v) { return v != nullptr; }));
  const auto stale = static_cast<std::size_t>(std::count(as_recorded.begin(), as_recorded.end(), 1));
  bool others_unkept = stale <= kStaleEntries;
  for (std::size_t i = 0; i < files.size() && others_unkept; ++i)
    if (!same[i] && !as_recorded[i] && (kept[i] || known.find(files[i].path))) others_unkept = false;
  if (as_known + stale == known.sources.size() && others_unkept) {
    for (const auto& t : known.texts) out.emplace(t);
    for (std::size_t i = 0; i < files.size(); ++i)
      if (!same[i] && scans[i]) out.insert(scans[i]->specifiers.begin(), scans[i]->specifiers.end());
    return false;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (same[i]) {
      for (const auto& t : known.specifiers(*same[i])) out.emplace(t);
      seen.insert_or_assign(std::move(files[i].path), known.owned(*same[i]));
      continue;
    }
    if (!scans[i]) continue;
    out.insert(scans[i]->specifiers.begin(), scans[i]->specifiers.end());
    if (kept[i]) seen.insert_or_assign(std::move(files[i].path), std::move(*scans[i]));
  }
  return true;
}

std::string relative_url(const stdfs::path& from_dir, const stdfs::path& target) {
  auto rel = stdfs::absolute(target).lexically_normal().lexically_relative(stdfs::absolute(from_dir).lexically_normal());
  std::string s = rel.generic_string();
  if (!s.starts_with("../") && !s.starts_with("./")) s = "./" + s;
  return s;
}

}  // namespace

void scan_bare_imports(std::string_view text, std::set<std::string>& out) {
  // Real import syntax only: text in comments, strings and templates is not an import.
  for (const auto& specifier : scan_script_imports(text)) add_specifier(specifier, out);
}

Status collect_source_files(const stdfs::path& dir, std::set<std::string>& out) {
  std::error_code ec;
  if (!stdfs::is_directory(dir, ec)) return {};
  VORNEL_TRY(files, list_script_files(dir));
  // Read and scanned on worker threads; the union does not depend on the order.
  tbb::enumerable_thread_specific<std::set<std::string>> found;
  tbb::parallel_for(std::size_t(0), files.size(), [&](std::size_t i) {
    if (auto text = fs::read_file(files[i].path)) scan_bare_imports(*text, found.local());
  });
  for (auto& part : found) out.merge(part);
  return {};
}

bool is_package_specifier(std::string_view specifier) {
  std::string_view rest = specifier;
  if (rest.starts_with("@")) {
    auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 1) return false;
    auto scope = rest.substr(1, slash - 1);
    for (char c : scope)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '~' || c == '-')) return false;
    if (scope == "." || scope == "..") return false;
    rest = rest.substr(slash + 1);
  }
  if (rest.empty()) return false;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    std::string_view seg = rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    for (char c : seg)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '~' || c == '-')) return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

std::string prebundle_file_name(std::string_view specifier) {
  std::string stem;
  for (char c : specifier) {
    if (c == '/') stem += '_';
    else if (c != '@') stem += c;
  }
  return stem + ".js";
}

struct DependencyScan::State {
  stdfs::path root;
  stdfs::path out_dir;
  stdfs::path stamp_file;
  // The last run's stamp, mapped: `previous` points into it.
  fs::MappedFile previous_file;
  DepsStampView previous;
  DepsStamp next;
  bool previous_valid = false;
  // Otherwise next.sources is left empty: the previous sources stand.
  bool sources_changed = false;
  std::set<std::string> specs;
  std::optional<VornelConfig> config;  // the build's resolution, when given
};

DependencyScan::DependencyScan() = default;
DependencyScan::DependencyScan(DependencyScan&&) noexcept = default;
DependencyScan& DependencyScan::operator=(DependencyScan&&) noexcept = default;
DependencyScan::~DependencyScan() = default;

Result<DependencyScan> scan_dependencies(const stdfs::path& root, const std::vector<std::string>& entries) {
  DependencyScan scan;
  scan.state_ = std::make_unique<DependencyScan::State>();
  auto& st = *scan.state_;
  st.root = root;
  st.out_dir = root / "node_modules" / ".vornel-deps";
  st.stamp_file = st.out_dir / std::string(kStampName);
  st.next.settings = deps_settings_hash(root, entries);
  // The stamp is only ever replaced by a rename, so the mapping keeps what was read.
  st.previous_file.open(st.stamp_file);
  if (auto decoded = decode_deps_stamp(st.previous_file.bytes()); decoded && decoded->settings == st.next.settings) {
    st.previous = std::move(*decoded);
    st.previous_valid = true;
  }
  for (const auto& e : entries) {
    auto p = root / e;
    std::error_code ec;
    if (!stdfs::exists(p, ec)) continue;
    VORNEL_TRY(text, fs::read_file(p));
    scan_bare_imports(text, st.specs);
  }
  VORNEL_TRY(changed, collect_sources_stamped(root / "src", st.specs, st.previous, st.next.sources));
  st.sources_changed = changed;
  return scan;
}

std::size_t DependencyScan::size() const { return state_ ? state_->specs.size() : 0; }

void DependencyScan::resolve_with(const VornelConfig& config) {
  if (state_) state_->config = config;
}

Result<std::vector<PrebundledDependency>> prebundle_dependencies(std::map<std::string, PrebundledDependency>& done,
                                                                 const stdfs::path& root,
                                                                 const std::vector<std::string>& entries) {
  VORNEL_TRY(scan, scan_dependencies(root, entries));
  return prebundle_dependencies(done, std::move(scan));
}

Result<std::vector<PrebundledDependency>> prebundle_dependencies(std::map<std::string, PrebundledDependency>& done,
                                                                 DependencyScan scan) {
  if (!scan.state_) return fail("Pre-bundling was started without a scan of the project");
  auto& st = *scan.state_;
  const stdfs::path& root = st.root;
  const stdfs::path& out_dir = st.out_dir;
  const stdfs::path& stamp_file = st.stamp_file;
  VORNEL_CHECK(fs::create_dirs(out_dir));
  DepsStampView& previous = st.previous;
  DepsStamp& next = st.next;
  const std::string_view previous_bytes = st.previous_file.bytes();
  const bool previous_valid = st.previous_valid;
  const bool sources_changed = st.sources_changed;
  const std::set<std::string>& specs = st.specs;
  bool deps_changed = false;
  log::info(kTarget, "Pre-bundling {} dependencies", specs.size());

  for (const auto& name : specs) {
    if (done.contains(name)) continue;
    // Made by an earlier build from the same files, and still as written.
    if (auto it = previous.deps.find(name); it != previous.deps.end() && inputs_unchanged(it->second)) {
      const PrebundledDependency& dep = it->second.dep;
      log::info(kTarget, "  ✓ {} ({} bytes{})", name, dep.size, dep.is_cjs ? " [CJS→ESM]" : "");
      done.emplace(name, dep);
      next.deps.insert_or_assign(name, it->second);
      continue;
    }
    // A project file under another name (a configured alias, a tsconfig.json
    // path mapping) is no dependency.
    if (st.config)
      if (auto found = locate_import(*st.config, name, root / "index.js");
          found && !fs::is_within(*found, root / "node_modules"))
        continue;
    std::vector<StampedInput> read;
    // Stamped before the read, so that a change while reading is seen next time.
    auto reading = [&](const stdfs::path& file) { read.push_back({file.native(), input_stamp(file)}); };
    auto one = [&]() -> Result<PrebundledDependency> {
      if (!is_package_specifier(name)) return failf("Could not resolve dependency: {}", name);
      // The package's directory (its mtime moves when files come or go) and its manifest.
      auto package_dir = root / "node_modules" / name;
      reading(package_dir);
      reading(package_dir / "package.json");
      // The file the build would take for the name, else the package's main or module file.
      std::optional<stdfs::path> by_build;
      if (st.config)
        if (auto found = locate_import(*st.config, name, root / "index.js");
            found && load_query_of_path(found->native()) == LoadQuery::none && stdfs::is_regular_file(*found))
          by_build = std::move(*found);
      VORNEL_TRY(entry, by_build ? Result<stdfs::path>(std::move(*by_build)) : resolve_entry(root, name));
      reading(entry);
      VORNEL_TRY(text, fs::read_file(entry));
      PrebundledDependency dep{name, entry, out_dir / prebundle_file_name(name), 0, false};
      if (!fs::is_within(dep.output_file, out_dir)) return failf("Could not resolve dependency: {}", name);
      std::string output;
      if (text.find("export ") == std::string::npos && text.find("import ") == std::string::npos &&
          (text.find("module.exports") != std::string::npos || text.find("require(") != std::string::npos)) {
        std::vector<CjsRequire> deps;
        for (const auto& r : find_require_calls(text)) {
          if (r.starts_with("./") || r.starts_with("../")) {
            auto target = (entry.parent_path() / r).lexically_normal();
            reading(target);
            if (!stdfs::is_regular_file(target) && stdfs::is_regular_file(stdfs::path(target.string() + ".js"))) {
              target = stdfs::path(target.string() + ".js");
              reading(target);
            }
            auto target_text = fs::read_file(target);
            deps.push_back({r, relative_url(out_dir, target), target_text && is_commonjs(*target_text)});
          } else if (is_package_specifier(r)) {
            deps.push_back({r, "./" + prebundle_file_name(r), true});
          }
        }
        output = wrap_commonjs_as_esm(name, text, deps, detect_cjs_exports(text).names);
        dep.is_cjs = true;
      } else {
        output = std::move(text);
      }
      VORNEL_CHECK(fs::write_file_atomic(dep.output_file, output));
      dep.size = output.size();
      return dep;
    };
    auto r = one();
    if (!r) {
      log::warn(kTarget, "  ✗ Failed to pre-bundle {}: {}", name, r.error().message());
      continue;
    }
    log::info(kTarget, "  ✓ {} ({} bytes{})", name, r->size, r->is_cjs ? " [CJS→ESM]" : "");
    if (auto written = file_stamp(r->output_file))
      next.deps.insert_or_assign(name, StampedDependency{*r, std::move(read), *written});
    deps_changed = true;
    done.emplace(name, std::move(*r));
  }
  // Kept for what a later build may import again.
  for (auto& [name, d] : previous.deps)
    if (!next.deps.contains(name) && !specs.contains(name)) next.deps.emplace(name, std::move(d));
  // Nothing found or made differs from the stamp read: it stays as it is.
  const bool unchanged =
      previous_valid && !sources_changed && !deps_changed && next.deps.size() == previous.deps.size();
  // Without its stamp the next build only does all the work again.
  if (!unchanged && !sources_changed)
    for (const auto& src : previous.sources) next.sources.emplace_hint(next.sources.end(), src.path, previous.owned(src));
  if (!unchanged)
    if (std::string bytes = encode_deps_stamp(next); bytes != previous_bytes)
      if (auto written = fs::write_file_atomic(stamp_file, bytes); !written)
        log::warn(kTarget, "Could not keep the pre-bundling stamp: {}", written.error().message());
  std::vector<PrebundledDependency> list;
  for (const auto& [k, v] : done) list.push_back(v);
  return list;
}

}  // namespace vornel::engine
