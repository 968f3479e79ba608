#pragma once
// The dev server's file watcher: changes to the project's source files become
// "update" messages on the HMR queue. It watches the root with the platform
// watcher (inotify), else by polling, filters the paths, and holds each change
// back briefly so that one save gives one update.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "dev_server/dev_state.hpp"
#include "platform/watcher.hpp"

namespace vornel::dev_server {

inline constexpr std::string_view kWatcherTarget = "vidodozere_dev_server::watcher";

struct WatchSettings {
  std::filesystem::path root;            // absolute
  std::vector<std::string> extensions;   // without the dot; empty: every file
  std::vector<std::string> ignored_dirs;  // directory names, anywhere below the root
  std::vector<std::filesystem::path> ignored_paths;  // absolute directories (the cache directory)
  std::chrono::milliseconds debounce{100};
  // Whether the pages were served the file at this root-relative path ("/"
  // between components): a module of any other extension (.mjs, a text
  // import, an image) is watched once it is in the module graph.
  std::function<bool(std::string_view)> served;
  // What the module paths of the files below the root start with: empty for
  // the project, "node_modules/<name>/" for a package linked into it.
  std::string path_prefix;
};

// A package that node_modules links to a folder of the machine that is no
// installed package (a workspace's own package): its files are sources too.
struct LinkedPackage {
  std::filesystem::path dir;  // the folder the link leads to
  std::string prefix;         // "node_modules/<name>/"
};

// The packages of `package_dirs(root)` that are links to a folder with no
// node_modules component in its real path, nearest first; a name seen
// nearer is not taken again.
std::vector<LinkedPackage> linked_packages(const std::filesystem::path& root);

// The settings for a linked package's folder: the source extensions of the
// project, node_modules and .git left out, module paths under `prefix`.
WatchSettings linked_watch_settings(const LinkedPackage& package);

// The dev server's settings for `root`: the source extensions (ts, tsx, js,
// jsx, css, json, vue, svelte, scss, less, html, astro) and the ignored
// directories (node_modules, .git, dist, .vornel-cache, target, and the tool's
// own .vornel); the cache directory (relative to the root unless absolute)
// too when given.
WatchSettings dev_watch_settings(const std::filesystem::path& root, const std::filesystem::path& cache_dir = {});

// Whether a change to `path` matters: no component below the root names an
// ignored directory (the root's own components are not tested, so a project
// inside a folder called "dist" is watched), and the extension is listed
// (exact case), or the file is one the pages were served, or it is one of the
// root's environment files (.env, .env.local, .env.development, ...).
bool should_watch_path(const std::filesystem::path& path, const WatchSettings& settings);
// Whether a directory is left unwatched (an ignored name below the root).
bool should_skip_dir(const std::filesystem::path& dir, const WatchSettings& settings);

// The message for a changed file: `path` root-relative with "/", the text in
// `full_code` (and in `css` for a .css file) when it reads as UTF-8; neither
// for a file that is gone or unreadable. A file read empty is read again a
// few times first: a writer that truncates and then writes is not done yet.
// `prefix` goes before the path.
HmrMessage watch_update_message(const std::filesystem::path& root, const std::filesystem::path& path,
                                std::string_view prefix = {});

// The one pending change of a watch loop. A change waits until it is
// `debounce` old; repeats of it meanwhile are dropped (`trailing`: they push
// its time forward instead), and a change to another file sends it at once.
// A settled change (the writer closed the file or renamed it into place) goes
// out at once unless the same file went out less than `debounce` ago.
class ChangeDebounce {
 public:
  using Clock = std::chrono::steady_clock;
  ChangeDebounce(std::chrono::milliseconds debounce, bool trailing) : debounce_(debounce), trailing_(trailing) {}

  // A change seen at `now`: the paths due now, in order.
  std::vector<std::filesystem::path> record(const std::filesystem::path& path, bool settled, Clock::time_point now);
  // The pending change once it is older than the debounce.
  std::optional<std::filesystem::path> flush(Clock::time_point now);
  // How long until the pending change is due; nothing when none is pending.
  std::optional<Clock::duration> due_in(Clock::time_point now) const;

 private:
  struct Change {
    std::filesystem::path path;
    Clock::time_point at;
  };
  void sent(const std::filesystem::path& path, Clock::time_point now) { last_sent_ = Change{path, now}; }

  std::chrono::milliseconds debounce_;
  bool trailing_;
  std::optional<Change> pending_;
  std::optional<Change> last_sent_;
};

// The loop over one platform watcher: until the watcher closes or `stop` is
// requested. `fallback` is the polling watcher's loop (removals are not
// reported there, and repeats push the pending change's time forward).
void run_watch_loop(watch::Watcher& watcher, const WatchSettings& settings, bool fallback, HmrQueue& queue,
                    std::stop_token stop);

// Watches `root` for the rest of the run (or until `stop`): the platform
// watcher, else (or with `force_polling`) the polling one. Returns when the
// loop ends or neither can start.
void run_file_watcher(const std::filesystem::path& root, const std::shared_ptr<HmrQueue>& queue, std::stop_token stop,
                      bool force_polling = false, const std::filesystem::path& cache_dir = {},
                      std::function<bool(std::string_view)> served = {});

// The same with settings of its own (the root is `settings.root`).
void run_settings_watcher(const WatchSettings& settings, const std::shared_ptr<HmrQueue>& queue, std::stop_token stop,
                          bool force_polling = false);

// run_file_watcher on its own thread, for the rest of the process, and one
// watcher more for each linked package (linked_packages).
void start_file_watcher(const std::filesystem::path& root, const std::shared_ptr<HmrQueue>& queue,
                        const std::filesystem::path& cache_dir = {}, std::function<bool(std::string_view)> served = {});

// Whether a root-relative path ("/" between components) names one of the
// root's environment files: .env, .env.local, and .env. followed by a mode,
// with or without ".local" after it.
bool is_env_file(std::string_view rel);

// Whether a root-relative path names one of the root's settings files, which
// every module's answer may depend on: tsconfig*.json and jsconfig*.json
// (the root's config, what it extends and references), package.json, the
// PostCSS configuration and the browser list.
bool is_settings_file(std::string_view rel);

}  // namespace vornel::dev_server
