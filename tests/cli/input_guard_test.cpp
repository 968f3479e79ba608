// What a build reads: only regular files of the project, whatever a remote
// cache entry names; environment values of bounded size; and one build of a
// project at a time.
#include "guard_support.hpp"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "cache/remote.hpp"
#include "common/http_store.hpp"
#include "engine/output_files.hpp"

namespace vornel::guard_test {
namespace {

const std::string kSecret = "SECRET_OUTSIDE_THE_PROJECT";

void make_project(const stdfs::path& base, std::string_view extra_config = "") {
  const auto p = base / "proj";
  write(p / "vornel.json",
        fmt::format(R"({{"entry": ["src/index.js"], "out_dir": "dist"{}}})", extra_config));
  write(p / "src/index.js", "import { help } from './util.js';\nconsole.log(help);\n");
  write(p / "src/util.js", "export const help = 1;\n");
  write(base / "outside/secret.js", "export const s = '" + kSecret + "';\n");
}

// Every file of the output, to look for what must not be there.
std::string all_output(const stdfs::path& dir) {
  std::string all;
  for (const auto& [path, what] : tree(dir)) all += path + "\n" + what + "\n";
  return all;
}

TEST(InputGuard, SourcesThatAreNotRegularFilesAreErrorsNotHangs) {
  Scratch s;
  make_project(s.path);
  stdfs::remove(s.path / "proj/src/util.js");
  ASSERT_EQ(::mkfifo((s.path / "proj/src/util.js").c_str(), 0600), 0);
  auto r = run_in(s.path / "proj", {"build"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("util.js: not a regular file"), std::string::npos) << r.err;
}

TEST(InputGuard, RunawayEnvironmentExpansionIsAnErrorNamingTheVariable) {
  const std::string big(600 * 1024, 'x');
  struct Case {
    std::string env_file;
    std::vector<std::string> process;
    std::string error;
  };
  const Case cases[] = {
      {"VORNEL_BIG=" + big + "\nVORNEL_TWICE=${VORNEL_BIG}${VORNEL_BIG}\nVORNEL_OK=${VORNEL_BIG}\n", {},
       "Environment variable VORNEL_TWICE in .env: its expanded value would pass 1 MiB"},
      // A process variable whose value names itself.
      {"VORNEL_URL=${LOOP}/api\n", {"LOOP=${LOOP}"},
       "Environment variable VORNEL_URL in .env: its expansion leads back to itself without end"},
  };
  for (const Case& c : cases) {
    Scratch s;
    make_project(s.path);
    write(s.path / "proj/.env", c.env_file);
    for (std::vector<std::string> args : {std::vector<std::string>{"build"}, {"generate-env-types"}}) {
      auto r = run_in(s.path / "proj", args, c.process);
      EXPECT_EQ(r.exit_code, 1) << args[0] << r.out;
      EXPECT_NE(r.err.find(c.error), std::string::npos) << args[0] << ": " << r.err;
    }
    EXPECT_FALSE(stdfs::exists(s.path / "proj/dist"));
  }
}

// A remote store that answers every fetch with an entry naming files outside
// the project: the entry is not used, the module is built here, and nothing
// outside the project reaches the output.
TEST(InputGuard, RemoteEntriesCannotMakeTheBuildReadOutsideTheProject) {
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  ::setenv("no_proxy", "127.0.0.1", 1);
  for (std::string poison : {"../../outside/secret.js", "/../../outside/secret.js", "/../outside/secret.js"}) {
    Scratch s;
    vornel::testing::HttpStore store;
    make_project(s.path, fmt::format(R"(, "cache": {{"remote": {{"enabled": true, "backend": "http", "endpoint": "{}"}}}})",
                                     store.base()));
    cache::RemoteCacheEntry entry{"import { s } from '" + poison + "';\nconsole.log(s);\n", std::nullopt, {poison}, 1};
    store.answer_every_get(cache::encode_remote_cache_entry(entry));
    auto r = run_in(s.path / "proj", {"build"}, {"NO_PROXY=127.0.0.1"});
    ASSERT_EQ(r.exit_code, 0) << poison << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("Remote cache entry for " + (s.path / "proj/src/index.js").string() + " is not used"),
              std::string::npos)
        << poison << "\n" << r.out;
    EXPECT_EQ(all_output(s.path / "proj/dist").find(kSecret), std::string::npos) << poison;
    EXPECT_EQ(all_output(s.path / "proj/node_modules").find(kSecret), std::string::npos) << "nor in the cache";
    EXPECT_GT(store.puts(), 0) << "the module's own output replaces the bad entry";
  }
}

TEST(InputGuard, ASecondBuildWaitsForTheFirst) {
  Scratch s;
  make_project(s.path);
  stdfs::create_directories(s.path / "proj/dist");
  // The test holds the output directory's lock as a running build would.
  auto held = fs::lock_file(s.path / "proj/dist" / engine::kOutputLockName);
  ASSERT_TRUE(held);
  const auto err_file = s.path / "err.txt";
  std::atomic<int> code{-1};
  std::thread waiting([&] {
    auto r = process::run("sh", {"-c", "cd '" + (s.path / "proj").string() + "' && VORNEL_LOG= '" + kBinary +
                                           "' build 2>'" + err_file.string() + "'"});
    code = r ? r->exit_code : -2;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (read(err_file).find("Waiting for another build") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_NE(read(err_file).find("Waiting for another build of this project to finish"), std::string::npos);
  EXPECT_EQ(code.load(), -1) << "still waiting while the lock is held";
  *held = fs::FileLock();
  waiting.join();
  EXPECT_EQ(code.load(), 0) << read(err_file);
  EXPECT_TRUE(stdfs::exists(s.path / "proj/dist/index.html"));
}

}  // namespace
}  // namespace vornel::guard_test
