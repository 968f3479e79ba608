// Builds with a remote store: its look-ups and stores go out together, never
// more than the bound at once, and the output is the one a build without a
// store gives, whether the store is empty or holds every module.
#include "guard_support.hpp"

#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "cache/remote.hpp"
#include "common/http_store.hpp"

namespace vornel::guard_test {
namespace {

constexpr int kModules = 40;

void make_project(const stdfs::path& p, std::string_view extra_config) {
  write(p / "vornel.json", fmt::format(R"({{"entry": ["src/index.js"], "out_dir": "dist"{}}})", extra_config));
  std::string index;
  for (int i = 0; i < kModules; ++i) {
    index += fmt::format("import {{ v{0} }} from './m{0}.js';\nconsole.log(v{0});\n", i);
    write(p / fmt::format("src/m{}.js", i), fmt::format("export const v{0} = {0} * 2;\n", i));
  }
  write(p / "src/index.js", index);
}

TEST(RemoteBuild, LookupsAndStoresRunTogetherWithinTheBoundAndKeepTheOutput) {
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  ::setenv("no_proxy", "127.0.0.1", 1);
  Scratch s;
  make_project(s.path / "plain", "");
  auto r = run_in(s.path / "plain", {"build"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto expected = tree(s.path / "plain/dist");

  vornel::testing::HttpStore store;
  // Answers wait until four requests are in flight (a second at most): a
  // build that asks one module after another shows one at a time.
  store.hold_until_in_flight(4, std::chrono::seconds(1));
  const auto project = s.path / "remote";
  make_project(project, fmt::format(R"(, "cache": {{"remote": {{"enabled": true, "backend": "http", "endpoint": "{}"}}}})",
                                    store.base()));
  r = run_in(project, {"build"}, {"NO_PROXY=127.0.0.1"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(tree(project / "dist") == expected) << tree_diff(expected, tree(project / "dist"));
  EXPECT_GE(store.most_in_flight(), 2);
  EXPECT_LE(store.most_in_flight(), static_cast<int>(cache::kRemoteConcurrency));
  EXPECT_EQ(store.puts(), kModules + 1) << "every store is done when the build ends";

  // The store holds every module: without the local cache, each comes from it.
  stdfs::remove_all(project / "node_modules");
  stdfs::remove_all(project / "dist");
  const int before = store.requests();
  r = run_in(project, {"build"}, {"NO_PROXY=127.0.0.1", "VORNEL_LOG=debug"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(tree(project / "dist") == expected) << tree_diff(expected, tree(project / "dist"));
  EXPECT_EQ(store.requests() - before, kModules + 1) << "one look-up per module, no store after a hit";
  EXPECT_EQ(store.puts(), kModules + 1);
  const std::string log = r.out + r.err;
  EXPECT_NE(log.find(fmt::format("Built 0 modules ({} cached)", kModules + 1)), std::string::npos) << log;
}


// The output is written while the uploads are still on their way (they go on
// beside emission), and the build ends only once every one is stored.
TEST(RemoteBuild, TheOutputIsWrittenWhileTheUploadsGoOnAndTheBuildEndsWithThemStored) {
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  ::setenv("no_proxy", "127.0.0.1", 1);
  Scratch s;
  vornel::testing::HttpStore store;
  store.hold_puts();
  const auto project = s.path / "remote";
  make_project(project, fmt::format(R"(, "cache": {{"remote": {{"enabled": true, "backend": "http", "endpoint": "{}"}}}})",
                                    store.base()));
  auto build = std::async(std::launch::async, [&] { return run_in(project, {"build"}, {"NO_PROXY=127.0.0.1"}); });
  bool written = false;
  for (int i = 0; i < 6000 && !written; ++i) {
    written = stdfs::exists(project / "dist/manifest.json");
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(written) << "no output while the uploads are held";
  EXPECT_EQ(store.puts(), 0);
  EXPECT_NE(build.wait_for(std::chrono::milliseconds(300)), std::future_status::ready) << "ended before its uploads";
  store.release_puts();
  auto r = build.get();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(store.puts(), kModules + 1);
}

}  // namespace
}  // namespace vornel::guard_test
