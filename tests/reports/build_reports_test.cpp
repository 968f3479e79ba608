// The report steps of `vornel build`, through the program as a user runs it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "json/json.hpp"
#include "platform/http_server.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "reports/history.hpp"

namespace vornel::reports {
namespace {

namespace stdfs = std::filesystem;
// Runs the finished vornel program as a child process in throwaway projects and judges it by exit
// code, printed text, output directory and the files it leaves behind. Project writes a
// configuration and a stylesheet, and its build() starts the program with a controlled
// environment. After a run the tests load the build history from disk and compare it with the
// output or with what was sent. The webhook test also runs an HTTP server in the test process,
// whose handler shares a map of requests with the test body under a mutex.
const std::string kBinary = std::string(VORNEL_BINARY_DIR) + "/bin/vornel";

// extra_config is pasted in just before the closing brace of the configuration, so it must be
// empty or start with a comma. The directory lives as long as the object, so a test has to read
// its files before the Project goes out of scope.
struct Project {
  stdfs::path path;
  explicit Project(std::string_view extra_config) {
    static int n = 0;
    path = stdfs::temp_directory_path() / ("vornel-reports-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    stdfs::remove_all(path);
    stdfs::create_directories(path / "src");
    path = stdfs::canonical(path);
    std::ofstream(path / "src" / "app.css") << ".a { color: red }\n.b { color: blue }\n";
    std::ofstream(path / "vornel.json")
        << fmt::format("{{\"entry\": [\"src/app.css\"], \"out_dir\": \"dist\"{}}}", extra_config);
  }
  ~Project() { stdfs::remove_all(path); }

  // Goes through the env tool, which takes its options first, then the assignments, then the
  // program. The caller's variables come after the fixed ones, so "GITHUB_ACTIONS=" sets again,
  // with an empty value, what the -u option removed.
  process::RunOutput build(std::vector<std::string> env = {}) const {
    // GITHUB_ACTIONS is removed because the tests may themselves run under Actions, which would
    // add annotation lines. NO_COLOR keeps escape codes out of the output, so the tests can search
    // for plain text.
    std::vector<std::string> argv = {"-u", "VORNEL_WORKER_THREADS", "-u", "GITHUB_ACTIONS", "VORNEL_LOG=info", "NO_COLOR=1"};
    for (auto& e : env) argv.push_back(e);
    argv.push_back(kBinary);
    argv.push_back("build");
    process::RunOptions options;
    options.cwd = path;
    auto r = process::run("env", argv, options);
    EXPECT_TRUE(r) << r.error().message();
    // If the program could not be started, the failure is already recorded above and an empty
    // result keeps the caller from reading a missing value.
    return r ? *r : process::RunOutput{};
  }
};

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

TEST(BuildReports, HistoryRecordsEachBuildWithTheEmittedSize) {
  Project p("");
  // The second round shows that a build adds to the history instead of replacing it.
  for (int i = 1; i <= 2; ++i) {
    auto r = p.build();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Telemetry: build recorded (")) << r.out;
    auto h = load_build_history(p.path);
    ASSERT_TRUE(h);
    ASSERT_EQ(h->builds.size(), static_cast<std::size_t>(i));
    // The recorded size is compared with a separate walk over the output directory.
    EXPECT_EQ(h->builds.back().bundle_size, measure_output_size(p.path / "dist"));
    EXPECT_GT(h->builds.back().bundle_size, 0u);
    EXPECT_EQ(h->builds.back().chunk_count, 1u);
  }
}

// Emission counts what it leaves in the output directory: after every kind
// of build the recorded size is what a walk of the directory finds.
TEST(BuildReports, RecordedSizeIsWhatTheOutputHolds) {
  Project p("");
  // Replaces the stylesheet project with a script entry that also emits source maps, so the output
  // holds several kinds of files.
  std::ofstream(p.path / "vornel.json") << R"({"entry": ["src/main.js"], "out_dir": "dist", "source_maps": true})";
  std::ofstream(p.path / "src" / "main.js") << "import { a } from './a.js';\nimport './app.css';\nconsole.log(a);\n";
  std::ofstream(p.path / "src" / "a.js") << "export const a = 1;\n";
  const stdfs::path dist = p.path / "dist";
  // Gives the first file with this ending in directory order, which is unspecified, or an empty
  // path if there is none. Asking for ".js" does not return a map, since its name ends in
  // ".js.map".
  auto first_output = [&](std::string_view ext) {
    for (const auto& e : stdfs::recursive_directory_iterator(dist))
      if (e.is_regular_file() && e.path().native().ends_with(ext)) return e.path();
    return stdfs::path();
  };
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  // The steps build on each other in one project: each changes what the previous build left, and
  // nothing is reset in between. Their order is therefore part of the test, with "warm" meaning a
  // second build without any change.
  const Step steps[] = {
      {"cold", [] {}},
      {"warm", [] {}},
      {"stray files", [&] {
         std::ofstream(dist / "stray.txt") << "not built";
         stdfs::create_directories(dist / "src" / "old");
         std::ofstream(dist / "src" / "old" / "x.js") << "old";
       }},
      {"output edited by hand", [&] { std::ofstream(first_output(".js"), std::ios::app) << "// edited by hand\n"; }},
      {"map removed", [&] { stdfs::remove(first_output(".js.map")); }},
      {"data file", [&] { std::ofstream(dist / "bench.json") << "[1, 2, 3]"; }},
      {"source changed", [&] { std::ofstream(p.path / "src" / "a.js") << "export const a = 'longer';\n"; }},
      {"public file", [&] {
         stdfs::create_directories(p.path / "public");
         std::ofstream(p.path / "public" / "robots.txt") << "User-agent: *\n";
       }},
  };
  std::size_t builds = 0;
  for (const auto& step : steps) {
    // The change comes before the build, so the recorded size has to account for files that were
    // added, edited or removed behind the program's back.
    step.change();
    auto r = p.build();
    ASSERT_EQ(r.exit_code, 0) << step.what << "\n" << r.out << r.err;
    auto h = load_build_history(p.path);
    ASSERT_TRUE(h);
    ASSERT_EQ(h->builds.size(), ++builds);
    EXPECT_EQ(h->builds.back().bundle_size, measure_output_size(dist)) << step.what;
  }
  // Written in the third step, the stray file must be gone by the end, while the file from the
  // public directory lands at the top of the output.
  EXPECT_FALSE(stdfs::exists(dist / "stray.txt"));
  EXPECT_TRUE(stdfs::exists(dist / "robots.txt"));
}

TEST(BuildReports, BudgetsFailTheBuildWithAnnotationsUnderActions) {
  // A limit of one byte is broken by the single stylesheet chunk, which gives exactly one
  // violation. The lint is enabled too, so its absence from the output shows that it was skipped.
  Project p(", \"budgets\": {\"enabled\": true, \"max_chunk_size\": 1}, \"a11y\": {\"enabled\": true}");
  auto plain = p.build();
  EXPECT_EQ(plain.exit_code, 1);
  EXPECT_TRUE(has(plain.out, "✗ budget Chunk '")) << plain.out;
  EXPECT_FALSE(has(plain.out, "::error")) << plain.out;
  // Both streams are joined, so the test does not depend on which one carries the final error.
  EXPECT_TRUE(has(plain.out + plain.err, "Budget check failed with 1 violation(s)"));
  EXPECT_FALSE(has(plain.out, "a11y")) << "a failed budget skips the lint";
  EXPECT_FALSE(has(plain.out, "Built ")) << plain.out;

  // The variable is set but empty, which is enough to turn the annotations on.
  auto actions = p.build({"GITHUB_ACTIONS="});
  EXPECT_EQ(actions.exit_code, 1);
  EXPECT_TRUE(has(actions.out, "::error file=vornel.config.ts::Budget violation: Chunk '")) << actions.out;
  EXPECT_LT(actions.out.find("::error"), actions.out.find("✗ budget"));
  // The failed build is still recorded: the history step runs before budgets.
  EXPECT_EQ(load_build_history(p.path)->builds.size(), 2u);
}

TEST(BuildReports, PassingBudgetsAndTheLintOfTheBuiltPage) {
  Project p(", \"budgets\": {\"enabled\": true, \"max_chunk_size\": 100000}, \"a11y\": {\"enabled\": true}");
  auto r = p.build();
  std::string html;
  {
    // The page is read just to be shown if the lint expectation fails; a missing file gives an
    // empty text.
    std::ifstream in(p.path / "dist" / "index.html");
    html.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_TRUE(has(r.out, "✓ budgets all within limits")) << r.out;
  EXPECT_TRUE(has(r.out, "a11y")) << r.out;
  // The generated page carries a language and a title.
  EXPECT_TRUE(has(r.out, "✓ a11y no violations found")) << r.out << html;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Budgets are checked before the lint, so their line must come first.
  EXPECT_LT(r.out.find("✓ budgets"), r.out.find("a11y"));
  EXPECT_TRUE(has(r.out, "Built "));
}

TEST(BuildReports, WebhookIsPostedInTheShapeOfItsUrl) {
  std::mutex mutex;
  std::map<std::string, http::Request> seen;
  http::Router router;
  // Runs on the server's threads while the test thread waits for the build, hence the lock around
  // the map.
  router.fallback(http::kPost, [&](const http::Request& r) {
    std::lock_guard lock(mutex);
    seen[r.path] = r;
    // A path that contains "broken" is answered with 500 and any other with 204, so the address
    // alone selects the outcome.
    return http::Response::text(r.path.find("broken") != std::string::npos ? 500 : 204, "");
  });
  // Port 0 lets the system pick a free port, which is read back below to form the webhook
  // addresses.
  auto server = http::Server::bind({.host = "127.0.0.1", .port = 0, .threads = 2}, std::move(router));
  ASSERT_TRUE(server);
  (*server)->start();
  const std::string base = fmt::format("http://127.0.0.1:{}", (*server)->port());
  // The service names stand in the path of a local address, so no outside service is contacted,
  // yet the body must still take the shape that belongs to the name.
  struct Case {
    std::string path;
    std::string_view first_key;  // of the body's root object
  } cases[] = {
      {"/hooks.slack.com/services/T0/B0/token-a", "attachments"},
      {"/discord.com/api/webhooks/1/token-b", "embeds"},
      {"/ci/token-c", "event"},
  };
  for (const auto& c : cases) {
    // The configured content type is in lower case on purpose: it has to replace the default
    // header whatever its spelling, not be sent beside it.
    Project p(fmt::format(", \"webhooks\": {{\"enabled\": true, \"on_build\": \"{}{}\", \"headers\": "
                          "{{\"Authorization\": \"Bearer hidden-value\", \"content-type\": \"application/json; x=1\"}}}}",
                          base, c.path));
    auto r = p.build();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // Just the scheme and host may be printed, without port or path, because the path of a webhook
    // address can hold a token. The two checks below look for the token and the header value in
    // both streams.
    EXPECT_TRUE(has(r.out, "Webhook sent to http://127.0.0.1\n")) << r.out;
    EXPECT_FALSE(has(r.out + r.err, "token-")) << r.out;
    EXPECT_FALSE(has(r.out + r.err, "hidden-value")) << r.out;
    // Taken only after build() has returned: held during the build, it would block the handler
    // while the program waits for its answer. It stays held to the end of the round because got
    // refers into the map.
    std::lock_guard lock(mutex);
    ASSERT_TRUE(seen.contains(c.path)) << c.path;
    const http::Request& got = seen[c.path];
    EXPECT_EQ(got.header("Authorization").value_or(""), "Bearer hidden-value");
    int types = 0;
    // Adds one for each header whose name matches regardless of case, so a second spelling would
    // make the count 2.
    for (const auto& h : got.headers) types += http::iequals(h.name, "Content-Type");
    EXPECT_EQ(types, 1);
    EXPECT_EQ(got.header("Content-Type").value_or(""), "application/json; x=1");
    auto body = json::parse(got.body);
    ASSERT_TRUE(body) << got.body;
    // Looks at the raw text, because the first key is a matter of order, which a lookup by name in
    // the parsed body would not show.
    EXPECT_TRUE(got.body.starts_with(fmt::format("{{\"{}\":", c.first_key))) << got.body;
    if (c.first_key == "event") {
      // The plain shape carries the build's own numbers, so they are compared with the history
      // entry of the same build.
      auto h = load_build_history(p.path);
      EXPECT_EQ(body->get("bundle_size")->as_number()->u, h->builds.back().bundle_size);
      EXPECT_EQ(body->get("chunk_count")->as_number()->u, 1u);
      EXPECT_TRUE(got.body.ends_with(",\"error\":null}")) << got.body;
    }
  }

  // A failing answer and a dead peer: one warning each, the build succeeds.
  Project failing(fmt::format(", \"webhooks\": {{\"enabled\": true, \"on_build\": \"{}/broken/token-d\"}}", base));
  auto r = failing.build();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Webhook returned status 500 Internal Server Error from http://127.0.0.1\n")) << r.out;
  EXPECT_FALSE(has(r.out, "token-d"));
  // The port is noted before the server is destroyed. With nothing listening there any more, the
  // next build's connection is refused.
  const std::uint16_t dead = (*server)->port();
  (*server)->stop();
  server->reset();
  Project refused(fmt::format(", \"webhooks\": {{\"enabled\": true, \"on_build\": \"http://127.0.0.1:{}/x/token-e\", \"on_error\": \"http://127.0.0.1:1/e\"}}", dead));
  r = refused.build();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Failed to send webhook to http://127.0.0.1: connection failed: Connection refused")) << r.out;
  EXPECT_FALSE(has(r.out, "token-e"));

  // Only an error URL: nothing is sent after a success, nothing is logged.
  Project only_error(", \"webhooks\": {\"enabled\": true, \"on_error\": \"http://127.0.0.1:1/e\"}");
  r = only_error.build();
  EXPECT_EQ(r.exit_code, 0);
  // The shortened word matches both "Webhook" and "webhook".
  EXPECT_FALSE(has(r.out, "ebhook")) << r.out;
}

TEST(BuildReports, BenchTimesFiveRunsAndComparesWithABaseline) {
  Project p("");
  // Works like Project::build() but starts the bench command with the given arguments.
  auto run = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"-u", "VORNEL_WORKER_THREADS", "VORNEL_LOG=info", "NO_COLOR=1", kBinary, "bench"};
    for (auto& a : args) argv.push_back(a);
    process::RunOptions options;
    options.cwd = p.path;
    auto r = process::run("env", argv, options);
    EXPECT_TRUE(r);
    return r ? *r : process::RunOutput{};
  };
  auto first = run({});
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(has(first.out, fmt::format("  Run {}/5: ", i))) << first.out;
  EXPECT_TRUE(has(first.out, "Benchmark Results (5 runs)\n\n    Min:    ")) << first.out;
  EXPECT_TRUE(has(first.out, "\n    Median: ")) << first.out;
  // No baseline was named, so no comparison may appear.
  EXPECT_FALSE(has(first.out, "regression")) << first.out;
  // Not a git working tree: recorded under "current".
  EXPECT_TRUE(has(first.out, "Benchmark recorded: current (")) << first.out;

  auto missing = run({"--baseline", "abc1234"});
  // An unknown reference skips the comparison and still ends with the line for no regression.
  EXPECT_TRUE(has(missing.out, "No baseline found for ref 'abc1234', skipping comparison")) << missing.out;
  EXPECT_TRUE(has(missing.out, "✓ No regression baseline=abc1234 median=")) << missing.out;

  // A stored baseline of 1 ms: any slower median regresses, the command still succeeds.
  std::ofstream(p.path / ".vornel/bench.json")
      << R"({"results": [{"ref_name": "fast", "timestamp": 1, "duration_ms": 1, "modules": 5, "cached": 0}]})";
  // With a threshold of 0 any slowdown counts, but it is reported without failing the command.
  auto slow = run({"--baseline", "fast", "--threshold", "0"});
  EXPECT_EQ(slow.exit_code, 0) << slow.out << slow.err;
  // A very fast machine may reach a median of 0 or 1 ms, which is not slower than the baseline of
  // 1 ms, so the warning is expected only above that.
  if (!has(slow.out, "Median: 0ms") && !has(slow.out, "Median: 1ms")) {
    EXPECT_TRUE(has(slow.out, "⚠ Performance regression\n    Baseline: 1ms\n    Current:  ")) << slow.out;
  }
  auto text = fs::read_file(p.path / ".vornel/bench.json");
  ASSERT_TRUE(text);
  // Recording under "current" must leave the stored "fast" entry in place.
  EXPECT_TRUE(has(*text, "\"ref_name\": \"fast\"")) << *text;
  EXPECT_TRUE(has(*text, "\"ref_name\": \"current\"")) << *text;
}

}  // namespace
}  // namespace vornel::reports
