/*
 * Guards, fills and checks the output directory of a build, and renders the HTML, manifest and
 * font CSS that go into it. check_output_dir decides whether a directory may be emptied or only
 * written to, before anything is deleted. OutputTree then works from a listing of the old
 * contents: a path is claimed before it is written, its size is reported with wrote, and
 * remove_stale deletes what stayed unclaimed, after which total_size has an answer. The scanners
 * for page tags and CSS references serve both the copying of named files and the final
 * verification, so the two largely read a page or stylesheet alike.
 */
#include "engine/output_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <climits>
#include <unordered_map>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_for_each.h>

#include "engine/dir_entries.hpp"
#include "engine/html.hpp"
#include "engine/import_scan.hpp"
#include "engine/secret_names.hpp"
#include "platform/fs.hpp"
#include "platform/http_server.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

namespace vornel::engine {

namespace {

constexpr std::string_view kTarget = "divuduvevi_rovu::engine";

std::string slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Resolves links in the part of the path that exists and normalizes the rest. When that fails the
// result is the absolute path normalized as text, with links left as they are, so comparisons
// still have a path to work with.
stdfs::path canonical_or_absolute(const stdfs::path& p) {
  std::error_code ec;
  auto c = stdfs::weakly_canonical(p, ec);
  if (ec) return stdfs::absolute(p).lexically_normal();
  return c;
}

// Lists `p` and, for a directory, everything below it, never following a
// link (a link is listed as a link): files into `files`, directories into
// `dirs`, each directory before its children.
Status list_tree(const stdfs::path& p, std::vector<stdfs::path>& files, std::vector<stdfs::path>& dirs) {
  std::error_code ec;
  auto st = stdfs::symlink_status(p, ec);
  if (ec) return failf("Failed to remove {}: {}", p.string(), ec.message());
  if (!stdfs::is_directory(st)) {
    files.push_back(p);
    return {};
  }
  // The directory is recorded before the iterator visits what lies in it. remove_listed depends on
  // this order, since it walks the list backwards and rmdir needs an empty directory.
  dirs.push_back(p);
  stdfs::recursive_directory_iterator it(p, ec), end;  // does not descend through links
  // An error ends the loop, either through the condition or the break, and is turned into a
  // failure below. A caller therefore does not go on to delete from a partial list.
  for (; !ec && it != end; it.increment(ec)) {
    auto entry = it->symlink_status(ec);
    if (ec) break;
    (stdfs::is_directory(entry) ? dirs : files).push_back(it->path());
  }
  if (ec) return failf("Failed to remove {}: {}", p.string(), ec.message());
  return {};
}

// Removes what list_tree found: the files on the worker pool, then the
// directories, deepest first.
Status remove_listed(const std::vector<stdfs::path>& files, const std::vector<stdfs::path>& dirs) {
  auto failed = [&](const stdfs::path& what, int err) {
    return failf("Failed to remove {}: {}", what.string(), std::strerror(err));
  };
  // One slot per file lets the tasks record errors without a lock. A failure does not stop the
  // other unlinks, and the error reported afterwards is the first in list order rather than the
  // first in time. A file that is already gone counts as removed.
  std::vector<int> errors(files.size(), 0);
  tbb::parallel_for(std::size_t(0), files.size(), [&](std::size_t i) {
    if (::unlink(files[i].c_str()) != 0 && errno != ENOENT) errors[i] = errno;
  });
  for (std::size_t i = 0; i < files.size(); ++i)
    if (errors[i]) return failed(files[i], errors[i]);
  // Listed parents first, so the reverse order has every directory after its children.
  for (auto d = dirs.rbegin(); d != dirs.rend(); ++d)
    if (::rmdir(d->c_str()) != 0 && errno != ENOENT) return failed(*d, errno);
  return {};
}

// Names that mark a directory no build output may be.
bool is_guarded_name(const stdfs::path& name) { return name == ".git" || name == "node_modules"; }

// A node_modules directory that a package manager made, not the mirror of
// one that emission writes (which holds hashed module files only): its
// bookkeeping files, or a package.json of a package.
bool looks_installed(const stdfs::path& dir) {
  std::error_code ec;
  // The link itself is examined, so a node_modules that is a symbolic link does not count as
  // installed here.
  if (!stdfs::is_directory(stdfs::symlink_status(dir, ec))) return false;
  for (const char* marker : {".package-lock.json", ".bin", ".pnpm", ".modules.yaml", ".yarn-state.yml", ".yarn-integrity"})
    if (stdfs::exists(stdfs::symlink_status(dir / marker, ec))) return true;
  // Packages lie one level down, as in node_modules/pkg/package.json, and scoped ones a level
  // deeper, as in node_modules/@scope/pkg/package.json. Both depths are looked at and nothing
  // below them, which keeps the test cheap on a large tree.
  for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (stdfs::exists(stdfs::symlink_status(it->path() / "package.json", ec))) return true;
    if (it->path().filename().string().starts_with("@")) {
      for (stdfs::directory_iterator in(it->path(), ec); !ec && in != end; in.increment(ec))
        if (stdfs::exists(stdfs::symlink_status(in->path() / "package.json", ec))) return true;
    }
  }
  return false;
}

// A package.json below a node_modules component: installed packages, which
// emission never writes.
bool is_installed_manifest(const stdfs::path& rel) {
  // Whole path components are compared: "node_modules/pkg/package.json" matches, while
  // "app/package.json" and "my_node_modules/package.json" do not. The path must be relative to the
  // output directory, or a node_modules above it would count as well.
  if (rel.filename() != "package.json") return false;
  for (const auto& part : rel.parent_path())
    if (part == "node_modules") return true;
  return false;
}

// The real location of `p`: its parent resolved through links, its own name
// kept (a link is judged by where it points only when it is the whole path).
stdfs::path real_location(const stdfs::path& p, std::unordered_map<std::string, stdfs::path>& parents) {
  auto abs = stdfs::absolute(p).lexically_normal();
  // A path with a trailing slash, such as "/a/b/", has an empty file name in normal form. Stepping
  // to its parent gives "/a/b", so the last real component is the one kept as the name.
  if (abs.filename().empty()) abs = abs.parent_path();
  auto parent = abs.parent_path();
  // The caller's map remembers the resolved form of each parent, so many inputs from one directory
  // cost a single resolution.
  auto [it, fresh] = parents.try_emplace(parent.native());
  if (fresh) it->second = canonical_or_absolute(parent);
  return it->second / abs.filename();
}

// Real locations of directories, each worked out from its parent's, so that
// the many directories of one tree cost one lstat each rather than a walk
// of every part of every path. Paths that do not exist stay as they are
// below the part that does (the way weakly_canonical treats them).
class RealDirs {
 public:
  // `dir` is absolute and in normal form.
  std::string real(std::string_view dir) { return resolve(dir, 0); }

 private:
  // Bounds how deep links may lead to further links. Two links that point at each other would
  // otherwise recurse without end; at the limit the path is taken as it stands.
  static constexpr int kMaxLinks = 40;
  std::unordered_map<std::string, std::string> memo_;

  static std::string join(std::string_view base, std::string_view name) {
    std::string out(base);
    if (!out.ends_with('/')) out += '/';
    out += name;
    return out;
  }

  // Works from the root downwards: the real parent comes first, by recursion, and the last name is
  // then looked up below it. With "/p/l" a link to "real", "/p/l/x" resolves its parent to
  // "/p/real" and becomes "/p/real/x". The memo holds answers by the text asked for, so siblings
  // share the work done for their parent.
  std::string resolve(std::string_view dir, int links) {
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    if (dir.empty() || dir == "/") return "/";
    if (auto it = memo_.find(std::string(dir)); it != memo_.end()) return it->second;
    const auto slash = dir.rfind('/');
    const std::string parent = resolve(slash == 0 ? std::string_view("/") : dir.substr(0, slash), links);
    std::string place = join(parent, dir.substr(slash + 1));
    // This value stands when the name does not exist, is no link, or the link cannot be read or
    // followed within the limit.
    std::string result = place;
    struct stat st {};
    if (::lstat(place.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlink(place.c_str(), target.data(), target.size());
      if (n > 0 && static_cast<std::size_t>(n) < target.size() && links < kMaxLinks) {
        target.resize(static_cast<std::size_t>(n));
        // A relative target starts from the real parent of the link, not from the directory text
        // the caller gave, because that is where the system looks it up.
        result = follow(target.starts_with('/') ? std::string("/") : parent, target, links + 1);
      }
    }
    memo_.emplace(std::string(dir), result);
    return result;
  }

  // `target` taken part by part from the real directory `base`.
  std::string follow(std::string base, std::string_view target, int links) {
    std::size_t at = 0;
    // After the last part `at` becomes size + 1 and ends the loop. A target with a trailing or
    // doubled slash yields empty parts, which are skipped.
    while (at <= target.size()) {
      auto end = target.find('/', at);
      if (end == std::string_view::npos) end = target.size();
      const std::string_view part = target.substr(at, end - at);
      at = end + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        // Dropping the last component as text is correct for ".." only because `base` has been
        // resolved already and holds no link at this point. At the root it stays at the root.
        const auto slash = base.rfind('/');
        base = slash == 0 || slash == std::string::npos ? std::string("/") : base.substr(0, slash);
        continue;
      }
      base = resolve(join(base, part), links);
    }
    return base;
  }
};

// `path` is `dir` or lies below it; both absolute and in normal form.
bool inside_normal(std::string_view path, std::string_view dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // A common prefix is not enough: "/out2" starts with "/out" but has '2' where a separator must
  // follow, so it is not inside. The root directory is excepted, since its only character is
  // itself the separator.
  if (!path.starts_with(dir)) return false;
  return path.size() == dir.size() || dir == "/" || path[dir.size()] == '/';
}

using text::replace_all;

}  // namespace

// Judges a single path component, not a whole path, so a caller that must rule out hidden folders
// has to test the components one by one. The ".env" test is a prefix test and covers names such as
// ".env.local"; the suffix tests ignore ASCII case, so "SERVER.PEM" matches too.
bool is_secret_name(std::string_view segment) {
  if (segment.starts_with(".env") || segment == ".git") return true;
  // Registry tokens, password files, the tool's own state directory.
  if (segment == ".npmrc" || segment == ".htpasswd" || segment == ".vornel") return true;
  auto lower_ends_with = [&](std::string_view suffix) {
    if (segment.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
      char c = segment[segment.size() - suffix.size() + i];
      if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != suffix[i]) return false;
    }
    return true;
  };
  // Keys and certificates.
  if (lower_ends_with(".pem") || lower_ends_with(".key") || lower_ends_with(".crt")) return true;
  // SSH keys: id_rsa, id_ed25519_sk, id_ecdsa.pub, ...
  for (std::string_view key : {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"}) {
    if (!segment.starts_with(key)) continue;
    // What follows the key name must be nothing, a dot or an underscore. "id_rsa.pub" therefore
    // matches, while "id_rsabits" is taken as an ordinary name.
    std::string_view rest = segment.substr(key.size());
    if (rest.empty() || rest.front() == '.' || rest.front() == '_') return true;
  }
  return false;
}

// Files that outlive a reset. The listing functions ask this for names at the top of the output
// directory alone, so a "history.json" in a subfolder is treated like other output and can be
// removed as stale.
bool is_kept_data_file(std::string_view name) {
  return name == "history.json" || name == "bench.json" || name == "test-report.html" || name == kOutputLockName;
}

// Decides what a build may do to `out_dir` and changes nothing on disk itself. The directory is
// refused when it is or contains something valuable, when it lies in a repository or in packages,
// or when it holds an input. An accepted directory gives Empty if it lies within the project root
// and WriteOnly if it lies outside.
Result<OutputResetMode> check_output_dir(const stdfs::path& out_dir, const stdfs::path& root,
                                         std::span<const stdfs::path> inputs,
                                         std::span<const stdfs::path> more_inputs) {
  VORNEL_CHECK(fs::check_no_nul(out_dir, "The output directory"));
  VORNEL_CHECK(fs::check_no_nul(root, "The project root"));
  const auto out = canonical_or_absolute(out_dir);
  const auto proj = canonical_or_absolute(root);
  // The refusal exists in two forms because check_input returns a plain Status while this function
  // returns a mode; both build the same message.
  auto refused = [&](std::string_view why) -> Status {
    return failf("Refusing to use {} as the output directory: {}; nothing was deleted", out_dir.string(), why);
  };
  auto refuse = [&](std::string_view why) -> Result<OutputResetMode> { return std::unexpected(refused(why).error()); };
  if (out == out.root_path()) return refuse("it is the filesystem root");
  if (out == proj) return refuse("it is the project root");
  if (fs::is_within(proj, out)) return refuse("it contains the project root");
  if (const char* home = std::getenv("HOME"); home && *home && out == canonical_or_absolute(home))
    return refuse("it is the home directory");
  if (is_guarded_name(out.filename())) return refuse(fmt::format("it is a {} directory", out.filename().string()));
  // Nor a folder inside one of them below the root (node_modules/pkg,
  // .git/objects): emptying it deleted a package or the repository's objects.
  if (fs::is_within(out, proj))
    for (const auto& part : out.lexically_relative(proj))
      if (is_guarded_name(part)) return refuse(fmt::format("it lies in a {} directory", part.string()));
  {
    // Looking at the entry itself means that a .git which is a file or a link, as in a worktree,
    // is enough to refuse.
    std::error_code ec;
    if (stdfs::exists(stdfs::symlink_status(out / ".git", ec))) return refuse("it holds .git");
    if (looks_installed(out / "node_modules")) return refuse("it holds installed packages (node_modules)");
  }
  // Inputs come in a few directories: what is known of each directory is
  // worked out once, and the directories of many inputs (every module of a
  // large tree) side by side, each from what is known of the root's.
  struct Parent {
    // Both forms of a directory are kept because an input counts as inside when either its written
    // place or its real place is in the output directory. A link would otherwise hide one of the
    // two.
    stdfs::path real, normal;
    bool inside = false;  // either lies in the output directory
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // The directory part of an input named below one (empty: none to look at
  // this way) and its name.
  auto split = [](const stdfs::path& input, std::string_view& name) -> std::string_view {
    // "/p/src/a.ts" splits into "/p/src" and "a.ts", and "/a.ts" into "/" and "a.ts". Names that
    // are empty, "." or ".." do not name a child of the directory part, so these inputs, like
    // those without a slash, give an empty view and take the slower way through real_location.
    const std::string_view text = input.native();
    const auto slash = text.rfind('/');
    name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || slash == std::string_view::npos) return {};
    return slash == 0 ? text.substr(0, 1) : text.substr(0, slash);
  };
  // Each directory's text (a view into the inputs) -> its place in `dirs`.
  std::unordered_map<std::string_view, std::size_t, TextHash, std::equal_to<>> by_parent;
  std::vector<std::string_view> parent_texts;
  for (std::span<const stdfs::path> list : {inputs, more_inputs})
    for (const auto& input : list) {
      std::string_view name;
      const std::string_view parent_text = split(input, name);
      // The value stored is the index the push_back is about to fill, so a directory is listed
      // once and its place in `dirs` is known from the map.
      if (!parent_text.empty() && by_parent.try_emplace(parent_text, parent_texts.size()).second)
        parent_texts.push_back(parent_text);
    }
  std::vector<Parent> dirs(parent_texts.size());
  RealDirs real_dirs;
  // Writes to dirs[i] alone and reads shared data that no longer changes, so tasks can run it side
  // by side as long as they bring their own RealDirs.
  auto find_dir = [&](RealDirs& real, std::size_t i) {
    Parent& dir = dirs[i];
    dir.normal = stdfs::absolute(stdfs::path(parent_texts[i])).lexically_normal();
    dir.real = real.real(dir.normal.native());
    dir.inside = inside_normal(dir.real.native(), out.native()) || inside_normal(dir.normal.native(), out.native());
  };
  constexpr std::size_t kDirsAlone = 64;  // fewer are looked up on this thread
  if (dirs.size() < kDirsAlone) {
    for (std::size_t i = 0; i < dirs.size(); ++i) find_dir(real_dirs, i);
  } else {
    // The parts of the root's path are looked up once, here; every task
    // starts from them.
    std::error_code ec;
    const stdfs::path root_normal = stdfs::absolute(root, ec).lexically_normal();
    if (!ec) (void)real_dirs.real(root_normal.native());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, dirs.size(), 16), [&](const tbb::blocked_range<std::size_t>& r) {
      // Lookups add to the memo without a lock, so the task works on its own copy. The copy
      // already knows the components of the root's path, which the directories of a project mostly
      // share.
      RealDirs real = real_dirs;
      for (std::size_t i = r.begin(); i != r.end(); ++i) find_dir(real, i);
    });
  }
  std::unordered_map<std::string, stdfs::path> parents;
  const std::string out_name = out.filename().string();
  auto check_input = [&](const stdfs::path& input) -> Status {
    // An empty path stands for an input that was not given.
    if (input.empty()) return {};
    std::string_view name;
    const std::string_view parent_text = split(input, name);
    if (!parent_text.empty()) {
      // The lookup cannot miss, because the table was filled by the same split over the same two
      // lists.
      const Parent& dir = dirs[by_parent.find(parent_text)->second];
      // Inside when its directory is, or when it is the output directory itself.
      bool inside = dir.inside;
      // If the directory is outside, its child can be inside only by being the output directory
      // itself. Comparing the name first spares the path work for nearly all inputs: with the
      // output at "/p/dist", the input "/p/dist" has the parent "/p" and the name "dist" and goes
      // on to the full test.
      if (!inside && name == out_name)
        inside = fs::is_within(dir.real / name, out) || fs::is_within(dir.normal / name, out);
      if (inside) return refused(fmt::format("it holds {}, an input of the build", input.string()));
      return {};
    }
    // Reached by inputs without a usable directory part, for instance "main.ts" or a path ending
    // in "/". Here too both the real and the written place are tested.
    auto real = real_location(input, parents);
    if (fs::is_within(real, out) || fs::is_within(stdfs::absolute(input).lexically_normal(), out))
      return refused(fmt::format("it holds {}, an input of the build", input.string()));
    return {};
  };
  for (const auto& input : inputs) VORNEL_CHECK(check_input(input));
  for (const auto& input : more_inputs) VORNEL_CHECK(check_input(input));
  // Nor may it lie in an input that is a directory (the public directory):
  // emptied, it lost the files there, and the next build copied the output
  // into itself.
  for (const auto& input : inputs) {
    std::error_code ec;
    // Regular files cannot contain the output directory and are passed over. A path that does not
    // exist is still compared. The second input list is not examined in this step.
    if (input.empty() || stdfs::is_regular_file(input, ec)) continue;
    const auto dir = canonical_or_absolute(input);
    if (out != dir && fs::is_within(out, dir))
      return refuse(fmt::format("it lies in {}, an input of the build", input.string()));
  }
  // Only a directory within the project root may be emptied. Elsewhere the build may add and
  // replace files but must leave the others.
  return fs::is_within(out, proj) ? OutputResetMode::Empty : OutputResetMode::WriteOnly;
}

namespace {

// The guard over a listed tree: a repository or installed packages anywhere
// below mean this is not (only) a build's output.
Status check_listed(const stdfs::path& out_dir, const stdfs::path& out, const std::vector<stdfs::path>& files,
                    const std::vector<stdfs::path>& dirs) {
  // The offending path is shown relative to the output directory, since the message names that
  // directory already.
  auto refuse = [&](const stdfs::path& what) {
    return failf("Refusing to empty the output directory {}: it holds {}; nothing was deleted", out_dir.string(),
                 what.lexically_relative(out).string());
  };
  for (const auto& d : dirs)
    if (d.filename() == ".git") return refuse(d);
  // A .git that is a file or a link was put among the files by list_tree, so the name has to be
  // tested here as well as among the directories.
  for (const auto& f : files)
    if (f.filename() == ".git" || is_installed_manifest(f.lexically_relative(out))) return refuse(f);
  return {};
}

// Lists what the output directory holds, data files aside.
Status list_output(const stdfs::path& out, std::vector<stdfs::path>& files, std::vector<stdfs::path>& dirs) {
  std::error_code ec;
  stdfs::directory_iterator it(out, ec);
  if (ec) return failf("Failed to read directory {}: {}", out.string(), ec.message());
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) return failf("Failed to read directory {}: {}", out.string(), ec.message());
    // Data files are passed over before the listing, so they are not deleted later and a look at
    // them cannot fail the reset.
    if (is_kept_data_file(it->path().filename().string())) continue;
    VORNEL_CHECK(list_tree(it->path(), files, dirs));
  }
  return {};
}

// Times become whole nanoseconds: 2 seconds and 5 nanoseconds give 2000000005. The change time is
// part of the stamp because setting a file's modification time back still moves it, and the inode
// tells a replaced file from one edited in place.
FileStamp stamp_of(const struct stat& st) {
  return FileStamp{static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                   static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec,
                   static_cast<std::uint64_t>(st.st_ino)};
}

// Everything below `top`, never through a link: directories are read on
// the worker pool as they are found, and a regular file costs one lstat
// (the entry's type says what the others are). Data files at the top are
// left out; `data_size` receives the bytes of those that are regular files.
Status list_stamped(const stdfs::path& top, std::vector<ListedEntry>& out, std::uint64_t& data_size) {
  // Each worker thread gathers into its own Found, so entries are added without a lock. They are
  // joined after the walk, and their order then depends on scheduling; nothing may rely on it.
  struct Found {
    std::vector<ListedEntry> entries;
    std::uint64_t data_size = 0;
  };
  tbb::enumerable_thread_specific<Found> found;
  std::mutex failed_mutex;
  std::optional<std::pair<std::string, int>> failed;  // the directory and the errno
  std::atomic<bool> stop{false};
  // The first failure is kept and later ones are dropped. The flag makes directories still waiting
  // return at once, as the listing is going to be refused anyway.
  auto fail_with = [&](const std::string& rel, int err) {
    std::lock_guard lock(failed_mutex);
    if (!failed) failed.emplace(rel, err);
    stop = true;
  };
  std::vector<std::string> roots{std::string()};
  // The walk starts with the empty relative path, which stands for `top`. Directories found on the
  // way are fed back as new work items, so the tree is read in parallel without its shape being
  // known beforehand.
  tbb::parallel_for_each(roots.begin(), roots.end(), [&](const std::string& rel, tbb::feeder<std::string>& feeder) {
    if (stop) return;
    const std::string dir = rel.empty() ? top.native() : (top / rel).native();
    // With O_NOFOLLOW, a directory replaced by a link after it was listed fails to open instead of
    // leading the walk out of the tree.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail_with(rel, errno);
    Found& mine = found.local();
    int error = 0;
    const int read_error = for_each_dir_entry(fd, [&](const char* name_text, unsigned char type) {
      const std::string_view name = name_text;
      const bool data_file = rel.empty() && is_kept_data_file(name);
      struct stat st {};
      // The type from the directory entry saves the lookup for directories and links. Regular
      // files need it for their stamp, data files for their size, and an unknown type because some
      // file systems do not report one.
      if (data_file || type == DT_REG || type == DT_UNKNOWN) {
        if (::fstatat(fd, name_text, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT || data_file) return true;  // gone meanwhile (or only counted)
          error = errno;
          return false;
        }
        // What turns out to be neither a regular file nor a directory is marked unknown. It is
        // then listed without a stamp, and OutputTree::open reads that as an entry of another
        // kind.
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
      }
      if (data_file) {
        if (type == DT_REG) mine.data_size += static_cast<std::uint64_t>(st.st_size);
        return true;
      }
      ListedEntry entry;
      entry.rel.reserve(rel.size() + 1 + name.size());
      if (!rel.empty()) {
        entry.rel.append(rel);
        entry.rel += '/';
      }
      entry.rel.append(name);
      entry.dir = type == DT_DIR;
      if (type == DT_REG) entry.stamp = stamp_of(st);
      if (entry.dir) feeder.add(entry.rel);
      mine.entries.push_back(std::move(entry));
      return true;
    });
    ::close(fd);
    if (error || read_error) fail_with(rel, error ? error : read_error);
  });
  if (failed)
    return failf("Failed to read directory {}: {}", (failed->first.empty() ? top : top / failed->first).string(),
                 std::strerror(failed->second));
  std::size_t total = out.size();
  for (const auto& f : found) total += f.entries.size();
  out.reserve(total);
  for (auto& f : found) {
    data_size += f.data_size;
    std::move(f.entries.begin(), f.entries.end(), std::back_inserter(out));
  }
  return {};
}

// Warns only when the directory exists already; a new one has no files of earlier builds in it.
void warn_not_emptied(const stdfs::path& out) {
  std::error_code ec;
  if (stdfs::is_directory(out, ec))
    log::warn(kTarget, "The output directory {} lies outside the project root: it is not emptied, so files of "
              "earlier builds stay; only the files this build writes are replaced", out.string());
}

}  // namespace

// Empties the output directory in strict order: the path is checked, its contents are listed in
// full, the list is checked, and only then is something deleted. A refusal at one of the first
// three steps leaves the directory as it was. Outside the project root nothing is removed, and in
// both cases the directory exists after success.
Status reset_output_dir(const stdfs::path& out_dir, const stdfs::path& root, const std::vector<stdfs::path>& inputs) {
  VORNEL_TRY(mode, check_output_dir(out_dir, root, inputs));
  const auto out = canonical_or_absolute(out_dir);
  if (mode == OutputResetMode::WriteOnly) {
    warn_not_emptied(out);
    return fs::create_dirs(out);
  }
  std::error_code ec;
  if (stdfs::is_directory(out, ec)) {
    std::vector<stdfs::path> files, dirs;
    VORNEL_CHECK(list_output(out, files, dirs));
    VORNEL_CHECK(check_listed(out_dir, out, files, dirs));
    VORNEL_CHECK(remove_listed(files, dirs));
  }
  return fs::create_dirs(out);
}

namespace {

// A path outside the root as seen from the root ("../shared/x.ts"); on
// another drive, its file name alone. Never absolute.
stdfs::path relative_to_root(const stdfs::path& m, const stdfs::path& r) {
  // The relative path is empty when none can be formed, for example between an absolute and a
  // relative path. The file name then has to do, so no directory of the build machine appears in
  // the result.
  auto rel = m.lexically_relative(r);
  if (rel.empty() || rel.is_absolute()) rel = m.filename();
  return rel;
}

}  // namespace

// Gives the directory in the same form as OutputListing::dir. OutputTree compares the two as
// paths, so a listing is recognized only when both went through this resolution.
stdfs::path listed_dir_of(const stdfs::path& out_dir) { return canonical_or_absolute(out_dir); }

// A directory that does not exist yields an empty listing rather than an error, so a first build
// needs no special case. Nothing is judged here; the guards run when the listing is used.
Result<OutputListing> list_output_dir(const stdfs::path& out_dir) {
  OutputListing listing;
  listing.dir = canonical_or_absolute(out_dir);
  std::error_code ec;
  if (stdfs::is_directory(listing.dir, ec)) VORNEL_CHECK(list_stamped(listing.dir, listing.entries, listing.data_files_size));
  return listing;
}

namespace {

// The guard of check_listed, on a listing.
Status check_listing(const stdfs::path& out_dir, const OutputListing& listed) {
  for (const auto& e : listed.entries) {
    const auto slash = e.rel.rfind('/');
    const std::string_view name = slash == std::string::npos ? std::string_view(e.rel) : std::string_view(e.rel).substr(slash + 1);
    // The parent path is wrapped in slashes so that whole components are matched, also at the
    // start: "node_modules/a/package.json" gives "/node_modules/a/", which contains
    // "/node_modules/". A package.json at the top gives "//" and does not match.
    const bool installed = !e.dir && name == "package.json" &&
                           ("/" + e.rel.substr(0, slash == std::string::npos ? 0 : slash) + "/").find("/node_modules/") !=
                               std::string::npos;
    if (name == ".git" || installed)
      return failf("Refusing to empty the output directory {}: it holds {}; nothing was deleted", out_dir.string(), e.rel);
  }
  return {};
}

}  // namespace

// Applies the same guards as open but deletes and claims nothing, and gives the size of the
// directory as listed. The result has no value when the directory is outside the root or the
// listing belongs to another one; the caller then cannot rely on the listing. Entries without a
// stamp, such as links, add nothing to the sum.
Result<std::optional<std::uint64_t>> OutputTree::keep_listed(const stdfs::path& out_dir, const stdfs::path& root,
                                                             std::span<const stdfs::path> inputs,
                                                             std::span<const stdfs::path> more_inputs,
                                                             const OutputListing& listed) {
  VORNEL_TRY(mode, check_output_dir(out_dir, root, inputs, more_inputs));
  if (mode == OutputResetMode::WriteOnly || canonical_or_absolute(out_dir) != listed.dir)
    return std::optional<std::uint64_t>();
  VORNEL_CHECK(check_listing(out_dir, listed));
  VORNEL_CHECK(fs::create_dirs(listed.dir));
  std::uint64_t total = listed.data_files_size;
  for (const auto& e : listed.entries)
    if (!e.dir && e.stamp) total += e.stamp->size;
  return std::optional<std::uint64_t>(total);
}

// Prepares a tree for writing without removing anything yet. The old contents are recorded as
// unclaimed entries, so that files the build produces again can stay and the rest can go in
// remove_stale. A listing handed in is used if it is of the same directory; otherwise the
// directory is listed now.
Result<OutputTree> OutputTree::open(const stdfs::path& out_dir, const stdfs::path& root,
                                    std::span<const stdfs::path> inputs, std::span<const stdfs::path> more_inputs,
                                    std::optional<OutputListing> listed) {
  VORNEL_TRY(mode, check_output_dir(out_dir, root, inputs, more_inputs));
  OutputTree t;
  t.dir_ = canonical_or_absolute(out_dir);
  if (mode == OutputResetMode::WriteOnly) {
    // Without permission to empty the directory no old entries are recorded. claim, wrote and
    // remove_stale then do nothing, total_size gives no value, and unchanged and intact look at
    // the disk.
    t.emptied_ = false;
    warn_not_emptied(t.dir_);
    VORNEL_CHECK(fs::create_dirs(t.dir_));
    return t;
  }
  if (!listed || listed->dir != t.dir_) {
    VORNEL_TRY(now, list_output_dir(t.dir_));
    listed = std::move(now);
  }
  t.data_files_size_ = listed->data_files_size;
  {
    VORNEL_CHECK(check_listing(out_dir, *listed));
    t.old_.reserve(listed->entries.size());
    for (auto& e : listed->entries) {
      // The kind follows from the listing: a directory flag, else a stamp for a regular file, else
      // something different such as a link. The path is moved out of the listing on the next line,
      // so the listing is used up by this loop.
      Old old{e.dir ? Entry::Dir : e.stamp ? Entry::File : Entry::Other, e.stamp.value_or(FileStamp{})};
      t.old_.emplace(std::move(e.rel), old);
    }
  }
  VORNEL_CHECK(fs::create_dirs(t.dir_));
  return t;
}

// True when the text is already in the form used as a key, so that it can be looked up as it
// stands. "a/b.js" passes; "/a", "a//b", "a/", "./a" and "../a" fail because one of their parts is
// empty, "." or "..".
bool plain_relative_path(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = s.find('/', start);
    std::string_view part = s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Brings different spellings of a path to one key: "./a//b/" becomes "a/b/" in normal form and
// then "a/b". Lookups with an unnormalized spelling would miss the entry, and its file would be
// taken for stale.
std::string OutputTree::key(std::string_view rel) {
  if (plain_relative_path(rel)) return std::string(rel);
  auto k = stdfs::path(rel).lexically_normal().generic_string();
  while (k.size() > 1 && k.back() == '/') k.pop_back();
  return k;
}

// A plain path is looked up directly, which avoids building a key string for the common case. The
// result is null when the path was not in the listing or has been removed since.
const OutputTree::Old* OutputTree::find_old(std::string_view rel) const {
  auto it = plain_relative_path(rel) ? old_.find(rel) : old_.find(key(rel));
  return it == old_.end() ? nullptr : &it->second;
}

// Removes an old entry from disk and then from the record, so that a failure leaves the entry
// recorded. A path that was not listed is no error, and neither is a file that is gone already.
Status OutputTree::remove_old(std::string_view k) {
  auto it = old_.find(k);
  if (it == old_.end()) return {};
  const stdfs::path p = dir_ / k;
  if (it->second.kind == Entry::Dir) {
    std::error_code ec;
    stdfs::remove_all(p, ec);  // never follows links
    if (ec) return failf("Failed to remove {}: {}", p.string(), ec.message());
    // The slash at the end keeps siblings: "lib/" drops the record of "lib/a.js" but not that of
    // "lib2/a.js". Were the children left in the record, intact would still answer for files that
    // no longer exist.
    const std::string prefix = std::string(k) + "/";
    std::erase_if(old_, [&](const auto& entry) { return entry.first.starts_with(prefix); });
    it = old_.find(k);
  } else if (::unlink(p.c_str()) != 0 && errno != ENOENT) {
    return failf("Failed to remove {}: {}", p.string(), std::strerror(errno));
  }
  old_.erase(it);
  return {};
}

// A claim is kept in one of two places: as a flag on the entry when the path was listed, and in
// claimed_ when it is new. Both have to be asked.
bool OutputTree::is_claimed(std::string_view k) const {
  if (auto it = old_.find(k); it != old_.end() && it->second.claimed) return true;
  return claimed_.contains(k);
}

// A new path starts with kAsListed, which here means that no size has been reported yet. Claiming
// it again keeps a size that wrote has stored in the meantime.
void OutputTree::mark_claimed(std::string_view k) {
  if (auto it = old_.find(k); it != old_.end()) it->second.claimed = true;
  else claimed_.try_emplace(std::string(k), kAsListed);
}

// Must be called before `rel` is written. It reserves the path and its parent directories against
// remove_stale and clears what stands in the way: an old non-directory where a parent is needed,
// or an old directory where the file goes. An old file at the path itself is left for the write to
// replace, so that its content can still be compared.
Status OutputTree::claim(std::string_view rel) {
  if (!emptied_) return {};
  std::string normal;
  std::string_view k = rel;
  if (!plain_relative_path(rel)) {
    normal = key(rel);
    k = normal;
  }
  if (k.empty()) return {};
  // The parents, nearest first: a claimed one was seen to with all of its own.
  std::vector<std::string_view> parents;
  // For "a/b/c.js" this collects "a/b" and then "a". It can stop at a claimed parent because the
  // parents above that one have been claimed before it.
  for (std::size_t slash = k.rfind('/'); slash != std::string_view::npos && slash > 0; slash = k.rfind('/', slash - 1)) {
    std::string_view parent = k.substr(0, slash);
    if (is_claimed(parent)) break;
    parents.push_back(parent);
  }
  // The outermost parent is handled first. If a removal fails halfway, each marked parent still
  // has its own parents marked, and the early stop in the loop above depends on that.
  for (auto it = parents.rbegin(); it != parents.rend(); ++it) {
    if (auto old = old_.find(*it); old != old_.end() && old->second.kind != Entry::Dir) VORNEL_CHECK(remove_old(*it));
    mark_claimed(*it);
  }
  if (auto it = old_.find(k); it != old_.end() && it->second.kind == Entry::Dir) VORNEL_CHECK(remove_old(k));
  mark_claimed(k);
  return {};
}

// Tells whether writing `data` to `rel` would change anything. In a listed tree the path must have
// been a regular file, so a link whose target happens to hold the same bytes does not count as
// unchanged.
bool OutputTree::unchanged(std::string_view rel, std::string_view data) const {
  if (!emptied_) return file_has_content(dir_ / rel, data);
  const Old* old = find_old(rel);
  return old && old->kind == Entry::File && file_has_content(dir_ / key(rel), data);
}

// Compares stamps without reading the content. In a listed tree the stamp is the one from the
// listing, so the answer concerns the file as it was before this build wrote to it; otherwise the
// file is looked at now.
bool OutputTree::intact(std::string_view rel, const FileStamp& stamp) const {
  if (!emptied_) {
    auto now = file_stamp(dir_ / rel);
    return now && *now == stamp;
  }
  const Old* old = find_old(rel);
  return old && old->kind == Entry::File && old->stamp == stamp;
}

// `follow` decides how a link is treated: with stat it gets the stamp of the file it leads to,
// with lstat it gets none. Missing paths and things that are not regular files have no stamp
// either.
std::optional<FileStamp> file_stamp(const stdfs::path& path, bool follow) {
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                   static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec,
                   static_cast<std::uint64_t>(st.st_ino)};
}

// Deletes the listed entries that were not claimed, so it has to run after the last claim. A
// directory that holds a claimed file was claimed along with it, which means that the directories
// removed here contain only stale entries and are empty by the time rmdir reaches them.
Status OutputTree::remove_stale() {
  if (!emptied_) return {};
  // These pointers refer to keys inside old_, so the entries may be erased only after the deletion
  // is done with them. If the deletion fails, the records stay and total_size keeps giving no
  // value.
  std::vector<const std::string*> stale_files, stale_dirs;
  for (const auto& [rel, old] : old_) {
    if (old.claimed || claimed_.contains(rel)) continue;
    (old.kind == Entry::Dir ? stale_dirs : stale_files).push_back(&rel);
  }
  // remove_listed takes parents first: a parent sorts before what lies in it.
  auto by_name = [](const std::string* a, const std::string* b) { return *a < *b; };
  std::sort(stale_files.begin(), stale_files.end(), by_name);
  std::sort(stale_dirs.begin(), stale_dirs.end(), by_name);
  std::vector<stdfs::path> files, dirs;
  for (const auto* f : stale_files) files.push_back(dir_ / *f);
  for (const auto* d : stale_dirs) dirs.push_back(dir_ / *d);
  VORNEL_CHECK(remove_listed(files, dirs));
  std::erase_if(old_, [](const auto& entry) { return !entry.second.claimed; });
  stale_removed_ = true;
  return {};
}

// Records the size of a file just written. The path must have been claimed or listed, as an
// unknown one is passed over without an error and its bytes would be missing from total_size.
void OutputTree::wrote(std::string_view rel, std::uint64_t size) {
  if (!emptied_) return;
  std::string normal;
  std::string_view k = rel;
  if (!plain_relative_path(rel)) {
    normal = key(rel);
    k = normal;
  }
  if (auto it = old_.find(k); it != old_.end()) {
    // The reported size replaces the listed one, which described the file of the earlier build.
    it->second.size = static_cast<std::int64_t>(size);
    return;
  }
  if (auto it = claimed_.find(k); it != claimed_.end()) it->second = static_cast<std::int64_t>(size);
}

// Has no value before remove_stale has succeeded, since until then files lie in the directory that
// the sum would leave out. With 100 bytes of data files, a kept file listed at 40 and a new file
// reported at 60, the total is 200.
std::optional<std::uint64_t> OutputTree::total_size() const {
  if (!emptied_ || !stale_removed_) return std::nullopt;
  std::uint64_t total = data_files_size_;
  for (const auto& [rel, old] : old_) {
    if (!old.claimed) continue;
    if (old.size != kAsListed) total += static_cast<std::uint64_t>(old.size);
    else if (old.kind == Entry::File) total += old.stamp.size;
  }
  for (const auto& [rel, size] : claimed_)
    if (size != kAsListed) total += static_cast<std::uint64_t>(size);
  return total;
}

namespace {

// The part of `module` below `root` when both are absolute and already in
// normal form there (no "." or ".." part, no doubled "/"): then it is the
// module's place below the root as it stands, with nothing to work out.
std::optional<std::string_view> plainly_below(const stdfs::path& module, const stdfs::path& root) {
  // The module "/p/src/a.ts" and the root "/p/" give r = "/p" after the slash is dropped; the
  // character after that prefix is "/", and the rest is "src/a.ts". The filesystem root and paths
  // with a backslash are turned away and take the general way.
  std::string_view r = root.native();
  const std::string_view m = module.native();
  if (r.size() > 1 && r.back() == '/') r.remove_suffix(1);
  if (r.size() < 2 || r[0] != '/' || !plain_relative_path(r.substr(1))) return std::nullopt;
  if (m.size() <= r.size() + 1 || !m.starts_with(r) || m[r.size()] != '/') return std::nullopt;
  const std::string_view rest = m.substr(r.size() + 1);
  if (!plain_relative_path(rest) || rest.find('\\') != std::string_view::npos) return std::nullopt;
  return rest;
}

}  // namespace

// Gives the path under which a source is known in the build, with forward slashes. Below the root
// it is relative to the root. When either path is relative or the root is empty, the module is
// given as written, because no way between the two can be worked out.
std::string source_path_of(const stdfs::path& module, const stdfs::path& root) {
  if (auto rest = plainly_below(module, root)) return std::string(*rest);
  auto m = module.lexically_normal();
  auto r = root.lexically_normal();
  if (!r.empty() && fs::is_within(m, r)) return slashes(m.lexically_relative(r).generic_string());
  if (r.empty() || !m.is_absolute() || !r.is_absolute()) return slashes(module.generic_string());
  return slashes(relative_to_root(m, r).generic_string());
}

// Gives the folder below the output directory that mirrors where the module lies: "src/ui" for
// "/p/src/ui/a.ts" with the root "/p", and an empty path for a module directly in the root.
stdfs::path output_relative_dir(const stdfs::path& module, const stdfs::path& root) {
  if (auto rest = plainly_below(module, root)) {
    const auto slash = rest->rfind('/');
    return slash == std::string_view::npos ? stdfs::path() : stdfs::path(rest->substr(0, slash));
  }
  auto m = stdfs::absolute(module).lexically_normal();
  auto r = stdfs::absolute(root).lexically_normal();
  if (fs::is_within(m, r)) return m.lexically_relative(r).parent_path();
  // Outside the root: a package keeps its path from its node_modules folder
  // on (a workspace's hoisted packages); anything else its way from the
  // root, ".." written "__". No path of the build machine shows.
  std::vector<std::string> parts;
  for (const auto& part : relative_to_root(m, r).parent_path()) {
    auto s = part.string();
    if (s.empty() || s == "." || s == "/") continue;
    parts.push_back(s);
  }
  // The last node_modules component wins, so "../node_modules/a/node_modules/b/x.js" lands in
  // "_external/node_modules/b". Without one the whole way is kept, and "../shared/lib/x.ts" lands
  // in "_external/__/shared/lib".
  std::size_t from = 0;
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (parts[i] == "node_modules") from = i;
  stdfs::path out = "_external";
  for (std::size_t i = from; i < parts.size(); ++i) out /= (parts[i] == ".." ? std::string("__") : parts[i]);
  return out;
}

// The same folder as output_relative_dir, as text. A module plainly below the root is answered
// from its own path without building a path object.
std::string output_relative_dir_text(const stdfs::path& module, const stdfs::path& root) {
  if (auto rest = plainly_below(module, root)) {
    const auto slash = rest->rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(rest->substr(0, slash));
  }
  return output_relative_dir(module, root).generic_string();
}

// Only the last extension is dropped, so "a.module.css" gives "a.module". The fallback is for a
// path that has no file name, such as one ending in "/".
std::string file_stem_or(const stdfs::path& name, std::string_view fallback) {
  auto stem = name.filename().stem().string();
  return stem.empty() ? std::string(fallback) : stem;
}

// "src/App.tsx" with the hash "1a2b" becomes "App.1a2b.js". The folder is not included and has to
// be joined by the caller.
std::string hashed_file_name(const stdfs::path& module, std::string_view hash, bool is_css) {
  return fmt::format("{}.{}.{}", file_stem_or(module, "index"), hash, is_css ? "css" : "js");
}

bool is_entry_source(std::string_view source_path, const std::vector<std::string>& entries) {
  for (const auto& e : entries) {
    if (source_path == e) return true;
    // The entry with "\\" read as "/" ends the path.
    if (e.size() > source_path.size()) continue;
    // The entry may be the end of a longer path: "../app/src/main.ts" matches the entry
    // "src/main.ts". Backslashes in the entry are compared as slashes, so an entry written
    // "src\main.ts" matches too. Longer entries were passed over above, which keeps this substr in
    // range.
    const std::string_view tail = source_path.substr(source_path.size() - e.size());
    if (std::equal(e.begin(), e.end(), tail.begin(), [](char a, char b) { return (a == '\\' ? '/' : a) == b; }))
      return true;
  }
  return false;
}

Status write_output_file(const stdfs::path& path, std::string_view data, std::optional<FileStamp>* written) {
  // Filled by the atomic write when a stamp is wanted. It starts out as zeros, so an inode of zero
  // below means that no status was obtained.
  struct stat st {};
  auto done = fs::write_file_atomic_with(
      path,
      [&](int fd) -> Status {
        // From 64 KiB on, the file is given its final size before the data is written. Changing
        // the size does not move the write position, so the position is set to the start
        // explicitly and the data fills exactly the size reserved.
        if (data.size() >= 65536 && ::ftruncate(fd, static_cast<off_t>(data.size())) != 0) {
          return fail(std::strerror(errno));
        }
        if (data.size() >= 65536 && ::lseek(fd, 0, SEEK_SET) < 0) return fail(std::strerror(errno));
        return fs::write_all(fd, data);
      },
      written ? &st : nullptr);
  if (written) {
    // The stamp is set only after a successful write with a known status. Otherwise it is cleared,
    // so that a value left from an earlier call is not taken for the stamp of this file.
    if (done && st.st_ino != 0 && S_ISREG(st.st_mode)) *written = stamp_of(st);
    else written->reset();
  }
  return done;
}

// The size is compared first, so a file of another length is ruled out without being read. A
// missing or unreadable file counts as different.
bool file_has_content(const stdfs::path& path, std::string_view data) {
  std::error_code ec;
  auto size = stdfs::file_size(path, ec);
  if (ec || size != data.size()) return false;
  auto existing = fs::read_file(path);
  return existing && *existing == data;
}

// Writes the manifest by hand in a fixed layout. The entries come out in the key order of the map,
// so equal manifests give equal bytes.
std::string manifest_json(const std::map<std::string, ManifestEntry>& manifest) {
  if (manifest.empty()) return "{}";
  std::string out;
  std::size_t size = 8;
  for (const auto& [key, e] : manifest) {
    // An estimate for the reserve alone. Text that needs more room, for instance through escapes,
    // still fits because the string grows.
    size += 160 + key.size() + 2 * e.file.size();
    for (const auto& i : e.imports) size += 12 + i.size();
  }
  out.reserve(size);
  auto quoted = [&](std::string_view s) {
    out += '"';
    text::append_json_escaped(out, s);
    out += '"';
  };
  auto flag = [&](std::string_view name, bool v) {
    // The comma can be fixed because the "css" field always follows the flags and the imports and
    // closes the object.
    out.append("    \"").append(name).append("\": ").append(v ? "true" : "false").append(",\n");
  };
  out += "{\n";
  bool first = true;
  for (const auto& [key, e] : manifest) {
    if (!first) out += ",\n";
    first = false;
    out += "  ";
    quoted(key);
    out += ": {\n    \"file\": ";
    quoted(e.file);
    out += ",\n";
    flag("is_entry", e.is_entry);
    flag("is_css", e.is_css);
    flag("is_async", e.is_async);
    if (e.imports.empty()) {
      out += "    \"imports\": [],\n";
    } else {
      out += "    \"imports\": [\n";
      for (std::size_t i = 0; i < e.imports.size(); ++i) {
        out += "      ";
        quoted(e.imports[i]);
        out += i + 1 < e.imports.size() ? ",\n" : "\n";
      }
      out += "    ],\n";
    }
    out += "    \"css\": ";
    if (e.css) quoted(*e.css);
    else out += "null";
    out += "\n  }";
  }
  out += "\n}";
  return out;
}

// The map's name is the output's name with ".map" appended: "a.1f.js" has the extension "js",
// which is replaced by "js.map" to give "a.1f.js.map". An output without an extension is treated
// as a script, so "a" gives "a.js.map".
stdfs::path source_map_path(const stdfs::path& output_file) {
  auto ext = output_file.extension().string();
  auto p = output_file;
  p.replace_extension((ext.empty() ? std::string("js") : ext.substr(1)) + ".map");
  return p;
}

namespace {

// An output path as it goes into a URL attribute: the bytes that would end
// the attribute or the path (quotes, "<", ">", "#", "?", white space, ...)
// percent-encoded, so a file name never becomes markup or a fragment.
std::string attribute_url(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    // The byte is taken as unsigned because a signed char would make the bytes of a UTF-8 name
    // negative, and they would pass as control characters. As it is, they go through unchanged.
    const auto u = static_cast<unsigned char>(c);
    const bool special = u <= 0x20 || u == 0x7F || std::string_view("\"#%&'<>?\\`^{|}").find(c) != std::string_view::npos;
    if (!special) {
      out += c;
      continue;
    }
    // A quote is byte 0x22 and becomes "%22". The percent sign is encoded as well, so the file
    // name "a%20b" is written "a%2520b" and decodes back to itself instead of to a name with a
    // space.
    out += '%';
    out += kHex[u >> 4];
    out += kHex[u & 15];
  }
  return out;
}

// One tag per output file, its path URL-encoded between the two halves.
std::string join_tags(const std::vector<std::string>& files, std::string_view tmpl_before, std::string_view tmpl_after) {
  // An empty list gives an empty string, and there is no newline after the last tag. Callers rely
  // on the empty result to leave a group out.
  std::string out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i) out += '\n';
    out += tmpl_before;
    out += attribute_url(files[i]);
    out += tmpl_after;
  }
  return out;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::string stylesheet_tags(const EmitState& state) {
  return join_tags(state.stylesheets, "    <link rel=\"stylesheet\" href=\"/", "\" />");
}

// Builds the page used when the project has none of its own to fill in. The stylesheet group is
// taken from state.stylesheet_tags as it stands, so that text must have been prepared before; the
// other groups are derived here from the file lists.
std::string render_index_html(const EmitState& state, const OutputSettings& s) {
  std::vector<std::string> preload_modules;
  if (s.module_preload && s.preload_strategy != "manual") {
    for (const auto& [src, out] : state.entry_files) preload_modules.push_back(out);
    // "manual" produces no module preloads at all. Other strategies preload the entry files, and
    // "eager" adds the async files that are not among them yet.
    if (s.preload_strategy == "eager") {
      for (const auto& a : state.async_files) {
        if (std::find(preload_modules.begin(), preload_modules.end(), a) == preload_modules.end()) {
          preload_modules.push_back(a);
        }
      }
    }
  }
  std::string module_preloads = join_tags(preload_modules, "    <link rel=\"modulepreload\" href=\"/", "\" />");

  std::vector<std::string> preload_lines;
  if (s.preload) {
    for (const auto& css : state.stylesheets) {
      if (css.ends_with(".css")) {
        preload_lines.push_back(fmt::format("    <link rel=\"preload\" href=\"/{}\" as=\"style\" />", attribute_url(css)));
        // Only the first stylesheet gets a preload; the loop ends with it.
        break;
      }
    }
  }
  for (const auto& f : state.font_preloads) preload_lines.push_back("    " + f);
  std::string preloads = join_lines(preload_lines);

  std::string prefetch;
  if (s.prefetch) prefetch = join_tags(state.async_files, "    <link rel=\"prefetch\" href=\"/", "\" />");

  std::vector<std::string> scripts;
  for (const auto& [src, out] : state.entry_files) scripts.push_back(out);
  if (scripts.empty() && !s.entry.empty()) {
    // With no entry file built, the script tag is guessed from the first configured entry:
    // "src/main.tsx" becomes "src/main.js".
    scripts.push_back(replace_all(replace_all(replace_all(s.entry.front(), ".tsx", ".js"), ".ts", ".js"), ".jsx", ".js"));
  }
  std::string script_tags = join_tags(scripts, "    <script type=\"module\" src=\"/", "\"></script>");

  // The doubled braces in the style rule are how a literal brace is written in a format string;
  // single ones would be read as placeholders.
  return fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n    <meta charset=\"UTF-8\" />\n"
      "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />\n"
      "    <title>.vornel</title>\n"
      "    <style>* {{ margin: 0; padding: 0; box-sizing: border-box; }} body {{ background: #0a0a0a; }}</style>\n"
      "{}\n{}\n{}\n{}\n</head>\n<body>\n    <div id=\"root\"></div>\n{}\n</body>\n</html>",
      state.stylesheet_tags, module_preloads, preloads, prefetch, script_tags);
}

namespace {

// A colon marks a scheme unless a slash comes before it. "mailto:x" is therefore not local, while
// "img/a:b.png" is, because its slash at 3 precedes the colon at 5.
bool local_url(std::string_view url) {
  if (url.empty() || url.starts_with("//") || url.starts_with("data:") || url.starts_with("#")) return false;
  auto colon = url.find(':');
  auto slash = url.find('/');
  return colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon);
}

// The attribute value span [begin, end) of `name` in a tag, quotes excluded.
// Attribute names in any case; white space around "=".
std::optional<std::pair<std::size_t, std::size_t>> attr_span(std::string_view tag, std::string_view name) {
  // Lower-casing keeps the length, so offsets found in this copy hold for `tag` itself. The name
  // asked for must be in lower case.
  std::string ltag(tag);
  for (auto& c : ltag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  for (std::size_t p = 0; (p = ltag.find(name, p)) != std::string::npos; p += name.size()) {
    // White space must precede the name, so a search for "src" does not stop at "data-src". An
    // occurrence that fails this or has no "=" after it is passed over and the search goes on.
    bool starts = p == 0 || space(tag[p - 1]);
    std::size_t q = p + name.size();
    while (q < tag.size() && space(tag[q])) ++q;
    if (!starts || q >= tag.size() || tag[q] != '=') continue;
    ++q;
    while (q < tag.size() && space(tag[q])) ++q;
    if (q >= tag.size()) return std::nullopt;
    char quote = tag[q];
    if (quote == '"' || quote == '\'') {
      auto e = tag.find(quote, q + 1);
      if (e == std::string_view::npos) return std::nullopt;
      // Offsets count from the start of the tag: for <img src="a.png" the span is 10 to 15.
      return std::pair{q + 1, e};
    }
    // An unquoted value runs to white space ("/" is part of it: src=/src/main.js).
    auto e = tag.find_first_of(" \t\r\n\f>", q);
    return std::pair{q, e == std::string_view::npos ? tag.size() : e};
  }
  return std::nullopt;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Walks the start tags of a page given lower-cased, comments skipped: `visit`
// gets each tag (from "<", without its ">"), its element name and the offset
// after it, and gives the offset where the walk goes on.
void walk_start_tags(std::string_view lower,
                     const std::function<std::size_t(std::string_view, std::string_view, std::size_t)>& visit) {
  for (std::size_t pos = 0; (pos = lower.find('<', pos)) != std::string_view::npos;) {
    if (lower.compare(pos, 4, "<!--") == 0) {
      auto e = lower.find("-->", pos + 4);
      // A comment that is not closed swallows the rest of the page, so the walk ends here.
      if (e == std::string_view::npos) break;
      pos = e + 3;
      continue;
    }
    auto gt = lower.find('>', pos);
    if (gt == std::string_view::npos) break;
    std::string_view tag = lower.substr(pos, gt - pos);
    // The name is what follows "<" up to the first byte that cannot belong to it. Closing tags and
    // the doctype have "/" or "!" there, so they reach `visit` with an empty name and match no
    // element.
    std::size_t n = 1;
    while (n < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[n])) || tag[n] == '-' || tag[n] == ':')) ++n;
    // The visitor chooses where to continue, which lets it jump over the text of a script. It must
    // not return an offset before the one it was given, or the walk could meet the same tag again.
    pos = visit(tag, tag.substr(1, n - 1), gt + 1);
  }
}

}  // namespace

// Turns the project's own page into the output page in two passes. The first copies it while
// pointing module scripts and stylesheets at the files `output_of` gives for them; URLs it does
// not know stay as written. The second inserts the tag groups of the built-in page, leaving out
// the scripts and stylesheets that the first pass found in place.
std::string render_page_html(std::string_view page, const EmitState& state, const OutputSettings& s,
                             const std::function<std::optional<std::string>(std::string_view)>& output_of) {
  std::string out;
  out.reserve(page.size() + 1024);
  std::set<std::string> placed_scripts, placed_sheets;
  // Has the same length as `page`, so an offset found in one can be used in the other. Names are
  // matched here, while the text copied out comes from the original.
  std::string lower = lower_ascii(page);
  std::size_t pos = 0;
  // Walks the tags; rewrites src/href of module scripts and stylesheet links.
  while (pos < page.size()) {
    auto lt = page.find('<', pos);
    if (lt == std::string_view::npos) break;
    if (lower.compare(lt, 4, "<!--") == 0) {
      auto end = page.find("-->", lt + 4);
      std::size_t stop = end == std::string_view::npos ? page.size() : end + 3;
      // A comment is copied whole, so tags inside it are neither rewritten nor counted as placed.
      out.append(page.substr(pos, stop - pos));
      pos = stop;
      continue;
    }
    auto gt = page.find('>', lt);
    if (gt == std::string_view::npos) break;
    std::string_view tag = page.substr(lt, gt - lt);
    std::string ltag = lower.substr(lt, gt - lt);
    std::string_view attr;
    // The name must end where "script" does, so an element with a longer name does not match. A
    // link needs white space after its name, because without attributes it has nothing to rewrite.
    bool is_script = ltag.starts_with("<script") && (ltag.size() == 7 || std::isspace(static_cast<unsigned char>(ltag[7])));
    bool is_link = ltag.starts_with("<link") && ltag.size() > 5 && std::isspace(static_cast<unsigned char>(ltag[5]));
    std::optional<std::pair<std::size_t, std::size_t>> span;
    if (is_script && ltag.find("module") != std::string::npos) span = attr_span(tag, "src");
    if (is_link) {
      auto rel = attr_span(tag, "rel");
      if (rel && lower_ascii(tag.substr(rel->first, rel->second - rel->first)) == "stylesheet") span = attr_span(tag, "href");
    }
    std::size_t tag_end = gt + 1;
    if (span) {
      std::string url(tag.substr(span->first, span->second - span->first));
      std::optional<std::string> to = local_url(url) ? output_of(url) : std::nullopt;
      if (to) {
        bool script = is_script;
        auto& placed = script ? placed_scripts : placed_sheets;
        bool duplicate = !placed.insert(*to).second;
        // A repeated stylesheet may be dropped only if the build's own list has it. For a file
        // outside that list the repeated tag is kept.
        if (!script && std::find(state.stylesheets.begin(), state.stylesheets.end(), *to) == state.stylesheets.end()) duplicate = false;
        if (duplicate || (!script && !to->ends_with(".css"))) {
          // A second tag for one output file, or a stylesheet whose output is a
          // script: the head groups already load it.
          std::size_t stop = tag_end;
          if (script) {
            auto close = lower.find("</script>", gt);
            // The nine characters of the closing tag go too, so that no stray closing tag is left
            // behind. Without a closing tag only the start tag is dropped.
            if (close != std::string::npos) stop = close + 9;
          }
          out.append(page.substr(pos, lt - pos));
          pos = stop;
          continue;
        }
        // Copies up to the start of the attribute value, writes the new URL and resumes at the end
        // of the old value. The rest of the tag, closing quote included, is copied with the text
        // that follows it.
        out.append(page.substr(pos, lt + span->first - pos));
        out += "/" + attribute_url(*to);
        pos = lt + span->second;
        continue;
      }
    }
    out.append(page.substr(pos, tag_end - pos));
    pos = tag_end;
  }
  // Copies what follows the last tag handled, which is the whole page when it has none.
  out.append(page.substr(std::min(pos, page.size())));

  // The tag groups, as on the built-in page, without those the page has.
  std::vector<std::string> sheets;
  for (const auto& css : state.stylesheets)
    if (!placed_sheets.contains(css)) sheets.push_back(css);
  // A copy of the state with a shorter list lets stylesheet_tags render just the stylesheets the
  // page lacks.
  EmitState rest = state;
  rest.stylesheets = sheets;
  std::string head;
  auto add = [&](const std::string& group) {
    if (group.empty()) return;
    head += group;
    head += '\n';
  };
  add(stylesheet_tags(rest));
  std::vector<std::string> preload_modules;
  if (s.module_preload && s.preload_strategy != "manual") {
    for (const auto& [src, file] : state.entry_files) preload_modules.push_back(file);
    if (s.preload_strategy == "eager")
      for (const auto& a : state.async_files)
        if (std::find(preload_modules.begin(), preload_modules.end(), a) == preload_modules.end()) preload_modules.push_back(a);
  }
  add(join_tags(preload_modules, "    <link rel=\"modulepreload\" href=\"/", "\" />"));
  std::vector<std::string> preload_lines;
  if (s.preload)
    for (const auto& css : state.stylesheets)
      if (css.ends_with(".css")) {
        preload_lines.push_back(fmt::format("    <link rel=\"preload\" href=\"/{}\" as=\"style\" />", attribute_url(css)));
        break;
      }
  for (const auto& f : state.font_preloads) preload_lines.push_back("    " + f);
  add(join_lines(preload_lines));
  if (s.prefetch) add(join_tags(state.async_files, "    <link rel=\"prefetch\" href=\"/", "\" />"));
  std::vector<std::string> scripts;
  for (const auto& [src, file] : state.entry_files)
    if (!placed_scripts.contains(file)) scripts.push_back(file);
  std::string body = join_tags(scripts, "    <script type=\"module\" src=\"/", "\"></script>");

  // Taken before the two insertions and used for both. That works because the scripts go in first,
  // near the end of the page, so the offset found for the head still fits the text before them.
  std::string lower_out = lower_ascii(out);
  // Before a closing tag, at the start of its line when only indentation precedes it.
  auto line_start = [&](std::size_t at) {
    // With "  </body>" on a line of its own the insertion point is the start of that line, which
    // keeps the indentation of the closing tag. If other text precedes the tag on its line, the
    // point is directly before the tag.
    std::size_t b = at;
    while (b > 0 && (out[b - 1] == ' ' || out[b - 1] == '\t')) --b;
    return b == 0 || out[b - 1] == '\n' ? b : at;
  };
  if (!body.empty()) {
    auto at = lower_out.rfind("</body>");
    if (at == std::string::npos) at = out.size();
    else at = line_start(at);
    // The last closing body tag is used, and a page without one gets the scripts at its end.
    out.insert(at, body + "\n");
  }
  if (!head.empty()) {
    auto at = lower_out.find("</head>");
    if (at == std::string::npos) {
      // No head: after <html ...>, else after the doctype (a tag before it would put
      // the page in quirks mode), else at the start.
      auto h = lower_out.find("<html");
      if (h == std::string::npos) h = lower_out.find("<!doctype");
      auto e = h == std::string::npos ? std::string::npos : out.find('>', h);
      at = e == std::string::npos ? 0 : e + 1;
      out.insert(at, "\n" + head);
    } else {
      out.insert(line_start(at), head);
    }
  }
  return out;
}

// Copies the public directory into the output and returns how many files were copied; a directory
// that does not exist gives 0. It has to run after the built files are written, since a name that
// exists in the output is kept and the public file is skipped.
Result<std::size_t> copy_public_dir(const stdfs::path& public_dir, const stdfs::path& out_dir, const stdfs::path& root) {
  std::error_code ec;
  if (!stdfs::is_directory(public_dir, ec)) return 0;
  auto real_root = canonical_or_absolute(root);
  auto real_out = canonical_or_absolute(out_dir);
  std::size_t copied = 0;
  stdfs::recursive_directory_iterator it(public_dir, ec), end;
  if (ec) return failf("Failed to read directory {}: {}", public_dir.string(), ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return failf("Failed to read directory {}: {}", public_dir.string(), ec.message());
    const auto& from = it->path();
    auto link = it->symlink_status(ec);
    if (ec) continue;
    auto rel = from.lexically_relative(public_dir);
    auto to = out_dir / rel;
    // Credentials and the tool's state are never published, whatever folder is public.
    if (is_secret_name(from.filename().string())) {
      log::warn(kTarget, "Public file {} holds credentials or the tool's state: not copied", from.string());
      // A folder with such a name is left out as a whole; without this call the iterator would go
      // on to the files in it.
      if (stdfs::is_directory(link)) it.disable_recursion_pending();
      continue;
    }
    if (stdfs::is_symlink(link)) {
      // A link is copied as the file it names, and only when that file is in the project.
      auto target = stdfs::canonical(from, ec);
      if (ec || !fs::is_within(target, real_root) || fs::is_within(target, real_out) || !stdfs::is_regular_file(target, ec)) {
        log::warn(kTarget, "Public file {} is a link out of the project (or to a folder): not copied", from.string());
        if (stdfs::is_directory(target, ec)) it.disable_recursion_pending();
        continue;
      }
      const auto inside = target.lexically_relative(real_root);
      // Each component of the target's path is tested, so a link with a harmless name cannot
      // publish a file from a hidden folder such as .git.
      if (std::any_of(inside.begin(), inside.end(), [](const stdfs::path& part) { return is_secret_name(part.string()); })) {
        log::warn(kTarget, "Public file {} is a link to a file holding credentials or the tool's state: not copied",
                  from.string());
        continue;
      }
    } else if (stdfs::is_directory(link)) {
      // If the output directory lies within the public one, the walk does not enter it, or it
      // would copy the build's own files and meet the copies again.
      if (fs::is_within(canonical_or_absolute(from), real_out)) it.disable_recursion_pending();
      continue;
    } else if (!stdfs::is_regular_file(link)) {
      continue;
    }
    if (stdfs::exists(to, ec)) {
      log::warn(kTarget, "Public file {} has the name of a built file: the built file is kept", rel.generic_string());
      continue;
    }
    VORNEL_TRY(data, fs::read_file(from));
    VORNEL_CHECK(fs::create_dirs(to.parent_path()));
    // The content is written as a new file, so a link in the public directory becomes a regular
    // file in the output.
    VORNEL_CHECK(write_output_file(to, data));
    ++copied;
  }
  if (copied) log::info(kTarget, "Copied {} public files", copied);
  return copied;
}

// Describes the fonts in the root's "fonts" folder and copies nothing itself: it returns the CSS
// rules, the preload tags for the page and pairs of output path and source file. A missing folder
// gives an empty result.
FontFaceResult build_font_faces(const stdfs::path& root) {
  struct Format {
    std::string_view ext, mime, keyword;
  };
  static constexpr Format kFormats[] = {{"woff2", "font/woff2", "woff2"},
                                        {"woff", "font/woff", "woff"},
                                        {"ttf", "font/ttf", "truetype"},
                                        {"otf", "font/otf", "opentype"},
                                        {"eot", "application/vnd.ms-fontobject", "embedded-opentype"}};
  struct Subset {
    std::string_view name, range;
  };
  static constexpr Subset kSubsets[] = {
      {"latin",
       "U+0000-00FF, U+0131, U+0152-0153, U+02BB-02BC, U+02C6, U+02DA, U+02DC, U+2000-206F, U+2074, U+20AC, "
       "U+2122, U+2191, U+2193, U+2212, U+2215, U+FEFF, U+FFFD"},
      {"latin-ext", "U+0100-024F, U+0259, U+1E00-1EFF"}};

  FontFaceResult result;
  auto dir = root / "fonts";
  std::error_code ec;
  if (!stdfs::exists(dir, ec)) return result;
  stdfs::directory_iterator it(dir, ec);
  std::vector<std::string> rules;
  for (; !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    auto name = it->path().filename();
    auto ext = name.extension().string();
    // An extension needs at least one character after its dot, so a name without an extension or
    // with a bare dot at the end is skipped.
    if (ext.size() < 2) continue;
    std::string lower = ext.substr(1);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const Format* format = nullptr;
    for (const auto& f : kFormats)
      if (f.ext == lower) format = &f;
    if (!format) continue;
    std::string stem = file_stem_or(name, "font");
    for (const auto& sub : kSubsets) {
      // One font file yields two URLs, for example "/assets/a.latin.woff2" and
      // "/assets/a.latin-ext.woff2", and both are paired with the same source file. Dropping the
      // leading slash gives the path below the output directory.
      std::string url = fmt::format("/assets/{}.{}.{}", stem, sub.name, format->ext);
      result.files.emplace_back(url.substr(1), it->path());
      rules.push_back(fmt::format(
          "@font-face {{\n  font-family: 'Inter';\n  font-weight: 400;\n  font-style: normal;\n"
          "  src: url('{}') format('{}');\n  font-display: swap;\n  unicode-range: {};\n}}",
          url, format->keyword, sub.range));
      // Only the basic Latin subset is preloaded; the browser fetches the other when the
      // unicode-range calls for it.
      if (sub.name == "latin") {
        result.preloads.push_back(
            fmt::format("<link rel=\"preload\" href=\"{}\" as=\"font\" type=\"{}\" crossorigin />", url, format->mime));
      }
    }
  }
  if (ec) {
    log::warn(kTarget, "Font subsetting failed: {}", ec.message());
    // An error while reading the folder discards what was gathered, so the CSS cannot refer to
    // part of the fonts.
    return {};
  }
  result.rules = rules.size();
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (i) result.css += "\n\n";
    result.css += rules[i];
  }
  return result;
}

namespace {

// The file name a URL path stands for: its escapes decoded (a path that does
// not decode is taken as written).
std::string url_file_path(std::string_view v) { return http::percent_decode(v).value_or(std::string(v)); }

// A reference of an output file as the check reads it: the path without
// query and fragment, decoded; nothing for a URL of another origin, a data
// URL or a fragment alone.
std::optional<std::string> local_reference(std::string_view v) {
  if (v.empty() || v[0] == '#' || v.starts_with("//")) return std::nullopt;
  // A colon before the first "/", "?" or "#" ends a scheme, so "data:..." names no file. If none
  // of the three occurs the search gives npos, and a colon anywhere counts.
  auto colon = v.find(':');
  if (colon != std::string_view::npos && colon < v.find_first_of("/?#")) return std::nullopt;
  // "img/a.png?v=1#x" is cut to "img/a.png". The cut comes before decoding, so an encoded "%3F"
  // stays part of the file name.
  v = v.substr(0, v.find_first_of("?#"));
  if (v.empty()) return std::nullopt;
  return url_file_path(v);
}

// A file of the output, or of the public directory, which the build copies
// into the output once emission is done.
bool output_holds(const stdfs::path& out_dir, const stdfs::path& target, const stdfs::path& public_dir) {
  std::error_code ec;
  if (stdfs::is_regular_file(target, ec)) return true;
  if (public_dir.empty()) return false;
  // The target's place below the output directory is looked up below the public one: with the
  // output at "/p/dist", "/p/dist/img/a.png" is sought as "img/a.png" there. A result that starts
  // with ".." lies outside the output and is not accepted.
  auto rel = target.lexically_normal().lexically_relative(out_dir.lexically_normal());
  if (rel.empty() || *rel.begin() == "..") return false;
  return stdfs::is_regular_file(public_dir / rel, ec);
}

bool names_file(const stdfs::path& out_dir, const stdfs::path& from_dir, std::string_view v,
                const stdfs::path& public_dir) {
  // A rooted path starts at the output directory, which is the top of the site, and others start
  // at the folder of the file that names them. The path must not be empty, as its first character
  // is read.
  auto target = v[0] == '/' ? out_dir / std::string(v.substr(1)) : from_dir / std::string(v);
  return output_holds(out_dir, target, public_dir);
}

// The literals of new URL("x", import.meta.url) in a script.
std::vector<std::string> file_url_literals(std::string_view text) {
  std::vector<std::string> out;
  constexpr std::string_view kNew = "new URL(";
  for (auto at = text.find(kNew); at != std::string_view::npos; at = text.find(kNew, at + 1)) {
    std::size_t i = at + kNew.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) ++i;
    // Only a literal first argument can be checked; for a variable or an expression the file is
    // not known here.
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'' && text[i] != '`')) continue;
    char q = text[i];
    auto close = text.find(q, i + 1);
    if (close == std::string_view::npos) continue;
    std::string_view value = text.substr(i + 1, close - i - 1);
    // A value with an escape or a template substitution is not the final text, so it is passed
    // over rather than reported as missing.
    if (value.find('\\') != std::string_view::npos || value.find("${") != std::string_view::npos) continue;
    std::size_t k = close + 1;
    while (k < text.size() && (text[k] == ' ' || text[k] == '\n')) ++k;
    if (k >= text.size() || text[k] != ',') continue;
    ++k;
    while (k < text.size() && (text[k] == ' ' || text[k] == '\n')) ++k;
    // Without this second argument the URL is not resolved against the script, and the literal
    // need not name a file of the output.
    if (text.substr(k, 15) != "import.meta.url") continue;
    out.emplace_back(value);
  }
  return out;
}

// The import check of one output file: every import the code makes (static,
// export-from, import() with a literal, worker URLs; minified or not) that is
// relative must name an output file (by the usual extension probes); rooted
// ones ("/src/App.1a2b3c4d.js") must name a file of the output directory
// exactly. Package names are left to the page's import map. The files that
// new URL("/src/logo.svg", import.meta.url) names (a name with an extension)
// must be there too.
void check_imports(const stdfs::path& out_dir, const stdfs::path& file, const std::string& file_label,
                   std::string_view text, std::vector<std::string>& errors, const stdfs::path& public_dir) {
  for (const auto& written : scan_script_imports(text)) {
    // Query and fragment are cut off and escapes decoded, because the file on disk has neither.
    // The error message keeps the specifier as written.
    std::string specifier = url_file_path(written.substr(0, written.find_first_of("?#")));
    if (specifier.size() < 2) continue;
    bool ok = true;
    if (specifier.starts_with("./") || specifier.starts_with("../")) {
      ok = false;
      stdfs::path base;
      // The script extension is removed so that the probes below can try the others in its place:
      // "./a.js" is sought as a.js, a.mjs, a.css and a.json.
      if (file.has_parent_path()) base = file.parent_path() / replace_all(replace_all(specifier, ".js", ""), ".ts", "");
      for (const char* ext : {"js", "mjs", "css", "json"}) {
        auto p = base;
        p.replace_extension(ext);
        if (stdfs::exists(p)) ok = true;
      }
      // The exact name is needed for hashed files. "./App.1a2b.js" leaves the base "App.1a2b",
      // whose "1a2b" the probes replace as if it were the extension, looking for "App.js"; only
      // this line finds the real file.
      if (stdfs::exists(base) || stdfs::exists(file.parent_path() / specifier)) ok = true;
    } else if (specifier.starts_with("/") && !specifier.starts_with("//")) {
      ok = output_holds(out_dir, out_dir / specifier.substr(1), public_dir);
    }
    if (!ok) errors.push_back(fmt::format("Broken import in {}: \"{}\" does not resolve to any output file", file_label, written));
  }
  for (const auto& url : file_url_literals(text)) {
    auto v = local_reference(url);
    if (!v || !v->starts_with("/")) continue;  // relative ones are imports, checked above
    auto name = v->substr(v->rfind('/') + 1);
    if (name.find('.') == std::string::npos || name.front() == '.') continue;  // an endpoint, not a file
    if (!names_file(out_dir, file.parent_path(), *v, public_dir))
      errors.push_back(fmt::format("Missing output file: {} (referenced by {})", url, file_label));
  }
}

// The URLs a page names in script src and link href attributes (stylesheets,
// preloads, icons, the manifest); commented-out tags name nothing.
std::vector<std::string> page_urls(std::string_view page) {
  std::vector<std::string> out;
  // Comments are removed first, and the lower-cased copy is made from that text, so an offset in
  // the copy is valid in `html`.
  const std::string uncommented = without_comments(page);
  const std::string_view html = uncommented;
  std::string lower(html);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto attribute = [&](std::string_view tag, std::string_view name) -> std::optional<std::string> {
    std::size_t i = 0;
    while (i < tag.size()) {
      auto at = tag.find(name, i);
      if (at == std::string_view::npos) return std::nullopt;
      i = at + name.size();
      bool start = at > 0 && std::isspace(static_cast<unsigned char>(tag[at - 1]));
      std::size_t k = i;
      while (k < tag.size() && tag[k] == ' ') ++k;
      if (!start || k >= tag.size() || tag[k] != '=') continue;
      ++k;
      while (k < tag.size() && tag[k] == ' ') ++k;
      if (k >= tag.size()) return std::nullopt;
      char q = tag[k];
      std::size_t b = q == '"' || q == '\'' ? k + 1 : k;
      std::size_t e = q == '"' || q == '\'' ? tag.find(q, b) : tag.find_first_of(" >", b);
      if (e == std::string_view::npos) return std::nullopt;
      // `tag` is a view into `lower`, so the difference of the two pointers is where the tag
      // starts. The value is taken from `html` at that place, because file names must keep their
      // case.
      return std::string(html.substr(static_cast<std::size_t>(tag.data() - lower.data()) + b, e - b));
    }
    return std::nullopt;
  };
  for (std::string_view element : {std::string_view("<script"), std::string_view("<link")}) {
    bool link = element == "<link";
    for (auto at = lower.find(element); at != std::string::npos; at = lower.find(element, at + 1)) {
      auto end = lower.find('>', at);
      if (end == std::string::npos) break;
      std::string_view tag = std::string_view(lower).substr(at, end - at);
      if (link) {
        // These kinds of link name addresses of pages or hosts rather than files the page loads,
        // so they are not required to exist in the output.
        auto rel = attribute(tag, "rel");
        if (rel && (*rel == "canonical" || *rel == "alternate" || *rel == "preconnect" || *rel == "dns-prefetch"))
          continue;
      }
      if (auto url = attribute(tag, link ? "href" : "src")) out.push_back(std::move(*url));
    }
  }
  return out;
}

}  // namespace

namespace {
// Bytes from 0x80 on count because CSS allows non-ASCII characters in identifiers. The test is
// used to find where names begin and end, so that "myurl(" is not read as "url(".
bool css_ident_byte(char c) {
  auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '-' || c == '_' || u >= 0x80;
}
}  // namespace

// Finds url() values, @import targets and the strings of image-set() in one pass over the text.
// Each result carries its offsets in `css`, quotes excluded, which allows a caller to relate it to
// the source. Comments and ordinary strings are stepped over, so text that merely looks like a
// reference gives none.
std::vector<CssRef> find_css_refs(std::string_view css) {
  std::vector<CssRef> refs;
  const std::size_t n = css.size();
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < n && (css[i] == ' ' || css[i] == '\t' || css[i] == '\n' || css[i] == '\r' || css[i] == '\f')) ++i;
  };
  auto skip_string = [&](char q) {  // i at the opening quote; ends after the closing one
    ++i;
    while (i < n && css[i] != q && css[i] != '\n') i += css[i] == '\\' ? 2 : 1;
    if (i < n) ++i;
  };
  auto url_at = [&](std::size_t p) {
    return p + 4 <= n && (css[p] == 'u' || css[p] == 'U') && (css[p + 1] == 'r' || css[p + 1] == 'R') &&
           (css[p + 2] == 'l' || css[p + 2] == 'L') && css[p + 3] == '(' && (p == 0 || !css_ident_byte(css[p - 1]));
  };
  // A quoted or bare value at i; bare values end at ")" or white space (or ";" after @import).
  auto value = [&](bool import) -> std::optional<CssRef> {
    CssRef r;
    r.import = import;
    if (i < n && (css[i] == '"' || css[i] == '\'')) {
      char q = css[i];
      r.quoted = true;
      r.start = i + 1;
      skip_string(q);
      // The closing quote is left out of the span when there is one; a string cut off by a line
      // end has none to leave out.
      r.end = i > r.start && css[i - 1] == q ? i - 1 : i;
    } else {
      r.start = i;
      while (i < n && css[i] != ')' && css[i] != ';' && css[i] != ' ' && css[i] != '\t' && css[i] != '\n') ++i;
      r.end = i;
    }
    // An empty value, as in url(), names nothing and gives no reference.
    if (r.end <= r.start) return std::nullopt;
    r.specifier = std::string(css.substr(r.start, r.end - r.start));
    return r;
  };
  // Inside image-set() (or -webkit-image-set()), a string among its own
  // arguments is an image's URL as much as a url() is: the depth of the
  // parentheses since its own (0: outside one).
  int image_set = 0;
  while (i < n) {
    char c = css[i];
    if (c == '/' && i + 1 < n && css[i + 1] == '*') {
      auto e = css.find("*/", i + 2);
      i = e == std::string_view::npos ? n : e + 2;
    } else if ((c == '"' || c == '\'') && image_set == 1) {
      if (auto r = value(false)) refs.push_back(std::move(*r));
    } else if (c == '"' || c == '\'') {
      skip_string(c);
    } else if (image_set > 0 && (c == '(' || c == ')')) {
      // In image-set("a.avif" type("image/avif"), "b.png") the depth is 1 at "a.avif", 2 within
      // type(...) and 1 again at "b.png". Only strings at depth 1 are taken, so the MIME type is
      // not mistaken for a file.
      image_set += c == '(' ? 1 : -1;
      ++i;
    } else if (image_set_at(css, i)) {
      image_set = 1;
      i = css.find('(', i) + 1;
    } else if (c == '@' && css.compare(i, 7, "@import") == 0 && !(i + 7 < n && css_ident_byte(css[i + 7]))) {
      i += 7;
      skip_space();
      // Both forms, @import "a.css" and @import url("a.css"), lead to the same call of value,
      // which handles quoted and bare text.
      bool url_form = url_at(i);
      if (url_form) {
        i += 4;
        skip_space();
      }
      if (auto r = value(true)) refs.push_back(std::move(*r));
    } else if (url_at(i)) {
      i += 4;
      skip_space();
      if (auto r = value(false)) refs.push_back(std::move(*r));
    } else {
      ++i;
    }
  }
  return refs;
}


// Gives the file behind a url() value that is relative to the stylesheet. Rooted paths, fragments
// and values with a colon, such as data URLs, give an empty string, which callers must treat as
// nothing to resolve.
std::string css_url_specifier(std::string_view v) {
  if (v.empty() || v[0] == '#' || v[0] == '/' || v.find(':') != std::string_view::npos) return {};
  return css_url_file(v);
}

// Gives the offset after an @import rule that has nothing but its URL. For @import "a.css"; the
// value spans 9 to 14, the closing quote is at 14 and the semicolon at 15, so the result is 16.
// With a media query or another condition after the URL there is no result, since the rule then
// means more than plain inclusion.
std::optional<std::size_t> plain_import_end(std::string_view css, const CssRef& r) {
  if (!r.import) return std::nullopt;
  std::size_t i = r.end;
  if (r.quoted && i < css.size()) ++i;  // the closing quote
  auto skip_space = [&] {
    while (i < css.size() && (css[i] == ' ' || css[i] == '\t' || css[i] == '\n' || css[i] == '\r' || css[i] == '\f')) ++i;
  };
  skip_space();
  // The url( form closes its parenthesis before the rest of the rule.
  std::size_t at = css.rfind("@import", r.start);
  if (at != std::string_view::npos) {
    std::size_t k = at + 7;
    while (k < r.start && (css[k] == ' ' || css[k] == '\t' || css[k] == '\n' || css[k] == '\r' || css[k] == '\f')) ++k;
    // Looks back from the value to the rule's start to see whether it was written with url(. Then
    // a closing parenthesis must come next, before the end of the rule can be looked for.
    if (k + 4 <= r.start && (css[k] == 'u' || css[k] == 'U')) {
      if (i >= css.size() || css[i] != ')') return std::nullopt;
      ++i;
      skip_space();
    }
  }
  if (i == css.size()) return i;
  if (css[i] != ';') return std::nullopt;
  return i + 1;
}

// Lists the files a stylesheet depends on, without repeats and in order of first appearance. An
// @import counts only if plain_import_end accepts it and it is not a URL of another origin; url()
// values go through css_url_specifier, which leaves the relative ones.
std::vector<std::string> extracted_style_imports(std::string_view css) {
  std::vector<std::string> out;
  auto add = [&](std::string s) {
    if (!s.empty() && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
  };
  for (const auto& r : find_css_refs(css)) {
    if (!r.import) {
      add(css_url_specifier(r.specifier));
    } else if (plain_import_end(css, r) && !r.specifier.starts_with("//") &&
               r.specifier.find(':') == std::string::npos) {
      add(r.specifier);
    }
  }
  return out;
}


namespace {

// The URLs of project files a page loads by what its markup and inline styles
// say (see copy_page_files), as written.
std::vector<std::string> page_file_urls(std::string_view page) {
  // The tags are examined in this copy, and values are cut from `page` at the same offsets, so
  // URLs keep their case.
  std::string lower(page);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::vector<std::string> urls;
  auto take = [&](std::string_view tag, std::string_view name, bool srcset) {
    auto span = attr_span(tag, name);
    if (!span) return;
    if (span->first == span->second) {
      // An unquoted value that starts with "/" runs to the next white space.
      auto e = tag.find_first_of(" \t\r\n", span->first);
      span->second = e == std::string_view::npos ? tag.size() : e;
    }
    std::string_view value = page.substr(static_cast<std::size_t>(tag.data() - lower.data()) + span->first,
                                         span->second - span->first);
    if (!srcset) {
      urls.emplace_back(text::trim_white_space(value));
      return;
    }
    // A srcset holds candidates separated by commas, with a size or density after the URL. "a.png
    // 1x, b.png 2x" gives "a.png" and "b.png".
    for (std::size_t start = 0; start <= value.size();) {
      auto comma = value.find(',', start);
      auto candidate = text::trim_white_space(value.substr(start, comma == std::string_view::npos ? comma : comma - start));
      urls.emplace_back(candidate.substr(0, candidate.find_first_of(" \t\r\n")));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  };
  walk_start_tags(lower, [&](std::string_view tag, std::string_view name, std::size_t pos) -> std::size_t {
    // The url() values of a style attribute (background images, ...).
    if (auto style = attr_span(tag, "style")) {
      const std::size_t at = static_cast<std::size_t>(tag.data() - lower.data());
      std::string_view css = page.substr(at + style->first, style->second - style->first);
      for (const auto& ref : find_css_refs(css)) urls.push_back(ref.specifier);
    }
    if (name == "script" || name == "style") {
      // Their text is no markup; a style element's url() values are files of the page.
      auto close = lower.find("</" + std::string(name), pos);
      if (name == "style")
        for (const auto& ref : find_css_refs(page.substr(pos, (close == std::string::npos ? page.size() : close) - pos)))
          urls.push_back(ref.specifier);
      return close != std::string::npos ? close : pos;
    }
    if (name == "img" || name == "source") {
      take(tag, "src", false);
      take(tag, "srcset", true);
    } else if (name == "video") {
      take(tag, "src", false);
      take(tag, "poster", false);
    } else if (name == "audio" || name == "track" || name == "embed" || name == "input") {
      take(tag, "src", false);
    } else if (name == "object") {
      take(tag, "data", false);
    } else if (name == "use" || name == "image") {
      take(tag, "href", false);
      take(tag, "xlink:href", false);
    } else if (name == "meta") {
      // The image, audio or video a page shares as its preview (og:image,
      // twitter:image, msapplication-TileImage, ...).
      auto what = attr_span(tag, "property");
      if (!what) what = attr_span(tag, "name");
      // The value comes from the lower-cased tag, so "msapplication-TileImage" is found by "image"
      // as well.
      std::string_view kind = what ? tag.substr(what->first, what->second - what->first) : std::string_view();
      for (std::string_view media : {"image", "audio", "video", "logo"})
        if (kind.find(media) != std::string_view::npos) {
          take(tag, "content", false);
          break;
        }
    } else if (name == "link") {
      // Stylesheets and module preloads name files the build produces, and the other four kinds
      // name pages or hosts. What is left, such as icons and the web manifest, names files to
      // copy; a link without a rel is treated the same way.
      auto rel = attr_span(tag, "rel");
      std::string_view r = rel ? tag.substr(rel->first, rel->second - rel->first) : std::string_view();
      if (r == "stylesheet" || r == "modulepreload" || r == "canonical" || r == "alternate" || r == "preconnect" ||
          r == "dns-prefetch")
        return pos;
      take(tag, "href", false);
    }
    return pos;
  });
  return urls;
}

}  // namespace

// Checks the finished output against the manifest and against what its own files refer to.
// Findings are collected, so one run reports them together; only a file whose size cannot be read
// ends the check early. Files of `public_dir` count as present, because they may be copied after
// this check.
Status verify_output(const stdfs::path& out_dir, const std::map<std::string, ManifestEntry>& manifest,
                     const std::set<std::string>& empty_sources, const stdfs::path& public_dir) {
  log::info(kTarget, "Verifying build output...");
  std::vector<std::string> errors;
  std::size_t checked = 0;
  for (const auto& [key, e] : manifest) {
    auto f = out_dir / e.file;
    std::error_code ec;
    if (!stdfs::exists(f, ec)) {
      errors.push_back(fmt::format("Missing output file: {} (referenced by {})", e.file, key));
      continue;
    }
    auto size = stdfs::file_size(f, ec);
    if (ec) return failf("Failed to read metadata of {}: {}", f.string(), ec.message());
    // An empty output is accepted only when its name is in `empty_sources`, which holds output
    // file names as the manifest gives them.
    if (size == 0 && !empty_sources.contains(e.file)) {
      errors.push_back(fmt::format("Empty output file: {}", e.file));
      continue;
    }
    if (e.css && !stdfs::exists(out_dir / *e.css)) {
      errors.push_back(fmt::format("Missing CSS file: {} (referenced by {})", *e.css, key));
    }
    ++checked;
  }
  // What every script, stylesheet and page of the output names: imports,
  // new URL() files, url() and @import values, script and link URLs.
  std::error_code walk_ec;
  // The walk covers what lies in the directory and not just the manifest's files, so pages and
  // scripts from other sources are checked as well.
  for (auto it = stdfs::recursive_directory_iterator(out_dir, walk_ec); !walk_ec && it != stdfs::recursive_directory_iterator();
       it.increment(walk_ec)) {
    if (!it->is_regular_file()) continue;
    const auto ext = it->path().extension();
    if (ext != ".css" && ext != ".js" && ext != ".mjs" && ext != ".html") continue;
    auto text = fs::read_file(it->path());
    if (!text) continue;
    auto label = it->path().lexically_relative(out_dir).generic_string();
    if (ext == ".js" || ext == ".mjs") {
      check_imports(out_dir, it->path(), label, *text, errors, public_dir);
      continue;
    }
    if (ext == ".html") {
      // Its scripts and links, then the files its markup and inline styles name.
      std::vector<std::string> urls = page_urls(*text);
      // A page's URL can turn up in both scans. Those found as script or link URLs are not added
      // again, so a missing file is not reported twice for that reason.
      const std::set<std::string> tags(urls.begin(), urls.end());
      for (auto& url : page_file_urls(*text))
        if (!tags.contains(url)) urls.push_back(std::move(url));
      for (const auto& url : urls) {
        auto v = local_reference(url);
        if (v && !names_file(out_dir, it->path().parent_path(), *v, public_dir))
          errors.push_back(fmt::format("Missing output file: {} (referenced by {})", url, label));
      }
      continue;
    }
    for (const auto& r : find_css_refs(*text)) {
      std::string_view v = r.specifier;
      if (v.empty() || v[0] == '#' || v.starts_with("//") || v.find(':') != std::string_view::npos) continue;
      const std::string file = url_file_path(v.substr(0, v.find_first_of("?#")));
      if (file.empty()) continue;
      // A relative URL in a stylesheet starts at the folder of the stylesheet, not at the page
      // that loads it.
      auto target = file[0] == '/' ? out_dir / file.substr(1) : it->path().parent_path() / file;
      if (!output_holds(out_dir, target, public_dir))
        errors.push_back(fmt::format("Missing output file: {} (referenced by {})", r.specifier, label));
    }
  }
  if (!stdfs::exists(out_dir / "index.html")) errors.push_back("Missing index.html in output directory");
  if (!stdfs::exists(out_dir / "manifest.json")) errors.push_back("Missing manifest.json in output directory");
  if (errors.empty()) {
    log::info(kTarget, "Build verification passed: {} files checked, all OK", checked);
    return {};
  }
  log::error(kTarget, "Build verification failed with {} error(s):", errors.size());
  for (const auto& e : errors) log::error(kTarget, "  ✗ {}", e);
  // The findings travel with the error too, so that the failure names the files.
  Error failure(fmt::format("Build output verification failed: {} error(s)", errors.size()));
  // Each finding becomes a cause of the one error returned, in the order the checks met them.
  for (const auto& e : errors) failure.caused_by(e);
  return fail(std::move(failure));
}

// Copies the project files that the page's markup and inline styles name into the output, and
// returns how many were copied. Names that lead to no regular file are skipped without an error;
// verify_output reports the ones that are missing.
Result<std::size_t> copy_page_files(std::string_view page, const stdfs::path& page_dir, const stdfs::path& root,
                                    const stdfs::path& out_dir, const stdfs::path& public_dir, bool in_place) {
  const std::vector<std::string> urls = page_file_urls(page);
  const auto real_root = canonical_or_absolute(root);
  const auto real_out = canonical_or_absolute(out_dir);
  std::size_t copied = 0;
  std::set<stdfs::path> seen;
  for (const auto& url : urls) {
    auto v = local_reference(url);
    if (!v) continue;
    // The entry page becomes the output's index.html: a relative URL of a
    // page below the project's top names a file beside the page, which goes
    // where the URL points from the top of the output.
    const bool moved = v->front() != '/' && !in_place && page_dir.lexically_normal() != root.lexically_normal();
    auto file = (v->front() == '/' ? root / v->substr(1) : page_dir / *v).lexically_normal();
    if (!seen.insert(file).second) continue;
    std::error_code ec;
    if (!stdfs::is_regular_file(file, ec)) continue;
    // The real location is tested, so a link that leads out of the project is not copied, and
    // neither is a file of an earlier build in the output directory.
    auto real = canonical_or_absolute(file);
    if (!fs::is_within(real, real_root) || fs::is_within(real, real_out)) continue;
    // Files of the public directory are left to copy_public_dir, which puts them at the top of the
    // output.
    if (!public_dir.empty() && fs::is_within(real, canonical_or_absolute(public_dir))) continue;
    const auto inside = real.lexically_relative(real_root);
    if (std::any_of(inside.begin(), inside.end(), [](const stdfs::path& part) { return is_secret_name(part.string()); })) {
      log::warn(kTarget, "The page names {}, which holds credentials or the tool's state: not copied", *v);
      continue;
    }
    auto to = moved ? (out_dir / *v).lexically_normal() : out_dir / file.lexically_relative(root.lexically_normal());
    // A moved file named by "../x.png" would land beside the output directory instead of in it, so
    // it is skipped.
    if (moved && !fs::is_within(to, out_dir.lexically_normal())) continue;
    if (stdfs::exists(to, ec)) continue;  // built already (a module imports it too)
    VORNEL_TRY(data, fs::read_file(file));
    VORNEL_CHECK(fs::create_dirs(to.parent_path()));
    VORNEL_CHECK(write_output_file(to, data));
    ++copied;
  }
  if (copied) log::info(kTarget, "Copied {} files the page names", copied);
  return copied;
}

// Gives the local addresses a page leads to, through anchors, image map areas and frames, in page
// order and with repeats kept. Elements are recognized in a lower-cased copy and the URLs are cut
// from the original at the same offsets. URLs of other origins and bare fragments are left out by
// local_url.
std::vector<std::string> page_links(std::string_view page) {
  const std::string lower = lower_ascii(page);
  std::vector<std::string> links;
  walk_start_tags(lower, [&](std::string_view tag, std::string_view name, std::size_t pos) -> std::size_t {
    if (name == "script" || name == "style" || name == "template") {
      // Their text is no markup of the page.
      auto close = lower.find("</" + std::string(name), pos);
      return close != std::string::npos ? close : pos;
    }
    std::string_view attr = name == "a" || name == "area" ? "href" : name == "iframe" || name == "frame" ? "src" : "";
    auto span = attr.empty() ? std::nullopt : attr_span(tag, attr);
    if (!span) return pos;
    const std::size_t at = static_cast<std::size_t>(tag.data() - lower.data());
    auto url = text::trim_white_space(page.substr(at + span->first, span->second - span->first));
    if (local_url(url)) links.emplace_back(url);
    return pos;
  });
  return links;
}

}  // namespace vornel::engine
