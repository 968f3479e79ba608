/*
 * Checks how a configuration is found, read and reported, from the text of a script or JSON file
 * up to the settings a command runs with. Script text goes straight into load_config_from_script,
 * while the discovery tests write real files into a TempDir and load from that directory. Inside
 * such a test the files pile up, so a later expectation rests on what earlier steps left behind
 * and the steps cannot be reordered freely. The last test covers how the app directory is chosen.
 */
#include <gtest/gtest.h>

#include "config/discovery.hpp"
#include "common/temp_dir.hpp"

namespace {

using namespace vornel;
using vornel::testing::TempDir;

TEST(ScriptReader, ReadsObjectLiteral) {
  // The literal mixes in what JSON lacks: comments, bare keys, single quotes, a template string
  // and trailing commas. The braces inside the block comment and inside `${x}` would mislead a
  // reader that counted braces without regard to comments and strings.
  auto c = config::load_config_from_script(R"(import { defineConfig } from 'vornel';

export default defineConfig({
  // output goes here
  out_dir: 'dist',
  source_maps: true, /* maps { on } */
  devServer: { port: 8080, },
  entry: ["src/main.tsx"],
  define: { TITLE: 'say "hi"', TPL: `a ${x} b` },
  html_entry: "café 日本",
});
)");
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->out_dir, "dist");
  EXPECT_TRUE(c->source_maps);
  EXPECT_EQ(c->dev_server.port, 8080);
  EXPECT_EQ(c->entry, std::vector<std::string>{"src/main.tsx"});
  EXPECT_EQ(c->define.at("TITLE"), "say \"hi\"");
  // The placeholder stays as plain text; nothing in the script is evaluated.
  EXPECT_EQ(c->define.at("TPL"), "a ${x} b");
  // Text outside ASCII must come through byte for byte as UTF-8: e6 97 a5 and e6 9c ac are the
  // last two characters.
  EXPECT_EQ(c->html_entry, "caf\u00e9 \xe6\x97\xa5\xe6\x9c\xac");
  // The literal sets no mode, so this is the default.
  EXPECT_EQ(c->mode, Mode::Development);
}

TEST(ScriptReader, Failures) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"export default 42;", "Could not find config object in vornel.config.ts/js"},
      {"", "Could not find config object in vornel.config.ts/js"},
      {"module.exports = { // it's open\n mode: 'production' }\n",
       "Failed to parse vornel.config.ts/js: EOF while parsing a value at line 1 column 0"},
      {"export default { mode: 'production', /* c */ }",
       "Failed to parse vornel.config.ts/js: trailing comma at line 1 column 26"},
      {"export default { plugins: [react()] }",
       "Failed to parse vornel.config.ts/js: expected value at line 1 column 15"},
      {"export default { mode: production }",
       "Failed to parse vornel.config.ts/js: expected value at line 1 column 11"},
  };
  for (const auto& c : cases) {
    auto r = config::load_config_from_script(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

TEST(ScriptReader, CarriageReturnsReadLikeLineFeeds) {
  auto a = config::load_config_from_script("export default {\r\n  out_dir: 'x',\r\n  profile: true\r\n}\r\n");
  auto b = config::load_config_from_script("export default {\n  out_dir: 'x',\n  profile: true\n}\n");
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(*a, *b);
}

TEST(Discovery, ProbeOrderAndFallback) {
  TempDir d;
  // No file: the no-file configuration, entry detected under the root.
  d.write("src/index.tsx", "");
  auto none = config::load_config(d.path());
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->entry, std::vector<std::string>{"src/index.tsx"});
  EXPECT_TRUE(none->source_maps);
  EXPECT_EQ(none->env_prefix, std::vector<std::string>{"VORNEL_"});
  d.write("app/entry.tsx", "");
  // Both candidates exist now, and app/entry.tsx wins over src/index.tsx.
  EXPECT_EQ(config::default_config(d.path()).entry, std::vector<std::string>{"app/entry.tsx"});

  // From here files are added from the weakest name to the strongest and none is removed, so every
  // step shows that the newcomer outranks all the names before it.
  d.write(".vornel.json", R"({"out_dir":"c"})");
  EXPECT_EQ(config::load_config(d.path())->out_dir, "c");
  d.write("vornel.config.json", R"({"out_dir":"b"})");
  EXPECT_EQ(config::load_config(d.path())->out_dir, "b");
  d.write("vornel.json", R"({"out_dir":"a"})");
  EXPECT_EQ(config::load_config(d.path())->out_dir, "a");
  d.write("vornel.config.mjs", "export default { out_dir: 'mjs' }");
  EXPECT_EQ(config::load_config(d.path())->out_dir, "mjs");
  d.write("vornel.config.js", "module.exports = { out_dir: 'js' }");
  EXPECT_EQ(config::load_config(d.path())->out_dir, "js");
  // A directory under the first name is found and fails to read.
  d.mkdir("vornel.config.ts");
  auto dir = config::load_config(d.path());
  ASSERT_FALSE(dir.has_value());
  // Error 21 is EISDIR on Linux. The search stops at the first name that exists and does not fall
  // back to vornel.config.js.
  EXPECT_EQ(dir.error().message(), "Is a directory (os error 21)");
}

TEST(Discovery, JsonErrorsAndCommandSetUp) {
  TempDir d;
  d.write("vornel.json", "{\"mode\": \"prod\"}");
  auto bad = config::load_config(d.path());
  ASSERT_FALSE(bad.has_value());
  // Column 15 is the closing quote of "prod" in `{"mode": "prod"}`.
  EXPECT_EQ(bad.error().message(), "unknown variant `prod`, expected `development` or `production` at line 1 column 15");

  d.write("other.json", R"({"root":"/elsewhere","out_dir":"o"})");
  // Naming a file explicitly bypasses discovery, so the broken vornel.json beside it does no harm.
  // The root given to the command also beats the "root" inside the file.
  auto c = config::load_command_config(d.path(), d.path() / "other.json");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->out_dir, "o");
  EXPECT_EQ(c->root, std::filesystem::canonical(d.path()));

  d.write("script.ts", "export default { out_dir: 'x' }");
  // The reader's own message stays the first cause; the file is named above it.
  auto script = config::load_command_config(d.path(), d.path() / "script.ts");
  ASSERT_FALSE(script.has_value());
  EXPECT_EQ(script.error().message(), "Failed to parse the configuration file " + (d.path() / "script.ts").string());
  ASSERT_EQ(script.error().causes().size(), 2u);
  // A file named explicitly is read as JSON whatever its extension, so the first letter of
  // `export` is already refused.
  EXPECT_EQ(script.error().causes()[0], "expected value at line 1 column 1");
  // Only the head of this cause is compared, because more text follows the line break.
  EXPECT_TRUE(script.error().causes()[1].starts_with((d.path() / "script.ts").string() + ":1:1: expected value\n"))
      << script.error().causes()[1];

  // A root that is not there is an error before anything is read.
  auto missing = config::load_command_config(d.path() / "nope", std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "The project root " + (d.path() / "nope").string() + " does not exist");
  auto file_root = config::load_command_config(d.path() / "other.json", std::nullopt);
  ASSERT_FALSE(file_root.has_value());
  EXPECT_EQ(file_root.error().message(), "The project root " + (d.path() / "other.json").string() + " is not a directory");

  auto unreadable = config::load_command_config(std::nullopt, d.path() / "absent.json");
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().message(), "Failed to read the configuration file " + (d.path() / "absent.json").string());
  EXPECT_EQ(unreadable.error().causes(), std::vector<std::string>{"No such file or directory (os error 2)"});

  // The byte ff cannot occur in UTF-8, so the failure comes before any JSON is parsed.
  d.write("bin.json", "{\"out_dir\":\"\xff\"}");
  auto binary = config::load_command_config(std::nullopt, d.path() / "bin.json");
  ASSERT_FALSE(binary.has_value());
  EXPECT_EQ(binary.error().causes(), std::vector<std::string>{"stream did not contain valid UTF-8"});

  // A discovered file is named too, as found under the root.
  auto discovered = config::load_command_config(d.path(), std::nullopt);
  // The vornel.json with mode "prod" from the top of this test is still there and is the file
  // discovered here.
  ASSERT_FALSE(discovered.has_value());
  EXPECT_EQ(discovered.error().message(), "Failed to parse the configuration file " + (d.path() / "vornel.json").string());
  EXPECT_EQ(discovered.error().causes()[0],
            "unknown variant `prod`, expected `development` or `production` at line 1 column 15");
}

TEST(AppDir, ResolveAndDetect) {
  TempDir d;
  VornelConfig c;
  c.root = d.path();
  d.write("app", "a file does not count");
  d.mkdir("src");
  // A plain file named app is passed over and src/app does not exist yet, so there is nothing to
  // resolve, whereas detect_app_dir settles for src.
  EXPECT_EQ(config::resolve_app_dir(c), std::nullopt);
  EXPECT_EQ(config::detect_app_dir(d.path()), "src");
  d.mkdir("src/app");
  EXPECT_EQ(config::resolve_app_dir(c), "src/app");
  // The file has to go first, since a directory cannot be made under a name already taken.
  std::filesystem::remove(d.path() / "app");
  d.mkdir("app");
  EXPECT_EQ(config::resolve_app_dir(c), "app");
  EXPECT_EQ(config::detect_app_dir(d.path()), "app");
  c.app_dir = "routes-that-do-not-exist";
  // An app_dir set by the user is returned without looking at the disk.
  EXPECT_EQ(config::resolve_app_dir(c), "routes-that-do-not-exist");
}

}  // namespace
