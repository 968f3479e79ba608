/*
 * Watches a folder and puts one "update" message on the HMR queue for each change it lets through.
 * Each watcher runs on a detached thread: it starts the native watcher or the polling one, then
 * loops over received events until the watcher closes or a stop is requested. An event's paths
 * pass the filter, then the debounce, and the paths that come due are read from disk and sent. The
 * debounce belongs to its loop's thread and needs no lock; the queue is shared by the root's
 * watcher and those of the linked packages.
 */
#include "dev_server/file_watcher.hpp"

#include <algorithm>
#include <set>
#include <thread>

#include "dev_server/imports.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "platform/utf8_check.hpp"

namespace vornel::dev_server {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Compared without the dot and in exact case, so "App.TSX" does not match "tsx".
constexpr std::string_view kWatchExtensions[] = {"ts",  "tsx",    "js",   "jsx",  "css",  "json",
                                                 "vue", "svelte", "scss", "less", "html", "astro"};
// Whole component names: "dist" matches the folder "dist" but not "dist2".
constexpr std::string_view kIgnoredDirs[] = {"node_modules", ".git", "dist", ".vornel-cache", "target", ".vornel"};
// How often, and how far apart, a file read empty is read again.
constexpr int kEmptyRereads = 5;
constexpr auto kEmptyRereadGap = 10ms;
// The longest a lone change waits for the loop to look again.
constexpr auto kWaitLimit = 150ms;
constexpr auto kPollInterval = 100ms;

// The components of `path` below `root`, or all of them when it lies elsewhere.
stdfs::path below_root(const stdfs::path& path, const stdfs::path& root) {
  // With root "/w/app", "/w/app/src/a.ts" gives "src/a.ts" and the root itself gives an empty
  // path. "/w/lib/a.ts" comes back whole and still absolute, which should_watch_path tests for.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a root given with a trailing "/"
    if (p == path.end() || *p != *r) return path;
  }
  stdfs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return rest;
}

bool in_ignored_path(const stdfs::path& path, const WatchSettings& settings) {
  for (const auto& dir : settings.ignored_paths) {
    // The relative path is "." for the ignored directory itself and starts with ".." for anything
    // outside it, so the directory and all below it match. An empty result means the two paths
    // can't be related.
    auto rel = path.lexically_normal().lexically_relative(dir);
    if (!rel.empty() && *rel.begin() != "..") return true;
  }
  return false;
}

bool names_ignored_dir(const stdfs::path& rel, const WatchSettings& settings) {
  for (const auto& part : rel) {
    std::string name = part.string();
    if (std::find(settings.ignored_dirs.begin(), settings.ignored_dirs.end(), name) != settings.ignored_dirs.end())
      return true;
  }
  return false;
}

std::string extension_of(const stdfs::path& path) {
  std::string name = path.filename().string();
  if (name == "..") return {};
  auto dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension: ".env" has none, while "a.d.ts" gives
  // "ts".
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace

WatchSettings dev_watch_settings(const stdfs::path& root, const stdfs::path& cache_dir) {
  WatchSettings s;
  s.root = root;
  // Made absolute and normalized here because in_ignored_path compares by path text alone, without
  // asking the file system.
  if (!cache_dir.empty()) s.ignored_paths.push_back((cache_dir.is_absolute() ? cache_dir : root / cache_dir).lexically_normal());
  for (auto e : kWatchExtensions) s.extensions.emplace_back(e);
  for (auto d : kIgnoredDirs) s.ignored_dirs.emplace_back(d);
  s.debounce = 100ms;
  return s;
}

std::vector<LinkedPackage> linked_packages(const stdfs::path& root) {
  std::vector<LinkedPackage> out;
  std::set<std::string> taken;
  auto consider = [&](const stdfs::path& entry, const std::string& name) {
    std::error_code ec;
    // The name is taken before the link test, so a nearer package installed as a plain folder also
    // hides a linked one of the same name further up.
    if (!taken.insert(name).second || !stdfs::is_symlink(entry, ec)) return;
    stdfs::path real = stdfs::canonical(entry, ec);
    if (ec || !stdfs::is_directory(real, ec)) return;
    // A link may lead into another node_modules folder, as some package managers lay out their
    // stores; that is an installed package, not a source folder.
    for (const auto& part : real)
      if (part == "node_modules") return;
    out.push_back({std::move(real), "node_modules/" + name + "/"});
  };
  for (const auto& nm : package_dirs(root)) {
    std::error_code ec;
    // Errors go to `ec` instead of being thrown: a folder that is missing or can't be read just
    // ends its own loop.
    for (stdfs::directory_iterator it(nm, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (name.empty() || name.front() == '.') continue;
      // A scope folder such as "@acme" is no package itself; its entries are, under names like
      // "@acme/ui".
      if (name.front() != '@') {
        consider(it->path(), name);
        continue;
      }
      std::error_code sec;
      for (stdfs::directory_iterator sub(it->path(), sec), send; !sec && sub != send; sub.increment(sec))
        consider(sub->path(), name + "/" + sub->path().filename().string());
    }
  }
  return out;
}

WatchSettings linked_watch_settings(const LinkedPackage& package) {
  WatchSettings s = dev_watch_settings(package.dir);
  // Replaces the project's list, so a linked package's "dist", which may be what its importers
  // load, is watched.
  s.ignored_dirs = {"node_modules", ".git"};
  s.path_prefix = package.prefix;
  return s;
}

bool is_env_file(std::string_view rel) {
  // The names the configuration reads, for either mode: an editor's swap,
  // backup or temporary file beside them (".env.swp", ".env~") is none.
  for (std::string_view name : {".env", ".env.local", ".env.development", ".env.development.local", ".env.production",
                                ".env.production.local"})
    if (rel == name) return true;
  return false;
}

bool is_settings_file(std::string_view rel) {
  // Only files directly in the root count: "src/package.json" is none.
  if (rel.find('/') != std::string_view::npos) return false;
  // The 5 is the length of ".json". "tsconfig.json" has 8 + 5 characters and passes,
  // "tsconfig.app.json" passes by the dot after the stem, and "tsconfigs.json" fails both tests.
  for (std::string_view stem : {"tsconfig", "jsconfig"})
    if (rel.starts_with(stem) && rel.ends_with(".json") && (rel.size() == stem.size() + 5 || rel[stem.size()] == '.'))
      return true;
  for (std::string_view name : {"package.json", "postcss.config.js", "postcss.config.ts", "postcss.config.mjs",
                                "postcss.config.cjs", ".postcssrc.json", ".postcssrc.js", ".browserslistrc", "browserslist"})
    if (rel == name) return true;
  return false;
}

bool should_watch_path(const stdfs::path& path, const WatchSettings& settings) {
  const stdfs::path rel = below_root(path, settings.root);
  // Ignored places are ruled out first, so neither a listed extension nor `served` can bring a
  // file in them back.
  if (names_ignored_dir(rel, settings) || in_ignored_path(path, settings)) return false;
  if (settings.extensions.empty()) return true;
  std::string ext = extension_of(path);
  if (!ext.empty() && !utf8::validate(ext) &&
      std::find(settings.extensions.begin(), settings.extensions.end(), ext) != settings.extensions.end())
    return true;
  // A path outside the root has no module path to look up, so only its extension could have let it
  // through.
  if (rel.is_absolute()) return false;
  const std::string rel_text = rel.generic_string();
  // In a linked package the environment and settings names mean nothing; `served` is asked with
  // the prefixed path, the form the module graph uses.
  if (!settings.path_prefix.empty()) return settings.served && settings.served(settings.path_prefix + rel_text);
  return is_env_file(rel_text) || is_settings_file(rel_text) || (settings.served && settings.served(rel_text));
}

bool should_skip_dir(const stdfs::path& dir, const WatchSettings& settings) {
  return names_ignored_dir(below_root(dir, settings.root), settings) || in_ignored_path(dir, settings);
}

HmrMessage watch_update_message(const stdfs::path& root, const stdfs::path& path, std::string_view prefix) {
  HmrMessage m;
  m.type = "update";
  std::string rel = utf8::decode_lossy(below_root(path, root).generic_string());
  std::replace(rel.begin(), rel.end(), '\\', '/');
  m.path = std::string(prefix) + rel;
  std::error_code ec;
  if (stdfs::is_regular_file(path, ec)) {
    auto text = fs::read_file(path);
    // Waits at most 5 times 10 ms, on the watch loop's own thread. A file still empty after that
    // is taken as really empty and sent with empty text.
    for (int i = 0; i < kEmptyRereads && text && text->empty(); ++i) {
      std::this_thread::sleep_for(kEmptyRereadGap);
      text = fs::read_file(path);
    }
    if (text && !utf8::validate(*text)) {
      // The CSS is made before the text is moved into `full_code`, and from `m.path`, which must
      // be set by then.
      if (extension_of(path) == "css") m.css = absolute_css_urls(*text, m.path, root);
      m.full_code = std::move(*text);
    }
  }
  return m;
}

std::vector<stdfs::path> ChangeDebounce::record(const stdfs::path& path, bool settled, Clock::time_point now) {
  std::vector<stdfs::path> due;
  // Only the last path sent is remembered, so sending another file in between ends this hold.
  bool sent_lately = last_sent_ && last_sent_->path == path && now - last_sent_->at < debounce_;
  // A pending change to another file goes first, to keep the order: "a.ts" pending and "b.ts"
  // settled gives both, in that order. A pending change to the same file is covered by this send
  // and dropped.
  if (settled && !sent_lately) {
    if (pending_ && pending_->path != path) {
      due.push_back(pending_->path);
      sent(pending_->path, now);
    }
    pending_.reset();
    due.push_back(path);
    sent(path, now);
    return due;
  }
  // Also reached by a settled change whose file has just gone out. With a 100 ms debounce, saves
  // at 0 and 40 ms send the first at once and hold the second until after 140 ms.
  if (!pending_) {
    pending_ = Change{path, now};
    return due;
  }
  if (pending_->path == path) {
    auto age = now - pending_->at;
    // Without `trailing` the first time stands, so steady writes can't put the update off for
    // ever; with it the wait starts again at each repeat.
    if (trailing_ ? age <= debounce_ : age < debounce_) {
      if (trailing_) pending_->at = now;
      return due;
    }
  }
  // Either another file changed, or the pending change came of age before a flush took it. It goes
  // out now and the new change starts its own wait.
  due.push_back(pending_->path);
  sent(pending_->path, now);
  pending_ = Change{path, now};
  return due;
}

std::optional<stdfs::path> ChangeDebounce::flush(Clock::time_point now) {
  // Strictly older: at exactly the debounce nothing is sent yet, which is why the loop waits 1 ms
  // beyond due_in.
  if (!pending_ || now - pending_->at <= debounce_) return std::nullopt;
  stdfs::path path = std::move(pending_->path);
  pending_.reset();
  sent(path, now);
  return path;
}

std::optional<ChangeDebounce::Clock::duration> ChangeDebounce::due_in(Clock::time_point now) const {
  if (!pending_) return std::nullopt;
  auto due = pending_->at + debounce_ - now;
  return due < Clock::duration::zero() ? Clock::duration::zero() : due;
}

void run_watch_loop(watch::Watcher& watcher, const WatchSettings& settings, bool fallback, HmrQueue& queue,
                    std::stop_token stop) {
  using Clock = ChangeDebounce::Clock;
  ChangeDebounce debounce(settings.debounce, fallback);
  auto send = [&](const stdfs::path& path) {
    (void)queue.send(watch_update_message(settings.root, path, settings.path_prefix));
  };
  while (!stop.stop_requested()) {
    std::chrono::milliseconds wait = kWaitLimit;
    // Rounded up so that the wait doesn't end just short of the due time: 60.2 ms left gives 61 +
    // 1 = 62 ms. The limit also bounds how long a stop request can go unnoticed while no events
    // come.
    if (auto due = debounce.due_in(Clock::now()))
      wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(*due) + 1ms, 1ms,
                        std::chrono::milliseconds(kWaitLimit));
    watch::Received item = watcher.receive(wait);
    if (auto* event = std::get_if<watch::Event>(&item)) {
      // The polling watcher's removals carry no update.
      if (!(fallback && event->kind == watch::EventKind::Remove)) {
        for (const auto& path : event->paths) {
          if (!should_watch_path(path, settings)) continue;
          for (const auto& due : debounce.record(path, event->settled, Clock::now())) send(due);
        }
      }
    } else if (auto* error = std::get_if<Error>(&item)) {
      // An error is only logged; the loop goes on with the same watcher.
      if (fallback) log::warn(kWatcherTarget, "polling fallback watcher error: {}", error->chain());
      else log::warn(kWatcherTarget, "File watcher error: {}", error->chain());
    } else if (std::holds_alternative<watch::Closed>(item)) {
      break;
    }
    // Runs after every receive, whether it brought an event, an error or nothing, so a held change
    // goes out even when no further event comes.
    if (auto due = debounce.flush(Clock::now())) send(*due);
  }
}

void run_settings_watcher(const WatchSettings& settings, const std::shared_ptr<HmrQueue>& queue, std::stop_token stop,
                          bool force_polling) {
  const stdfs::path& root = settings.root;
  watch::Options options;
  // The callback holds its own copy of the settings, so it doesn't depend on the caller's object.
  options.skip_dir = [settings](const stdfs::path& dir) { return should_skip_dir(dir, settings); };
  if (!force_polling) {
    auto native = watch::Watcher::start(root, options);
    if (native) {
      log::info(kWatcherTarget, "Native file watcher started on {}", root.string());
      // The watcher is owned by `native`, so it lives until the loop returns. The polling watcher
      // is tried only when this one can't start, not when its loop ends later.
      run_watch_loop(**native, settings, false, *queue, stop);
      return;
    }
    log::warn(kWatcherTarget, "Native file watcher failed: {}, falling back to polling", native.error().chain());
  }
  auto polling = watch::Watcher::start_polling(root, options, kPollInterval);
  if (!polling) {
    log::warn(kWatcherTarget, "polling fallback watch failed: {}", polling.error().chain());
    return;
  }
  log::info(kWatcherTarget, "File watcher started (polling fallback) on {}", root.string());
  run_watch_loop(**polling, settings, true, *queue, stop);
}

void run_file_watcher(const stdfs::path& root, const std::shared_ptr<HmrQueue>& queue, std::stop_token stop,
                      bool force_polling, const stdfs::path& cache_dir, std::function<bool(std::string_view)> served) {
  WatchSettings settings = dev_watch_settings(root, cache_dir);
  settings.served = std::move(served);
  run_settings_watcher(settings, queue, stop, force_polling);
}

void start_file_watcher(const stdfs::path& root, const std::shared_ptr<HmrQueue>& queue, const stdfs::path& cache_dir,
                        std::function<bool(std::string_view)> served) {
  // The links are looked up once, at start: a package linked later gets no watcher in this run.
  for (const auto& package : linked_packages(root)) {
    // `served` is copied for each package and moved only into the root's thread below, after this
    // loop. The threads outlive this call, so they capture by value and share ownership of the
    // queue.
    WatchSettings settings = linked_watch_settings(package);
    settings.served = served;
    std::thread([settings = std::move(settings), queue] { run_settings_watcher(settings, queue, std::stop_token{}); })
        .detach();
  }
  std::thread([root, queue, cache_dir, served = std::move(served)] {
    run_file_watcher(root, queue, std::stop_token{}, false, cache_dir, served);
  }).detach();
}

}  // namespace vornel::dev_server
