#include "cli/build_command.hpp"

#include <oneapi/tbb/task_scheduler_observer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cache/cache.hpp"
#include "config/commands.hpp"
#include "config/discovery.hpp"
#include "cli/route_module_step.hpp"
#include "config/env.hpp"
#include "engine/compression.hpp"
#include "engine/dep_bundler.hpp"
#include "engine/edge.hpp"
#include "engine/html.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "platform/process_heap.hpp"
#include "platform/progress.hpp"
#include "plugin_host/plugin_host.hpp"
#include "reports/a11y.hpp"
#include "reports/budgets.hpp"
#include "reports/history.hpp"
#include "reports/webhooks.hpp"
#include "platform/text.hpp"
#include "platform/watcher.hpp"

#include "engine/emit.hpp"
#include "engine/export_check.hpp"

namespace vornel::cli {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "vornel";
using Clock = std::chrono::steady_clock;
// How much of the main heap is faulted in ahead for a build that starts
// cold: what its main thread goes through early on (a warm build takes what
// the process starts with).
constexpr std::size_t kColdBuildHeap = std::size_t(24) << 20;

unsigned __int128 since(Clock::time_point start) {
  return engine::duration_millis(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start));
}

void print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

engine::OutputSettings output_settings(const VornelConfig& config) {
  engine::OutputSettings s;
  const BuildConfig& b = config.build;
  s.entry = config.entry;
  s.module_preload = b.module_preload;
  s.preload = b.preload;
  s.prefetch = b.prefetch;
  s.preload_strategy = b.preload_strategy;
  s.verify_output = b.verify_output;
  s.incremental_output = b.incremental_output;
  s.source_map_mode = b.source_map_mode;
  s.inline_dynamic_imports = b.inline_dynamic_imports;
  s.font_subsetting = b.font_subsetting;
  s.svg_sprite = b.svg_sprite;
  s.rtl = config.css.rtl;
  for (const auto& [name, patterns] : b.manual_chunks) s.manual_chunks.emplace_back(name, patterns);
  return s;
}

engine::BuildEngine create_command_engine(const VornelConfig& config, std::function<void()> before_tasks) {
  engine::EngineParts parts;
  parts.before_tasks = std::move(before_tasks);
  return engine::engine_new(std::make_shared<const VornelConfig>(config), std::move(parts));
}

engine::ChunkGraph chunk_graph(const engine::BuildEngine& engine) {
  engine::ChunkGraph graph;
  graph.path = [&engine](engine::ModuleId id) -> std::optional<std::string_view> {
    if (!engine.modules.contains(id) || id >= engine.registered_paths.size()) return std::nullopt;
    return std::string_view(engine.registered_paths[id].native());
  };
  graph.dependencies = [&engine](engine::ModuleId id, std::span<engine::ModuleId, 256> out) -> std::size_t {
    auto deps = engine.graph_store->dependencies(id);
    std::size_t n = std::min(deps.size(), out.size());
    std::copy_n(deps.begin(), n, out.begin());
    return n;
  };
  return graph;
}

stdfs::path build_output_dir(const VornelConfig& config) {
  if (config.out_dir.is_absolute()) return config.out_dir;
  return (config.root.empty() ? stdfs::path(".") : config.root) / config.out_dir;
}

stdfs::path html_entry_path(const VornelConfig& config) {
  const stdfs::path root = config.root.empty() ? stdfs::path(".") : config.root;
  if (config.html_entry) return root / *config.html_entry;
  if (auto dir = config::detect_app_dir(root)) {
    // An app directory without a page of its own: the root's page.
    std::error_code ec;
    auto page = root / *dir / "index.html";
    if (stdfs::is_regular_file(page, ec) || !stdfs::is_regular_file(root / "index.html", ec)) return page;
  }
  return root / "index.html";
}

std::uint64_t output_size(const stdfs::path& dir) {
  std::error_code ec;
  std::uint64_t total = 0;
  stdfs::recursive_directory_iterator it(dir, stdfs::directory_options::skip_permission_denied, ec);
  if (ec) return 0;
  for (stdfs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code fe;
    if (!it->is_regular_file(fe) || it->is_symlink(fe)) continue;
    auto size = it->file_size(fe);
    if (!fe) total += size;
  }
  return total;
}

std::string build_result_text(const engine::BuildResult& result, const BuildPhaseTimes& times, bool profile) {
  if (!profile) {
    return fmt::format("  \x1b[32m✓\x1b[0m Built {} modules ({} cached) in {}ms\n\n", result.modules_built,
                       result.modules_cached, text::u128_decimal(times.total_ms));
  }
  std::string out = "  \x1b[32m✓\x1b[0m Build profile:\n\n";
  out += fmt::format("    Parse + Transform: {}ms\n", text::u128_decimal(result.duration_ms));
  out += fmt::format("    Optimize:          {}ms\n", text::u128_decimal(times.optimize_ms));
  out += fmt::format("    Emit:              {}ms\n", text::u128_decimal(times.emit_ms));
  out += fmt::format("    Dep Pre-bundle:    {}ms\n", text::u128_decimal(times.prebundle_ms));
  out += fmt::format("    Total:             {}ms\n\n", text::u128_decimal(times.total_ms));
  return out;
}

std::vector<std::string> page_entries(const VornelConfig& config, const engine::HtmlEntryScan& page,
                                      const stdfs::path& page_dir) {
  const stdfs::path root = config.root.empty() ? stdfs::path(".") : config.root;
  const stdfs::path public_dir = root / config.dev_server.public_dir;
  std::vector<std::string> found;
  std::unordered_set<std::string> seen;
  auto add = [&](const std::string& url) {
    std::string_view u = url;
    u = u.substr(0, u.find_first_of("?#"));
    if (u.empty() || u.starts_with("//") || u.find("://") != std::string_view::npos || u.starts_with("data:")) return;
    stdfs::path file = (u.starts_with("/") ? root / std::string(u.substr(1)) : page_dir / std::string(u)).lexically_normal();
    std::error_code ec;
    if (!stdfs::is_regular_file(file, ec)) return;  // a public file, or nothing the build makes
    if (fs::is_within(file, public_dir)) return;
    auto rel = file.lexically_relative(root.lexically_normal()).generic_string();
    if (rel.empty() || rel.starts_with("..")) return;
    if (seen.insert(rel).second) found.push_back(rel);
  };
  for (const auto& s : page.scripts) add(s);
  for (const auto& s : page.stylesheets) add(s);
  if (found.empty()) return config.entry;
  // Configured entries that exist stay first; a default entry that is not
  // there gives way to the page's.
  // Entries are told apart by their normal form under the root, each worked
  // out once (a page naming thousands of files compared every pair).
  std::vector<std::string> out;
  std::unordered_set<std::string> known;
  auto normal = [&](const std::string& e) { return (root / e).lexically_normal().native(); };
  for (const auto& e : config.entry) {
    std::error_code ec;
    if (stdfs::exists(root / e, ec)) {
      out.push_back(e);
      known.insert(normal(e));
    }
  }
  for (auto& f : found)
    if (known.insert(normal(f)).second) out.push_back(std::move(f));
  return out;
}

bool is_page_entry(std::string_view entry) {
  auto ext = text::to_lower(stdfs::path(entry).extension().string());
  return ext == ".html" || ext == ".htm";
}

Result<std::vector<ProjectPage>> other_project_pages(const VornelConfig& config, const stdfs::path& main_html,
                                                     const engine::HtmlEntryScan* main) {
  const stdfs::path root = (config.root.empty() ? stdfs::path(".") : config.root).lexically_normal();
  const stdfs::path public_dir = (root / config.dev_server.public_dir).lexically_normal();
  const stdfs::path out_dir = build_output_dir(config).lexically_normal();
  const stdfs::path main_file = main_html.lexically_normal();
  std::vector<ProjectPage> pages;
  std::set<stdfs::path> known{main_file};
  auto add = [&](stdfs::path file) -> Status {
    file = file.lexically_normal();
    std::error_code ec;
    if (stdfs::is_directory(file, ec)) file /= "index.html";
    if (!is_page_entry(file.filename().string()) || !stdfs::is_regular_file(file, ec)) return {};
    auto rel = file.lexically_relative(root).generic_string();
    if (rel.empty() || rel.starts_with("..") || !known.insert(file).second) return {};
    if ((!config.dev_server.public_dir.empty() && fs::is_within(file, public_dir)) || fs::is_within(file, out_dir) ||
        rel.starts_with("node_modules/") || rel.find("/node_modules/") != std::string::npos)
      return {};
    VORNEL_TRY(scan, engine::scan_html_entry(file));
    pages.push_back(ProjectPage{file, std::move(scan), std::move(rel)});
    return {};
  };
  for (const auto& e : config.entry) {
    if (!is_page_entry(e)) continue;
    std::error_code ec;
    // A page named by hand that is not there would only be missing from the output.
    if (!stdfs::is_regular_file(root / e, ec))
      return failf("The entry \"{}\" names no page: {} {}", e, (root / e).lexically_normal().generic_string(),
                   stdfs::exists(root / e, ec) ? "is not a file" : "does not exist");
    VORNEL_CHECK(add(root / e));
  }
  // The pages each page links to, and theirs in turn.
  auto links_of = [&](const engine::HtmlEntryScan& scan, const stdfs::path& file) -> Status {
    const bool relative_ok = file.lexically_normal() != main_file || file.parent_path().lexically_normal() == root;
    for (const auto& link : engine::page_links(scan.html)) {
      std::string_view u = link;
      u = u.substr(0, u.find_first_of("?#"));
      if (u.empty()) continue;
      if (u.starts_with("/")) VORNEL_CHECK(add(root / std::string(u.substr(1))));
      else if (relative_ok) VORNEL_CHECK(add(file.parent_path() / std::string(u)));
    }
    return {};
  };
  if (main) VORNEL_CHECK(links_of(*main, main_file));
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // `pages` grows while it is walked: the scan is copied out first.
    const engine::HtmlEntryScan scan = pages[i].scan;
    const stdfs::path file = pages[i].file;
    VORNEL_CHECK(links_of(scan, file));
  }
  return pages;
}

// An inline module script stays in the page as written: what it imports
// must be there without the build (a public file, a full URL, a name the
// page's import map gives). An import that needs the build would only fail in
// the browser, so the build stops and says so.
static Status check_inline_module_imports(const VornelConfig& config, const engine::HtmlEntryScan& page,
                                   const stdfs::path& html, const stdfs::path& placed_at = {}) {
  const stdfs::path root = config.root.empty() ? stdfs::path(".") : config.root;
  const stdfs::path public_dir = root / config.dev_server.public_dir;
  const bool import_map = page.html.find("importmap") != std::string::npos;
  for (const auto& imp : engine::inline_module_imports(page.html)) {
    std::string_view s = imp.specifier;
    if (s.starts_with("//") || s.find("://") != std::string_view::npos || s.starts_with("data:") ||
        s.starts_with("blob:"))
      continue;
    if (s.starts_with("/") || s.starts_with("./") || s.starts_with("../")) {
      // The entry page becomes the output's index.html: its URLs start at the
      // top of the output; another page's at its own place (`placed_at`).
      std::string_view u = s.substr(0, s.find_first_of("?#"));
      stdfs::path base = stdfs::path("/") / (s.starts_with("/") ? stdfs::path() : placed_at);
      stdfs::path rel = (base / std::string(u)).lexically_normal().relative_path();
      std::error_code ec;
      if (!rel.empty() && stdfs::is_regular_file(public_dir / rel, ec)) continue;
    } else if (import_map) {
      continue;
    }
    const auto line = 1 + std::count(page.html.begin(), page.html.begin() + static_cast<std::ptrdiff_t>(imp.offset), '\n');
    std::string shown = html.lexically_relative(root.lexically_normal()).generic_string();
    if (shown.empty() || shown.starts_with("..")) shown = html.generic_string();
    return failf("{}:{}: an inline module script imports \"{}\", which only a build makes: inline scripts are not "
                 "built; put the code in a module file and load it with <script type=\"module\" src=\"...\">",
                 shown, line, imp.specifier);
  }
  return {};
}

// A module script whose src names no file would only fail in the browser
// (the page keeps the URL as written): the build stops and names it. Full
// URLs and public files load without the build.
static Status check_page_module_scripts(const VornelConfig& config, const engine::HtmlEntryScan& page,
                                        const stdfs::path& html) {
  const stdfs::path root = (config.root.empty() ? stdfs::path(".") : config.root).lexically_normal();
  const stdfs::path public_dir = root / config.dev_server.public_dir;
  for (const auto& src : page.scripts) {
    std::string_view u = src;
    u = u.substr(0, u.find_first_of("?#"));
    if (u.empty() || u.starts_with("//") || u.find("://") != std::string_view::npos || u.starts_with("data:") ||
        u.starts_with("blob:"))
      continue;
    stdfs::path file = (u.starts_with("/") ? root / std::string(u.substr(1)) : html.parent_path() / std::string(u))
                           .lexically_normal();
    auto rel = file.lexically_relative(root).generic_string();
    const bool inside = !rel.empty() && rel != "." && !rel.starts_with("..");
    std::error_code ec;
    if (inside && (stdfs::is_regular_file(file, ec) || stdfs::is_regular_file(public_dir / rel, ec))) continue;
    const auto at = page.html.find(src);
    const auto line = 1 + std::count(page.html.begin(),
                                     page.html.begin() + static_cast<std::ptrdiff_t>(std::min(at, page.html.size())), '\n');
    std::string shown = html.lexically_relative(root).generic_string();
    if (shown.empty() || shown.starts_with("..")) shown = html.generic_string();
    if (!inside)
      return failf("{}:{}: the module script \"{}\" is outside the project root {}", shown, line, src,
                   root.generic_string());
    return failf("{}:{}: the module script \"{}\" names no file: {} {}", shown, line, src, rel,
                 stdfs::exists(file, ec) ? "is not a file" : "does not exist");
  }
  return {};
}

// The build writes index.html and manifest.json at the top of the output,
// where the public directory's files land too: a public file of either name
// would be lost from the output (a web app manifest, a page), so the build
// stops before it writes anything.
static Status check_public_names(const VornelConfig& config) {
  if (config.dev_server.public_dir.empty()) return {};
  const stdfs::path root = config.root.empty() ? stdfs::path(".") : config.root;
  const stdfs::path public_dir = root / config.dev_server.public_dir;
  std::error_code ec;
  const std::string& shown = config.dev_server.public_dir;
  if (stdfs::is_regular_file(public_dir / "manifest.json", ec))
    return failf("{}/manifest.json has the name of the build's own manifest.json, which takes its place in the "
                 "output: rename it (a web app manifest can be manifest.webmanifest) and the links to it",
                 shown);
  if (stdfs::is_regular_file(public_dir / "index.html", ec) &&
      html_entry_path(config).lexically_normal() != (public_dir / "index.html").lexically_normal())
    return failf("{}/index.html has the name of the page the build writes, which takes its place in the output: "
                 "the project's page is index.html at the root (or the one `html_entry` names)",
                 shown);
  return {};
}

static Status run_report_steps(const VornelConfig& config, const std::vector<engine::Chunk>& chunks,
                               const engine::BuildEngine& engine, const stdfs::path& out_dir) {
  if (config.budgets.enabled) {
    std::optional<std::string_view> github;
    if (const char* v = std::getenv("GITHUB_ACTIONS"); v && text::valid_utf8(v)) github = v;
    std::string out;
    auto status = reports::enforce_budgets(config.budgets, reports::chunk_sizes(chunks, engine, out_dir), github, out);
    print(out);
    VORNEL_CHECK(status);
  }
  if (config.a11y.enabled) {
    std::string out;
    auto status = reports::check_accessibility(config.a11y, out_dir, out);
    print(out);
    VORNEL_CHECK(status);
  }
  return {};
}

std::vector<stdfs::path> protected_build_inputs(const VornelConfig& config, const std::optional<stdfs::path>& config_file) {
  const stdfs::path root = config.root.empty() ? stdfs::path(".") : config.root;
  std::vector<stdfs::path> inputs;
  if (config_file) inputs.push_back(stdfs::absolute(*config_file));
  else if (auto found = config::find_config_file(root)) inputs.push_back(*found);
  inputs.push_back(html_entry_path(config));
  if (!config.dev_server.public_dir.empty()) inputs.push_back(root / config.dev_server.public_dir);
  for (const auto& e : config.entry) inputs.push_back(root / e);
  return inputs;
}

Status check_build_paths(const VornelConfig& config, const std::vector<stdfs::path>& inputs) {
  VORNEL_CHECK(fs::check_no_nul(config.root, "The project root"));
  VORNEL_CHECK(fs::check_no_nul(config.out_dir, "`out_dir`"));
  VORNEL_CHECK(fs::check_no_nul(config.cache.dir, "`cache.dir`"));
  VORNEL_CHECK(fs::check_no_nul(config.dev_server.public_dir, "`public_dir`"));
  if (config.html_entry) VORNEL_CHECK(fs::check_no_nul(*config.html_entry, "`html_entry`"));
  for (const auto& e : config.entry) VORNEL_CHECK(fs::check_no_nul(e, "An entry"));
  const stdfs::path root = config.root.empty() ? stdfs::path(".") : config.root;
  VORNEL_TRY(mode, engine::check_output_dir(build_output_dir(config), root, inputs));
  (void)mode;
  if (config.cache.enabled) {
    // The output directory is emptied on every build and both keep their lock file under one name:
    // sharing a directory would lose the cache and wait on the build's own lock.
    auto real = [](const stdfs::path& p) {
      std::error_code ec;
      auto c = stdfs::weakly_canonical(stdfs::absolute(p, ec), ec);
      return ec ? stdfs::absolute(p).lexically_normal() : c;
    };
    const stdfs::path out = real(build_output_dir(config)), cache_dir = real(cache::cache_dir_of(config));
    if (fs::is_within(out, cache_dir) || fs::is_within(cache_dir, out))
      return failf("`out_dir` ({}) and `cache.dir` ({}) overlap: give the output and the build cache separate "
                   "directories",
                   config.out_dir.string(), config.cache.dir.string());
  }
  return {};
}

Result<BuildLocks> take_build_locks(const VornelConfig& config) {
  auto waiting = [](const stdfs::path& lock) {
    return [lock] {
      std::fprintf(stderr, "  Waiting for another build of this project to finish (%s is locked)...\n",
                   lock.string().c_str());
    };
  };
  BuildLocks locks;
  if (config.cache.enabled) {
    const stdfs::path dir = cache::cache_dir_of(config);
    auto made = fs::create_dirs(dir);
    auto lock = made ? fs::lock_file(dir / cache::kCacheLockName, waiting(dir)) : Result<fs::FileLock>(std::unexpected(made.error()));
    if (lock) locks.cache = std::move(*lock);
    else log::warn(kTarget, "The cache directory is not locked: {}", lock.error().chain());
  }
  const stdfs::path out_dir = build_output_dir(config);
  VORNEL_CHECK(fs::create_dirs(out_dir));
  VORNEL_TRY(out, fs::lock_file(out_dir / engine::kOutputLockName, waiting(out_dir)));
  locks.output = std::move(out);
  return locks;
}

namespace {
constexpr std::string_view kBuildWatchIgnored[] = {"node_modules", ".vornel", "target", ".git"};
constexpr std::string_view kBuildWatchExtensions[] = {"ts",   "js",  "tsx",  "jsx",  "css", "vue",
                                                      "scss", "less", "html", "json", "svelte"};
constexpr auto kBuildWatchPoll = std::chrono::milliseconds(100);
constexpr auto kBuildWatchQuiet = std::chrono::milliseconds(200);

stdfs::path under_root(const stdfs::path& path, const stdfs::path& root) {
  auto rel = path.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return {};
  return rel;
}

bool inside(const stdfs::path& path, const stdfs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty() && std::next(d) == dir.end()) break;
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

}  // namespace

BuildWatchFilter build_watch_filter(const VornelConfig& config) {
  BuildWatchFilter f;
  f.root = (config.root.empty() ? stdfs::current_path() : config.root).lexically_normal();
  auto absolute = [&](const stdfs::path& p) { return (p.is_absolute() ? p : f.root / p).lexically_normal(); };
  f.skipped_dirs.push_back(absolute(build_output_dir(config)));
  if (config.cache.enabled) f.skipped_dirs.push_back(absolute(config.cache.dir));
  return f;
}

bool BuildWatchFilter::skips_dir(const stdfs::path& dir) const {
  for (const auto& part : under_root(dir, root))
    for (auto name : kBuildWatchIgnored)
      if (part == name) return true;
  for (const auto& s : skipped_dirs)
    if (inside(dir, s)) return true;
  return false;
}

bool BuildWatchFilter::passes(const stdfs::path& path) const {
  if (skips_dir(path)) return false;
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  if (name == ".." || dot == std::string::npos || dot == 0) return false;
  std::string_view ext = std::string_view(name).substr(dot + 1);
  return std::find(std::begin(kBuildWatchExtensions), std::end(kBuildWatchExtensions), ext) !=
         std::end(kBuildWatchExtensions);
}

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  using namespace std::chrono;
  auto ns = static_cast<double>(elapsed.count());
  if (ns >= 1e9) return fmt::format("{:.0f}s", ns / 1e9);
  if (ns >= 1e6) return fmt::format("{:.0f}ms", ns / 1e6);
  if (ns >= 1e3) return fmt::format("{:.0f}µs", ns / 1e3);
  return fmt::format("{:.0f}ns", ns);
}

Status run_build_watch(const VornelConfig& config, const std::function<Status()>& rebuild) {
  const BuildWatchFilter filter = build_watch_filter(config);
  watch::Options options;
  options.skip_dir = [&filter](const stdfs::path& dir) { return filter.skips_dir(dir); };
  VORNEL_TRY(watcher, watch::Watcher::start(filter.root, options));
  // The line goes out once the watches are in place: a change saved after it is seen.
  print("  \x1b[90mWatching for changes... (Ctrl+C to exit)\x1b[0m\n\n");
  std::set<stdfs::path> pending;
  std::optional<Clock::time_point> last_change;
  for (;;) {
    watch::Received item = watcher->receive(kBuildWatchPoll);
    if (auto* event = std::get_if<watch::Event>(&item)) {
      for (const auto& path : event->paths)
        if (filter.passes(path)) pending.insert(path);
      last_change = Clock::now();
      continue;
    }
    if (auto* error = std::get_if<Error>(&item)) {
      log::warn(kTarget, "Watch error: {}", error->chain());
      continue;
    }
    if (std::holds_alternative<watch::Closed>(item)) {
      print("  \x1b[33mWatch channel disconnected, exiting...\x1b[0m\n");
      return {};
    }
    if (!last_change || Clock::now() - *last_change < kBuildWatchQuiet || pending.empty()) continue;
    std::vector<stdfs::path> changed(pending.begin(), pending.end());
    pending.clear();
    for (const auto& path : changed) {
      stdfs::path rel = under_root(path, filter.root);
      std::string shown = (rel.empty() ? path : rel).generic_string();
      std::replace(shown.begin(), shown.end(), '\\', '/');
      print(fmt::format("  \x1b[33mchanged:\x1b[0m {}\n", shown));
    }
    print("  \x1b[36mrebuilding...\x1b[0m\n");
    const auto start = Clock::now();
    if (auto done = rebuild(); done) {
      auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
      print(fmt::format("  \x1b[32m✓ rebuilt\x1b[0m {} file(s) in {}\n\n", changed.size(), format_elapsed(elapsed)));
    } else {
      print(fmt::format("  \x1b[31m✗ rebuild failed:\x1b[0m {}\n\n", done.error().message()));
    }
    last_change.reset();
  }
}

// What emission of the build takes besides the engine.
engine::OutputSettings emission_settings(const VornelConfig& cfg, const std::vector<stdfs::path>& inputs,
                                         const engine::HtmlEntryScan* page, const stdfs::path& html,
                                         const std::vector<engine::OtherPage>& others, const std::vector<std::string>& own) {
  engine::OutputSettings settings = output_settings(cfg);
  settings.protected_inputs = inputs;
  const stdfs::path root = cfg.root.empty() ? stdfs::path(".") : cfg.root;
  if (!cfg.dev_server.public_dir.empty()) settings.public_dir = root / cfg.dev_server.public_dir;
  if (page) {
    settings.page = page->html;
    settings.page_dir = html.parent_path();
  }
  settings.other_pages = others;
  if (!others.empty()) settings.page_entries = own;
  return settings;
}

// The chunk optimizer and emission of one build into `out_dir`, with the
// public directory copied; `bar` (when given) moves on between the two.
// `output_size` receives what the output directory holds afterwards, when
// emission could tell.
Status optimize_and_emit(engine::BuildEngine& engine, const VornelConfig& cfg,
                         const std::vector<stdfs::path>& inputs, const engine::HtmlEntryScan* page,
                         const stdfs::path& html, const std::vector<engine::OtherPage>& others,
                         const std::vector<std::string>& own, const stdfs::path& out_dir, BuildPhaseTimes& times,
                         ProgressBar* bar, std::vector<engine::Chunk>& chunks,
                         std::optional<std::uint64_t>* output_size = nullptr,
                         std::unique_ptr<engine::EmissionAhead> ahead = nullptr) {
  // Chunks grow from the entry modules, so vendor and shared chunks can form.
  auto step_start = Clock::now();
  std::vector<engine::ModuleId> ids = engine.graph.entries;
  engine::ChunkSettings chunk_settings;
  chunk_settings.inline_dynamic_imports = cfg.build.inline_dynamic_imports;
  for (const auto& [name, patterns] : cfg.build.manual_chunks) chunk_settings.manual_chunks.emplace_back(name, patterns);
  chunks = engine::optimize_chunks(ids, chunk_graph(engine), chunk_settings);
  log::info(kTarget, "Optimizer: {} chunks", chunks.size());
  times.optimize_ms = since(step_start);

  if (bar) {
    bar->inc();
    bar->set_message("Emitting output");
  }
  step_start = Clock::now();
  const engine::OutputSettings settings = emission_settings(cfg, inputs, page, html, others, own);
  const stdfs::path root = cfg.root.empty() ? stdfs::path(".") : cfg.root;
  engine::EmitReport report;
  VORNEL_CHECK(engine::emit_output(engine, settings, out_dir, &report, std::move(ahead)));
  VORNEL_TRY(copied, engine::copy_public_dir(root / cfg.dev_server.public_dir, out_dir, root));

  if (output_size) *output_size = copied == 0 ? report.output_size : std::nullopt;
  times.emit_ms = since(step_start);
  return {};
}

namespace {

// For a thread of the command's own that hands work to the task pool: its
// heap is prepared, and so is each worker's that joins its tasks (the pool's
// workers are prepared where they join the main thread's tasks, but they
// join these first; their first blocks would go through small pages).
class OwnThreadHeaps final : public tbb::task_scheduler_observer {
 public:
  OwnThreadHeaps() {
    if (prepare_own_thread_heap()) observe(true);
  }
  ~OwnThreadHeaps() override { observe(false); }
  void on_scheduler_entry(bool) override {
    thread_local bool prepared = false;
    if (prepared) return;
    prepared = true;
    prepare_own_thread_heap();
  }
};

// The dependency scan only reads the project (its entries and the sources
// under src), so it runs beside the module build; pre-bundling takes its
// result after emission. The sources' stamps are those the module build
// takes of the same files (`taken`), where it takes them.
std::future<Result<engine::DependencyScan>> start_dependency_scan(const stdfs::path& root,
                                                                  std::vector<std::string> entries,
                                                                  std::shared_ptr<const engine::TakenStamps> taken) {
  auto scan = [root, entries = std::move(entries), taken = std::move(taken)] {
    OwnThreadHeaps heaps;
    return engine::scan_dependencies(root, entries, taken);
  };
  try {
    return std::async(std::launch::async, scan);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, scan);  // no thread to be had: it runs when it is needed
  }
}

// The output directory's listing and emission's records only read, so they
// are read beside the module build; emission takes them. Only for an output
// directory inside the root: one outside it is never emptied, so emission
// lists nothing there.
std::future<std::unique_ptr<engine::EmissionAhead>> start_output_listing(const VornelConfig& config,
                                                                         const stdfs::path& out_dir,
                                                                         const stdfs::path& root,
                                                                         const std::vector<stdfs::path>& inputs) {
  // The directory is checked there too (emission checks it again before it
  // writes): a look-up of every input's parent directory.
  auto list = [&config, out_dir, root, inputs]() -> std::unique_ptr<engine::EmissionAhead> {
    auto mode = engine::check_output_dir(out_dir, root, inputs);
    if (!mode || *mode != engine::OutputResetMode::Empty) return nullptr;
    OwnThreadHeaps heaps;
    return engine::read_ahead_of_emission(config, out_dir);
  };
  try {
    return std::async(std::launch::async, list);
  } catch (const std::system_error&) {
    return {};  // no thread to be had: emission lists the directory itself
  }
}

}  // namespace

Status run_build_command(const VornelConfig& config, bool watch, const std::optional<stdfs::path>& config_file,
                         HeapWarmer* heap_warmer, const std::function<void()>& before_tasks) {
  const stdfs::path root = config.root.empty() ? stdfs::path(".") : config.root;
  const stdfs::path out_dir = build_output_dir(config);
  BuildPhaseTimes times;
  const std::vector<stdfs::path> inputs = protected_build_inputs(config, config_file);
  VORNEL_CHECK(check_build_paths(config, inputs));
  VORNEL_CHECK(check_public_names(config));
  // A runaway expansion in the environment files is an error before any
  // module reads them.
  VORNEL_TRY(env, config::load_env_checked(root, config.mode == Mode::Production, config.env_prefix));
  (void)env;
  VORNEL_TRY(locks, take_build_locks(config));

  print("\n  \x1b[36mvornel\x1b[0m building for production...\n\n");
  ProgressBar bar(4);
  const auto total_start = Clock::now();
  bar.set_message("Building modules");

  // The project's page: its module scripts and stylesheets are entries too,
  // and it becomes the output's index.html.
  const stdfs::path html = html_entry_path(config);
  std::optional<engine::HtmlEntryScan> page;
  {
    std::error_code hec;
    if (stdfs::is_regular_file(html, hec)) {
      VORNEL_TRY(scan, engine::scan_html_entry(html));
      VORNEL_CHECK(check_inline_module_imports(config, scan, html));
      page = std::move(scan);
    }
  }
  VornelConfig build_config = config;
  // Pages named in `entry` are pages of the build, not modules.
  std::erase_if(build_config.entry, [](const std::string& e) { return is_page_entry(e); });
  if (page) {
    // An entry a configuration file names but that is not there gives way to
    // the page's scripts: said, so that a misspelt one is not just missing.
    if (auto file = config_file ? config_file : config::find_config_file(root)) {
      for (const auto& e : build_config.entry) {
        std::error_code ec;
        if (!stdfs::exists(root / e, ec))
          log::warn(kTarget, "The entry \"{}\" named in {} does not exist; the build has the page's scripts without it",
                    e, file->filename().string());
      }
    }
    build_config.entry = page_entries(build_config, *page, html.parent_path());
  }
  // The route module and every page of the app directory are modules of the build.
  VORNEL_TRY(route_entry, prepare_route_module(config));
  if (route_entry) build_config.entry.push_back(*route_entry);
  // The project's other pages, each with the module scripts and stylesheets it names.
  const std::vector<std::string> own_entries = build_config.entry;
  VORNEL_TRY(other_pages, other_project_pages(config, html, page ? &*page : nullptr));
  std::vector<engine::OtherPage> others;
  {
    VornelConfig bare = config;
    bare.entry.clear();
    for (const auto& p : other_pages) {
      const stdfs::path placed_at = stdfs::path(p.rel).parent_path();
      VORNEL_CHECK(check_inline_module_imports(config, p.scan, p.file, placed_at));
      engine::OtherPage other{p.rel, p.scan.html, p.file.parent_path(), page_entries(bare, p.scan, p.file.parent_path())};
      for (const auto& e : other.entries)
        if (std::find(build_config.entry.begin(), build_config.entry.end(), e) == build_config.entry.end())
          build_config.entry.push_back(e);
      others.push_back(std::move(other));
    }
    if (!others.empty()) log::info(kTarget, "Pages: index.html and {} more", others.size());
  }
  const VornelConfig& cfg = build_config;

  auto taken_stamps = std::make_shared<engine::TakenStamps>();
  auto dependency_scan = start_dependency_scan(root, cfg.entry, taken_stamps);
  auto output_listing = start_output_listing(cfg, out_dir, root, inputs);
  // The engine opens its caches and reads the previous graph while the task
  // scheduler's set-up may still be going on: `before_tasks` waits for that,
  // so it runs where the graph's decode is about to hand out its first tasks
  // (and here, when it did not).
  engine::BuildEngine engine = create_command_engine(cfg, before_tasks);
  if (before_tasks) before_tasks();
  engine.taken_stamps = taken_stamps;
  // The scan reads stamps whose paths the engine holds: it ends first, also
  // when a step fails before it is taken (it is told then that no stamps come).
  struct ScanEnded {
    engine::TakenStamps& taken;
    std::future<Result<engine::DependencyScan>>& scan;
    ~ScanEnded() {
      taken.close();
      // One that was deferred (no thread to be had) has not run.
      if (scan.valid() && scan.wait_for(std::chrono::seconds(0)) != std::future_status::deferred) scan.wait();
    }
  } scan_ended{*taken_stamps, dependency_scan};
  // Without a graph of an earlier build every module is read and built, and
  // the main thread goes through more of the heap than a warm build's.
  if (heap_warmer && !engine.incremental) heap_warmer->extend(kColdBuildHeap);
  // The remote uploads go on beside emission and the steps after it; the
  // command ends with them done, also when a step fails.
  engine.uploads_outlive_build = true;
  struct UploadsAwaited {
    engine::BuildEngine* engine;
    ~UploadsAwaited() {
      if (engine) engine::wait_for_build_writes(*engine);
    }
  } uploads_awaited{&engine};
  VORNEL_TRY(result, engine::build_modules(engine));
  if (page) VORNEL_CHECK(check_page_module_scripts(config, *page, html));
  for (const auto& p : other_pages) VORNEL_CHECK(check_page_module_scripts(config, p.scan, p.file));
  // The output directory's listing and the records of the last emission into
  // it, read beside the module build. Emission follows the checks, so a walk
  // that emission was last made from had its imported names checked then.
  std::unique_ptr<engine::EmissionAhead> ahead = output_listing.valid() ? output_listing.get() : nullptr;
  std::optional<std::vector<engine::ModuleId>> names_changed;
  if (ahead)
    names_changed = engine::names_changed_since_checked(
        engine, emission_settings(cfg, inputs, page ? &*page : nullptr, html, others, own_entries), *ahead);
  if (names_changed) {
    if (!names_changed->empty())
      log::debug(kTarget, "Imported names checked where {} changed modules reach", names_changed->size());
    VORNEL_CHECK(engine::check_imported_names(engine, *names_changed));
  } else {
    VORNEL_CHECK(engine::check_imported_names(engine));
  }
  bar.inc();
  bar.set_message("Optimizing chunks");

  std::vector<engine::Chunk> chunks;
  // What the output directory holds, as emission left it: steps that write
  // more into it drop this and the directory is measured.
  std::optional<std::uint64_t> emitted_size;
  VORNEL_CHECK(optimize_and_emit(engine, cfg, inputs, page ? &*page : nullptr, html, others, own_entries, out_dir, times,
                                 &bar, chunks,
                                 &emitted_size, std::move(ahead)));
  bar.inc();

  if (config.env_dts) {
    VORNEL_TRY(written, config::write_env_types(config));
    (void)written;
  }

  std::error_code ec;
  if (page) {
    // The scan logged its counts when it read the page.
    const auto& scan = *page;
    if (scan.scripts.size() >= 2) log::info(kTarget, "Multi-script entry: {} entry points detected", scan.scripts.size());
  }

  VORNEL_TRY(routes_written, write_route_module(config, out_dir));
  if (routes_written) emitted_size.reset();

  bar.set_message("Pre-bundling dependencies");
  auto step_start = Clock::now();
  std::map<std::string, engine::PrebundledDependency> done;
  VORNEL_TRY(scan, dependency_scan.get());
  scan.resolve_with(cfg);
  VORNEL_TRY(prebundled, engine::prebundle_dependencies(done, std::move(scan)));
  (void)prebundled;
  // An output directory that holds the pre-bundled files (an odd choice, but
  // not refused) has more in it than emission left.
  if (fs::is_within(root / "node_modules" / ".vornel-deps", out_dir)) emitted_size.reset();
  times.prebundle_ms = since(step_start);
  bar.inc();
  bar.finish_and_clear();

  if (!config.plugins.empty()) {
    emitted_size.reset();  // plugin code may write anywhere
    VORNEL_TRY(host, plugin_host::create_plugin_host());
    // Listed paths are the project's files: relative ones lie under the root.
    std::vector<std::string> plugin_paths;
    for (const std::string& listed : config.plugins) {
      stdfs::path path(listed);
      plugin_paths.push_back(path.is_absolute() ? listed : (root / path).string());
    }
    VORNEL_CHECK(plugin_host::load_plugins(host, plugin_paths));
    plugin_host::notify_build_start(host.plugins);
    log::info(kTarget, "Loaded {} JS plugins", host.plugins.size());
    plugin_host::drop_plugin_host(std::move(host));
  }

  if (config.edge_target) {
    if (auto target = engine::parse_edge_target(*config.edge_target)) {
      emitted_size.reset();
      VORNEL_CHECK(engine::write_edge_bundle(*target, out_dir));
    }
  }

  if (config.compress_gzip || config.compress_brotli) {
    emitted_size.reset();
    step_start = Clock::now();
    if (stdfs::is_directory(out_dir, ec)) {
      VORNEL_TRY(stats, engine::compress_output(out_dir, config.compress_gzip, config.compress_brotli));
      if (stats.files > 0) {
        print(fmt::format("  \x1b[32m✓\x1b[0m Compressed {} files (gzip: {:.1f}KB, brotli: {:.1f}KB)\n", stats.files,
                          static_cast<double>(stats.gzip_bytes) / 1024.0,
                          static_cast<double>(stats.brotli_bytes) / 1024.0));
      }
    }
    log::info(kTarget, "Compression: {}ms", text::u128_decimal(since(step_start)));
  }

  engine::wait_for_build_writes(engine);
  times.total_ms = since(total_start);
  // A walk over every output file: only when the line is logged.
  if (static_cast<int>(log::Level::Debug) <= log::max_level() && log::enabled(log::Level::Debug, kTarget))
    log::debug(kTarget, "Output size: {} bytes in {}", output_size(out_dir), out_dir.string());

  // Recording and the webhook never fail a build.
  // Emission saw every file of the directory it left (and stat'ed each), so
  // its count stands unless a later step wrote there too.
  const std::uint64_t bundle_size = emitted_size ? *emitted_size : reports::measure_output_size(out_dir);
  (void)reports::record_build(root, times.total_ms, result.modules_built, result.modules_cached, bundle_size,
                              chunks.size());

  if (config.webhooks.enabled) {
    reports::WebhookPayload payload;
    payload.duration_ms = times.total_ms;
    payload.modules_built = result.modules_built;
    payload.modules_cached = result.modules_cached;
    payload.bundle_size = bundle_size;
    payload.chunk_count = chunks.size();
    payload.timestamp = reports::unix_seconds_now();
    reports::send_webhook(config.webhooks, payload);
  }
  VORNEL_CHECK(run_report_steps(config, chunks, engine, out_dir));

  print(build_result_text(result, times, config.profile));

  if (!watch) {
    uploads_awaited.engine = nullptr;  // done above; the engine is released below
#ifndef VORNEL_SANITIZE
    // The process ends with this command: the engine's memory (every module's
    // code, map and record) goes back with it at once rather than block by
    // block. Nothing in it has work left to do at destruction. The sanitizer
    // build frees it, so that real leaks stay visible there.
    (void)new engine::BuildEngine(std::move(engine));
#endif
    return {};
  }
  // A rebuild: the same engine's module build, then the chunks and files
  // again, so the output holds the change.
  auto rebuild = [&]() -> Status {
    VORNEL_TRY(again, engine::build_modules(engine));
    (void)again;
    VORNEL_CHECK(engine::check_imported_names(engine));
    BuildPhaseTimes rebuild_times;
    std::vector<engine::Chunk> rebuilt;
    auto emitted = optimize_and_emit(engine, cfg, inputs, page ? &*page : nullptr, html, others, own_entries, out_dir,
                                     rebuild_times, nullptr, rebuilt);
    engine::wait_for_build_writes(engine);
    return emitted;
  };
  return run_build_watch(config, rebuild);
}

}  // namespace vornel::cli

#include "cli/commands.hpp"

namespace vornel::cli {

Status run_build(CommandContext& ctx, const cmd::Build& command) {
  Status done = run_build_command(ctx.config, command.watch, ctx.cli.config, ctx.heap_warmer, ctx.before_tasks);
  // A one-off build awaited its writes (cache entries, graph, output,
  // records) before it returned; a watch returns only when it stops.
  ctx.ends_process = done.has_value() && !command.watch;
  return done;
}

}  // namespace vornel::cli
