/*
 * Collects the test files under the project's src folder, runs them one after another and prints
 * their results, then goes on to the watch loop and the report page if these are asked for.
 * run_test_command leads the way: it finds the file list once and hands the same list to the watch
 * loop. Totals is shared with the reruns, which overwrite it, so the failures of the first run are
 * saved before watching and decide the final Status. The report page shows the first run, since
 * reruns do not add to its list.
 */
#include "cli/test_command.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "platform/fs.hpp"
#include "platform/http_server.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "platform/utf8_check.hpp"
#include "platform/watcher.hpp"
#include "test_runner/test_runner.hpp"

namespace vornel::cli {

namespace stdfs = std::filesystem;
using test_runner::ReportedFile;
using test_runner::TestFileReport;
using test_runner::TestResult;
using test_runner::TestStatus;

namespace {

// Bounds the wait for an event, so that watch_loop gets to its quiet-time test even when nothing
// more arrives.
constexpr std::chrono::milliseconds kReceiveTimeout{100};
// Counted from the latest relevant change, so a burst of saves leads to one rerun: changes at 0,
// 100 and 250 ms start it no earlier than at 550 ms.
constexpr std::chrono::milliseconds kQuietTime{300};

void print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// These are not purely test counts. A file that could not be run adds one to `failed`, and in the
// first run a file without tests adds one to `skipped`.
struct Totals {
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t skipped = 0;
};

// How the files run: in CI (CI set, and not to "false" or "0") a snapshot
// that is not stored yet fails its test instead of being written, and `.only`
// fails its file instead of leaving the other tests out, so that a run never
// passes on what nobody compared or ran.
test_runner::RunLimits run_limits() {
  test_runner::RunLimits limits;
  const char* ci = std::getenv("CI");
  // An empty CI variable is treated like an unset one and leaves the default limits in place.
  if (ci && *ci && std::string_view(ci) != "false" && std::string_view(ci) != "0") {
    limits.write_new_snapshots = false;
    limits.allow_only = false;
  }
  return limits;
}

std::string summary_text(const Totals& t) {
  return fmt::format("\n  \x1b[32mTests:\x1b[0m  {} passed, {} skipped, {} failed\n\n", t.passed, t.skipped, t.failed);
}

// The short form used by reruns, without the file heading and durations that test_file_block
// prints.
std::string rerun_block(const TestFileReport& report) {
  std::string out;
  for (const TestResult& r : report.results) {
    switch (r.status) {
      case TestStatus::Passed: out += fmt::format("  \x1b[32m✓\x1b[0m {} › {}\n", r.suite, r.name); break;
      case TestStatus::Failed:
        out += fmt::format("  \x1b[31m✗\x1b[0m {} › {}\n", r.suite, r.name);
        if (r.error) out += fmt::format("    \x1b[31m{}\x1b[0m\n", *r.error);
        break;
      case TestStatus::Skipped:
        // For a skipped test the error field carries the reason, with "skipped" standing in when
        // there is none.
        out += fmt::format("  \x1b[90m○\x1b[0m {} › {} ({})\n", r.suite, r.name, r.error.value_or("skipped"));
        break;
    }
  }
  return out;
}

void rerun(const std::vector<stdfs::path>& files, const VornelConfig& config, Totals& totals) {
  print("\n  \x1b[36mvornel test\x1b[0m — re-running tests...\n\n");
  // Starts from zero, so the summary covers this pass alone. The caller's object is overwritten,
  // which is why run_test_command saves its failure count first.
  totals = {};
  // Shared by the files of this pass and dropped at its end, so a pass never works with the object
  // of an earlier one, made before the sources changed.
  test_runner::RunModules modules(config);
  for (const stdfs::path& file : files) {
    auto report = test_runner::run_test_file(file, config, run_limits(), &modules);
    if (!report) {
      print(fmt::format("  \x1b[31m✗\x1b[0m {} — error: {}\n", test_display_path(file, config.root),
                        report.error().message()));
      ++totals.failed;
      continue;
    }
    // Counts as one failure and the pass goes on, whereas the first run stops at a setup error. A
    // mistake made while editing thus does not end watch mode.
    if (report->setup_error) {
      print(fmt::format("  \x1b[31m✗\x1b[0m {}\n", *report->setup_error));
      ++totals.failed;
      continue;
    }
    print(rerun_block(*report));
    totals.passed += report->passed;
    totals.failed += report->failed;
    totals.skipped += report->skipped;
  }
  print(summary_text(totals));
}

// Runs the whole list again after a change, whichever file was saved. It returns when the watcher
// closes, or with an error if watching cannot start.
Status watch_loop(const std::vector<stdfs::path>& files, const VornelConfig& config, Totals& totals) {
  // The line goes out once the watches are in place: a change saved after it is seen.
  VORNEL_TRY(watcher, watch::Watcher::start(config.root / "src"));
  print("  \x1b[90mWatch mode — press Ctrl+C to exit\x1b[0m\n\n");
  bool changed = false;
  std::chrono::steady_clock::time_point last_change{};
  for (;;) {
    watch::Received item = watcher->receive(kReceiveTimeout);
    if (auto* event = std::get_if<watch::Event>(&item)) {
      // Ignored paths do not restart the quiet time either, so steady writes under .vornel cannot
      // hold back a rerun.
      if (has_relevant_change(event->paths, config.root)) {
        changed = true;
        last_change = std::chrono::steady_clock::now();
      }
    } else if (auto* error = std::get_if<Error>(&item)) {
      // A watch error is logged and the loop keeps listening.
      log::warn("vornel", "Watch error: {}", error->chain());
    } else if (std::holds_alternative<watch::Closed>(item)) {
      // Closing counts as a normal end, so run_test_command can still go on to the report page.
      return {};
    }
    // `changed` is tested first because last_change means nothing until a relevant event has set
    // it.
    if (changed && std::chrono::steady_clock::now() - last_change >= kQuietTime) {
      changed = false;
      rerun(files, config, totals);
    }
  }
}

// Starts the system's opener with the URL as its one argument (no shell); the
// outcome is not awaited and not reported.
void open_in_browser(const std::string& url) {
  // The thread is detached and may outlive the caller's string, so the URL is captured by value.
  std::thread([url] { (void)process::run("xdg-open", {url}); }).detach();
}

// Writes the report to disk and also serves it on the loopback address. A failure to create the
// folder or write the file returns before the server starts.
Status report_page(const std::vector<ReportedFile>& reported, const VornelConfig& config) {
  print("  \x1b[36mUI mode\x1b[0m — generating test report...\n\n");
  std::string page = test_runner::render_test_report_html(reported);
  stdfs::path dir = config.root / ".vornel";
  VORNEL_CHECK(fs::create_dirs(dir));
  stdfs::path report = dir / "test-report.html";
  VORNEL_CHECK(fs::write_file_atomic(report, page));
  print(fmt::format("  \x1b[32m✓\x1b[0m Test report written to {}\n\n", report.string()));
  http::Router router;
  // The handler keeps its own copy of the page, so changing or deleting the written file does not
  // alter what is served.
  router.get("/", [page](const http::Request&) { return http::Response::html(page); });
  std::string address = fmt::format("127.0.0.1:{}", kTestReportPort);
  print(fmt::format("  \x1b[90mTest UI running at http://{}\x1b[0m\n\n", address));
  open_in_browser("http://" + address);
  return http::serve_on_loopback(std::move(router), kTestReportPort);
}

}  // namespace

// The option wins. A configured include list counts when it has exactly one item; an empty list or
// one with two patterns gives kDefaultTestPattern.
std::string test_pattern_or_default(const std::optional<std::string>& pattern, const std::vector<std::string>& include) {
  if (pattern) return *pattern;
  if (include.size() == 1) return include.front();
  return std::string(kDefaultTestPattern);
}

namespace {

// `searched` holds the real paths of the directories already searched: a
// link back to one of them (a link to the folder above) is not followed
// again, so a loop no longer runs the same files once per level.
Status find_test_files_in(const stdfs::path& dir, std::vector<stdfs::path>& out, std::set<stdfs::path>& searched) {
  std::error_code ec;
  // A missing directory is no error and adds no files, so a project without src ends up with the
  // message that no tests were found.
  if (!stdfs::is_directory(dir, ec)) return {};
  // insert reports false in `second` when the real path is already in the set. If the path cannot
  // be resolved, the directory is searched without being recorded.
  if (stdfs::path real = stdfs::canonical(dir, ec); !ec && !searched.insert(real).second) return {};
  stdfs::directory_iterator it(dir, ec);
  if (ec) return failf("Failed to read directory {}: {}", dir.string(), ec.message());
  for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return failf("Failed to read directory {}: {}", dir.string(), ec.message());
    // Kept apart from `ec`, so that an entry whose type cannot be read is passed over and not
    // mistaken for a failure of the directory walk.
    std::error_code te;
    std::string name = it->path().filename().string();
    if (it->is_directory(te)) {
      // Applies to the folders below the starting one, whose own name is not tested.
      if (name == "node_modules" || name.starts_with(".")) continue;
      VORNEL_CHECK(find_test_files_in(it->path(), out, searched));
      continue;
    }
    if (!it->is_regular_file(te)) continue;
    if (name.find(".test.") == std::string::npos && name.find(".spec.") == std::string::npos) continue;
    std::string ext = it->path().extension().string();
    // Both tests must hold: "a.test.ts" and "a.spec.jsx" are taken, "test.ts" lacks the inner mark
    // and "a.test.ts.snap" has the wrong extension. Files are added in the order of the directory
    // iterator, which the standard leaves open.
    if (ext == ".ts" || ext == ".tsx" || ext == ".js" || ext == ".jsx") out.push_back(it->path());
  }
  return {};
}

}  // namespace

// Each call starts with an empty set of searched directories. Files are appended to `out`, and
// what it already holds stays.
Status find_test_files(const stdfs::path& dir, std::vector<stdfs::path>& out) {
  std::set<stdfs::path> searched;
  return find_test_files_in(dir, out, searched);
}

// One path outside the ignored folders is enough for true; an empty list gives false.
bool has_relevant_change(const std::vector<stdfs::path>& paths, const stdfs::path& root) {
  for (const stdfs::path& path : paths) {
    stdfs::path rel = path.lexically_relative(root);
    // The folder names are judged below the root, so a project kept in /work/target/app still sees
    // a change to its src/a.ts. A path outside the root, or one that cannot be made relative to
    // it, is judged by all its parts.
    if (rel.empty() || *rel.begin() == "..") rel = path;
    bool ignored = false;
    for (const auto& part : rel) {
      if (part == "node_modules" || part == ".vornel" || part == "target") ignored = true;
    }
    if (!ignored) return true;
  }
  return false;
}

// For display alone: after the lossy decoding and the change of backslashes the text may no longer
// name the file on disk.
std::string test_display_path(const stdfs::path& file, const stdfs::path& root) {
  std::string text;
  stdfs::path rel = file.lexically_relative(root);
  // A file outside the root, or an empty root, keeps the path as given and does not show a chain
  // of ".." parts.
  if (!root.empty() && !rel.empty() && *rel.begin() != "..") text = rel.string();
  else text = file.string();
  if (!text::valid_utf8(text)) text = utf8::decode_lossy(text);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string test_file_block(const std::string& display, const TestFileReport& report) {
  std::string out = fmt::format("\n  \x1b[90m{}\x1b[0m\n", display);
  for (const TestResult& r : report.results) {
    // The prefix brings its own leading space, as the formats below put it straight after the
    // mark: suite "math" and test "adds" give "✓ math › adds", and without a suite the line is "✓
    // adds".
    std::string prefix = r.suite.empty() ? "" : fmt::format(" \x1b[90m{}\x1b[0m ›", r.suite);
    switch (r.status) {
      case TestStatus::Passed:
        out += fmt::format("    \x1b[32m✓\x1b[0m{} {} \x1b[90m({}ms)\x1b[0m\n", prefix, r.name, text::u128_decimal(r.duration_ms));
        break;
      case TestStatus::Failed:
        out += fmt::format("    \x1b[31m✗\x1b[0m{} {}\n", prefix, r.name);
        if (r.error) out += fmt::format("      \x1b[31m  {}\x1b[0m\n", *r.error);
        break;
      case TestStatus::Skipped:
        out += fmt::format("    \x1b[90m○\x1b[0m{} {} \x1b[90m({})\x1b[0m\n", prefix, r.name, r.error.value_or("skipped"));
        break;
    }
  }
  return out;
}

Status run_test_command(const VornelConfig& config, const TestOptions& options) {
  print("\n  \x1b[36mvornel test\x1b[0m — running tests...\n\n");
  std::string pattern = test_pattern_or_default(options.pattern, config.test.include);
  std::vector<stdfs::path> files;
  VORNEL_CHECK(find_test_files(config.root / "src", files));
  // Finding no files counts as success and returns before the watch and report options are looked
  // at.
  if (files.empty()) {
    print(fmt::format("  \x1b[33mNo test files found matching: {}\x1b[0m\n\n", pattern));
    return {};
  }
  print(fmt::format("  Found {} test file(s)\n\n", files.size()));

  Totals totals;
  std::vector<ReportedFile> reported;
  std::size_t files_with_results = 0;
  // Shared by all files of the first run. It sits in an optional so that it can be released before
  // the function ends.
  std::optional<test_runner::RunModules> modules(std::in_place, config);
  for (const stdfs::path& file : files) {
    std::string display = test_display_path(file, config.root);
    auto report = test_runner::run_test_file(file, config, run_limits(), &*modules);
    if (!report) {
      print(fmt::format("  \x1b[31m✗\x1b[0m {} — error: {}\n", display, report.error().message()));
      ++totals.failed;
      // The report page counts it as the summary does: a run whose only
      // failure is a file that could not be read is no pass there either.
      TestFileReport unreadable;
      std::string name = file.filename().string();
      // One failed entry stands for the whole file, with an empty suite and a duration of 0. A
      // file name that is empty or not valid UTF-8 is shown as "unknown".
      unreadable.results.push_back({text::valid_utf8(name) && !name.empty() ? name : "unknown", "",
                                    TestStatus::Failed, "error: " + report.error().message(), 0});
      unreadable.total = unreadable.failed = 1;
      reported.push_back({display, std::move(unreadable)});
      continue;
    }
    if (report->setup_error) {
      // Every file would meet the same setup: the run stops with its error.
      print(fmt::format("  \x1b[31m✗\x1b[0m {}\n", display));
      return fail(*report->setup_error);
    }
    if (report->results.empty()) {
      print(fmt::format("  \x1b[90m○ {} (no tests)\x1b[0m\n", display));
      // The file counts as one skipped item in the summary and gets no entry on the report page.
      ++totals.skipped;
      continue;
    }
    print(test_file_block(display, *report));
    totals.passed += report->passed;
    totals.failed += report->failed;
    totals.skipped += report->skipped;
    // Moved from last, after the printed block and the counts have been read from it.
    reported.push_back({display, std::move(*report)});
    ++files_with_results;
  }
  // Released here because watching or serving may keep this function running for a long time, and
  // the reruns make their own.
  modules.reset();
  print(summary_text(totals));
  if (config.test.coverage) {
    print(fmt::format("  \x1b[90mCoverage report ({}):\x1b[0m\n", config.test.coverage_reporter));
    print(fmt::format("  \x1b[90m  Coverage data collected from {} file(s)\x1b[0m\n\n", files_with_results));
  }
  const std::size_t first_run_failed = totals.failed;
  // The watch loop comes first, so with both options the report page appears after the watcher has
  // closed.
  if (options.watch) VORNEL_CHECK(watch_loop(files, config, totals));
  if (options.ui) VORNEL_CHECK(report_page(reported, config));
  // A run with failures must not look like success to a CI job.
  if (first_run_failed > 0) {
    // Uses the saved count, so later reruns do not change the outcome: 1 gives "1 test failed" and
    // 3 gives "3 tests failed". Files that could not be run are included.
    return failf("{} test{} failed", first_run_failed, first_run_failed == 1 ? "" : "s");
  }
  return {};
}

Status run_test(CommandContext& ctx, const cmd::Test& command) {
  return run_test_command(ctx.config, TestOptions{command.pattern, command.watch, command.ui});
}

}  // namespace vornel::cli
