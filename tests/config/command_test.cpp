/*
 * Checks the text printed for a configuration and the declaration file written for its environment
 * variables, each test in a fresh temporary directory. The first test adds files to one directory
 * step by step, so its later checks depend on the earlier files still being there. The summary is
 * built from the configuration passed in, while the findings come from the file the command picks
 * in the directory, so the two can differ.
 */
#include <gtest/gtest.h>

#include "config/commands.hpp"
#include "config/discovery.hpp"
#include "common/temp_dir.hpp"
#include "platform/text.hpp"

namespace {

using namespace vornel;
using vornel::testing::TempDir;

const std::string kHead = "\n  \x1b[36mvornel config\x1b[0m \xe2\x80\x94 validating configuration\n\n";


TEST(ConfigCommand, NoFileValidAndFindings) {
  TempDir d;
  VornelConfig loaded = config::default_config(d.path());
  loaded.entry = {"src/a.tsx", "src/\"b\".tsx"};
  auto none = config::config_command_output(loaded, d.path());
  ASSERT_TRUE(none.has_value());
  // The whole text is compared, so spacing and colour codes count too. The quotes in the second
  // entry must come out escaped.
  EXPECT_EQ(*none, kHead +
                       "  \x1b[33m\xe2\x9a\xa0\x1b[0m No config file found \xe2\x80\x94 using defaults\n\n"
                       "  \x1b[90mRun `vornel init` to generate a config file\x1b[0m\n\n"
                       "  \x1b[1mCurrent configuration:\x1b[0m\n\n"
                       "    Entry:          [\"src/a.tsx\", \"src/\\\"b\\\".tsx\"]\n"
                       "    Framework:      Auto\n"
                       "    Out dir:        .vornel\n"
                       "    Dev server:     localhost:3000\n"
                       "    HMR:            enabled\n"
                       "    Source maps:    enabled\n"
                       "    Cache:          enabled (node_modules/.vornel-cache)\n"
                       "    Env prefix:     [\"VORNEL_\"]\n"
                       "    Plugins:        0 configured\n"
                       "\n");

  // `loaded` is not rebuilt from this file: the misspelt key is found by the command reading
  // vornel.json itself.
  d.write("vornel.json", R"({"devServer":{"prt":3}})");
  auto found = config::config_command_output(loaded, d.path());
  ASSERT_TRUE(found.has_value());
  EXPECT_NE(found->find("  \x1b[33m1 validation issue(s) found:\x1b[0m\n\n  \x1b[33m\xe2\x9a\xa0\x1b[0m devServer.prt\n"
                        "     Unknown devServer field: 'prt'\n     \x1b[36mDid you mean 'port'?\x1b[0m\n"
                        "  \x1b[1mCurrent configuration:"),
            std::string::npos)
      << *found;

  // The trailing comma is a syntax error, which is told inside the text and not as a failed
  // result.
  d.write("vornel.json", R"({"mode":"production",})");
  auto broken = config::config_command_output(loaded, d.path());
  ASSERT_TRUE(broken.has_value());
  EXPECT_NE(broken->find("Could not parse config for validation \xe2\x80\x94 check syntax\n\n"), std::string::npos);

  // The script is preferred over vornel.json and validated with its own keys.
  d.write("vornel.config.js", "module.exports = { outDir: 'dist', edgeTarget: 'deno' }");
  // The summary prints this object, so the value is set here as well. vornel.json still holds the
  // broken text, so a valid report shows that the script was read.
  loaded.edge_target = "deno";
  auto script = config::config_command_output(loaded, d.path());
  ASSERT_TRUE(script.has_value());
  EXPECT_NE(script->find("\xe2\x9c\x93\x1b[0m Config is valid \xe2\x80\x94 no issues found\n\n"), std::string::npos);
  EXPECT_NE(script->find("    Edge target:    deno\n\n"), std::string::npos);

  // vornel.config.js is still there and valid, so a parse failure here means that the .ts file is
  // preferred over it.
  d.write("vornel.config.ts", "export default { plugins: [react()] }");
  auto bad_script = config::config_command_output(loaded, d.path());
  ASSERT_TRUE(bad_script.has_value());
  EXPECT_NE(bad_script->find("Could not parse config"), std::string::npos);
}

TEST(ConfigCommand, UnreadableFileIsAnError) {
  TempDir d;
  // A directory under the file's name is found but cannot be read; 21 is EISDIR on Linux.
  d.mkdir("vornel.config.ts");
  auto r = config::config_command_output(VornelConfig{}, d.path());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Is a directory (os error 21)");
}

TEST(GenerateEnvTypes, WritesDeclarations) {
  TempDir d;
  d.write(".env", "VORNEL_TITLE=Shop\nVORNEL_DEBUG=true\nPORT=3000\n");
  VornelConfig c = config::default_config(d.path());
  c.root = d.path();
  auto written = config::write_env_types(c);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(*written, d.path() / "vornel-env.d.ts");
  auto text = config::read_text_file(*written);
  ASSERT_TRUE(text.has_value());
  // The names come out sorted, not in the order of .env, and the fixed built-in lines follow them.
  EXPECT_NE(text->find("    readonly VORNEL_DEBUG: string;\n    readonly VORNEL_TITLE: string;\n    readonly VORNEL_DEV"),
            std::string::npos)
      << *text;
  EXPECT_EQ(text->find("PORT"), std::string::npos);
  // A second run replaces the file: appending would change the text.
  EXPECT_TRUE(config::write_env_types(c).has_value());
  EXPECT_EQ(config::read_text_file(*written).value(), *text);
}

}  // namespace
