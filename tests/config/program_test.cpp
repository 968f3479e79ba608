// The two configuration commands run as a user runs them.
#include <gtest/gtest.h>

#include "common/temp_dir.hpp"
#include "platform/process.hpp"

namespace vornel {
namespace {

const std::string kBinary = std::string(VORNEL_BINARY_DIR) + "/bin/vornel";

// Starts the binary through env, which changes to `dir` and removes VORNEL_LOG first, so the
// caller's logging setting cannot alter the output. A failed start is recorded and gives an empty
// result, so the test goes on.
process::RunOutput run_in(const std::filesystem::path& dir, std::vector<std::string> args) {
  std::vector<std::string> argv = {"-C", dir.string(), "-u", "VORNEL_LOG", kBinary};
  for (auto& a : args) argv.push_back(a);
  auto r = process::run("env", argv);
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : process::RunOutput{};
}

TEST(ConfigProgram, ConfigAndGenerateEnvTypes) {
  testing::TempDir d;
  // Snake case and camel case keys may be mixed in one file.
  d.write("vornel.json", R"({"devServer":{"prt":1},"env_prefix":["VORNEL_"],"edgeTarget":"deno"})");
  d.write(".env", "VORNEL_TITLE=Shop\nVORNEL_DEBUG=true\nPORT=3000\n");
  d.write("app/vornel.config.ts", "export default { out_dir: 'from-app' }");

  auto cfg = run_in(d.path(), {"config"});
  // An unknown key is only a finding: the command still ends with 0.
  EXPECT_EQ(cfg.exit_code, 0) << cfg.err;
  EXPECT_NE(cfg.out.find("devServer.prt\n     Unknown devServer field: 'prt'"), std::string::npos) << cfg.out;
  EXPECT_NE(cfg.out.find("    Edge target:    deno\n"), std::string::npos) << cfg.out;

  // The summary shows the configuration of --root; validation looks at the current directory.
  auto rooted = run_in(d.path(), {"--root", "app", "config"});
  EXPECT_EQ(rooted.exit_code, 0) << rooted.err;
  EXPECT_NE(rooted.out.find("devServer.prt"), std::string::npos);
  EXPECT_NE(rooted.out.find("    Out dir:        from-app\n"), std::string::npos) << rooted.out;

  auto gen = run_in(d.path(), {"generate-env-types"});
  EXPECT_EQ(gen.exit_code, 0) << gen.err;
  EXPECT_NE(gen.out.find("Generated "), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(d.path() / "vornel-env.d.ts"));

  // A wrong value, unlike an unknown key, stops the program while it loads the configuration.
  d.write("vornel.json", R"({"mode":"prod"})");
  auto broken = run_in(d.path(), {"config"});
  EXPECT_EQ(broken.exit_code, 1);
  // Column 14 is the closing quote of "prod": the brace is 1, "mode" takes 2 to 7, the colon is 8
  // and the value 9 to 14. The caret stands under that quote.
  EXPECT_EQ(broken.err,
            "Error: Failed to parse the configuration file vornel.json\n\n"
            "Caused by:\n"
            "    0: unknown variant `prod`, expected `development` or `production` at line 1 column 14\n"
            "    1: vornel.json:1:14: unknown variant `prod`, expected `development` or `production`\n"
            "       > 1 | {\"mode\":\"prod\"}\n"
            "           |              ^\n");
}

}  // namespace
}  // namespace vornel
