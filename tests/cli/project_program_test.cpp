// The project commands run as a user runs them: in the current directory,
// with their exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/program.hpp"
#include "common/temp_dir.hpp"
#include "platform/process.hpp"

namespace vornel {
namespace {

namespace stdfs = std::filesystem;

// Runs create, migrate, config, init and doctor as separate processes inside a temporary directory
// and checks exit statuses, messages and the files they leave. Commands in one test build on each
// other: a later run sees what an earlier one wrote, so their order matters. run_in() sets the
// working directory and unsets NO_COLOR and VORNEL_LOG, which is why the expected text holds
// escape sequences.
process::RunOutput run_in(const stdfs::path& cwd, std::vector<std::string> args) {
  std::vector<std::string> argv = {"-u", "VORNEL_LOG", "-u", "NO_COLOR", kBinary};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = process::run("env", argv, {.cwd = cwd});
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : process::RunOutput{};
}

TEST(ProjectPrograms, ProblemsPrintedAsErrorsExitOne) {
  testing::TempDir dir;
  auto migrate = run_in(dir.path(), {"migrate"});
  EXPECT_EQ(migrate.exit_code, 1);
  EXPECT_NE(migrate.out.find("No recognized config file found"), std::string::npos) << migrate.out;
  // The problem is reported twice, on standard output for the reader and on standard error with
  // the "Error: " prefix.
  EXPECT_NE(migrate.err.find("Error: No recognized config file found"), std::string::npos) << migrate.err;

  auto created = run_in(dir.path(), {"create", "vue", "site"});
  EXPECT_EQ(created.exit_code, 0) << created.err;
  // Fails only because the run before it left site/ behind.
  auto again = run_in(dir.path(), {"create", "vue", "site"});
  EXPECT_EQ(again.exit_code, 1);
  // Only the standard output copy is coloured; the one on standard error is plain.
  EXPECT_EQ(again.out, "\n  \x1b[31mError\x1b[0m Directory 'site' already exists\n\n");
  EXPECT_EQ(again.err, "Error: Directory 'site' already exists\n");

  // Findings never change the exit status.
  auto doctor = run_in(dir.path(), {"doctor"});
  EXPECT_EQ(doctor.exit_code, 0);
  EXPECT_TRUE(doctor.out.starts_with("\n  \x1b[36mvornel doctor\x1b[0m — running diagnostics...\n\n  \x1b[1mConfig\x1b[0m\n"))
      << doctor.out;
}

TEST(ProjectPrograms, InitAndMigrateWorkOnTheCurrentDirectory) {
  testing::TempDir dir;
  dir.write("app/package.json", R"({"dependencies": {"react": "18"}})");
  dir.write("vite.config.ts", "export default { server: { port: 5000 } }");
  // --root names another directory; migrate still reads and writes here.
  auto migrate = run_in(dir.path(), {"--root", "app", "migrate"});
  EXPECT_EQ(migrate.exit_code, 0) << migrate.err;
  // Port 5000 travels from vite.config.ts into the new vornel.config.ts, and the config command
  // below reads it back as localhost:5000.
  EXPECT_NE(slurp(dir.path() / "vornel.config.ts").find("    port: 5000,\n"), std::string::npos);
  EXPECT_FALSE(stdfs::exists(dir.path() / "app/vornel.config.ts"));
  auto config = run_in(dir.path(), {"config"});
  EXPECT_EQ(config.exit_code, 0);
  EXPECT_NE(config.out.find("Config is valid — no issues found"), std::string::npos) << config.out;
  EXPECT_NE(config.out.find("Dev server:     localhost:5000"), std::string::npos) << config.out;

  // No terminal: init asks nothing and runs every step.
  auto init = run_in(dir.path() / "app", {"init"});
  EXPECT_EQ(init.exit_code, 0) << init.err;
  EXPECT_EQ(init.out.find("Proceed"), std::string::npos);
  EXPECT_NE(init.out.find("Framework:      react"), std::string::npos) << init.out;
  // init ran inside app/, so it is app/package.json that gains the scripts.
  EXPECT_NE(slurp(dir.path() / "app/package.json").find("\"scripts\": {\"dev\": \"vornel dev\""), std::string::npos)
      << slurp(dir.path() / "app/package.json");
}

}  // namespace
}  // namespace vornel
