// Adopting the tool in an existing project, and the in-place package.json edit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "cli/init_command.hpp"
#include "cli/package_json.hpp"
#include "common/program.hpp"
#include "config/discovery.hpp"
#include "common/temp_dir.hpp"

namespace vornel::cli {
namespace {

namespace stdfs = std::filesystem;

struct InitRun {
  std::string out;
  bool ok = false;
  int prompts = 0;
};

InitRun init(const testing::TempDir& dir, InitOptions options = {}, std::optional<Result<bool>> answer = std::nullopt) {
  InitRun r;
  Confirm confirm;
  if (answer) {
    confirm = [&r, answer](std::string_view question, bool default_yes) {
      EXPECT_EQ(question, "Proceed with these settings?");
      EXPECT_TRUE(default_yes);
      ++r.prompts;
      return *answer;
    };
  }
  r.ok = run_init_command(options, dir.path(), [&](std::string_view t) { r.out += t; }, confirm).has_value();
  return r;
}

const std::vector<std::pair<std::string, std::string>> kScripts = {
    {"dev", "vornel dev"}, {"build", "vornel build"}, {"preview", "vornel preview"}};

TEST(PackageScripts, OnlyTheScriptValuesChange) {
  struct Case {
    std::string name, in;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {"existing scripts replaced and missing ones appended",
       "{\n  \"name\": \"x\",\n  \"scripts\": {\n    \"dev\": \"vite\",\n    \"lint\": \"eslint .\"\n  },\n  \"a\": 1.50\n}\n",
       "{\n  \"name\": \"x\",\n  \"scripts\": {\n    \"dev\": \"vornel dev\",\n    \"lint\": \"eslint .\",\n"
       "    \"build\": \"vornel build\",\n    \"preview\": \"vornel preview\"\n  },\n  \"a\": 1.50\n}\n"},
      {"no scripts member: added after the last member",
       "{\n\t\"z\": 1e3,\n\t\"exports\": {\".\": {\"import\": \"./i.js\"}}\n}",
       "{\n\t\"z\": 1e3,\n\t\"exports\": {\".\": {\"import\": \"./i.js\"}},\n\t\"scripts\": {\n\t\t\"dev\": \"vornel dev\",\n"
       "\t\t\"build\": \"vornel build\",\n\t\t\"preview\": \"vornel preview\"\n\t}\n}"},
      {"compact text stays compact", R"({"scripts":{"build":"tsc"}})",
       R"({"scripts":{"build":"vornel build","dev":"vornel dev","preview":"vornel preview"}})"},
      {"empty scripts object",
       "{\n  \"scripts\": {}\n}",
       "{\n  \"scripts\": {\n    \"dev\": \"vornel dev\",\n    \"build\": \"vornel build\",\n    \"preview\": \"vornel preview\"\n  }\n}"},
      {"escaped key and strings with braces",
       "{\"n\": \"}{\\\"\", \"scr\\u0069pts\": {\"d\\u0065v\": \"old }\"}}",
       "{\"n\": \"}{\\\"\", \"scr\\u0069pts\": {\"d\\u0065v\": \"vornel dev\", \"build\": \"vornel build\", "
       "\"preview\": \"vornel preview\"}}"},
      {"carriage returns kept", "{\r\n  \"name\": \"x\"\r\n}\r\n",
       "{\r\n  \"name\": \"x\",\r\n  \"scripts\": {\r\n    \"dev\": \"vornel dev\",\r\n    \"build\": \"vornel build\",\r\n"
       "    \"preview\": \"vornel preview\"\r\n  }\r\n}\r\n"},
      {"scripts that is not an object", R"({"scripts": "x"})", std::nullopt},
      {"top level array", R"([1])", std::nullopt},
      {"invalid JSON", R"({"a": )", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(with_scripts(c.in, kScripts), c.out) << c.name;
}

TEST(InitCommand, ExistingConfigStopsUnlessForced) {
  testing::TempDir dir;
  dir.write("vornel.json", "{}");
  dir.write("package.json", "{\"b\": 1, \"a\": 2}");
  InitRun r = init(dir, {}, Result<bool>(true));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.out,
            "\n  \x1b[33mvornel config already exists\x1b[0m\n\n  Use \x1b[36mvornel init --force\x1b[0m to overwrite\n\n");
  EXPECT_EQ(r.prompts, 0);
  EXPECT_FALSE(stdfs::exists(dir.path() / "vornel.config.ts"));
  EXPECT_EQ(slurp(dir.path() / "package.json"), "{\"b\": 1, \"a\": 2}");

  testing::TempDir forced;
  forced.write("vornel.config.js", "export default {}");
  InitRun f = init(forced, {.force = true}, Result<bool>(false));
  EXPECT_TRUE(f.ok);
  EXPECT_EQ(f.prompts, 0);  // no question with --force
  EXPECT_TRUE(stdfs::exists(forced.path() / "vornel.config.ts"));
  EXPECT_EQ(slurp(forced.path() / "vornel.config.js"), "export default {}");
}

TEST(InitCommand, DeclinedCancelledOrFailedPromptWritesNothing) {
  for (auto answer : {Result<bool>(false), Result<bool>(std::unexpected(Error("prompt cancelled"))),
                      Result<bool>(std::unexpected(Error("end of input while prompting")))}) {
    testing::TempDir dir;
    dir.write("package.json", "{\"dependencies\": {\"react\": \"18\"}}");
    InitRun r = init(dir, {}, answer);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.prompts, 1);
    EXPECT_TRUE(r.out.ends_with("\n  \x1b[33mCancelled.\x1b[0m\n\n")) << r.out;
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir.path()), stdfs::directory_iterator()), 1);
  }
}

TEST(InitCommand, ReactProjectEndToEnd) {
  testing::TempDir dir;
  const std::string package =
      "{\n  \"name\": \"shop\",\n  \"version\": \"1.0.0\",\n  \"exports\": {\n    \".\": {\n      \"types\": "
      "\"./d.ts\",\n      \"import\": \"./m.js\"\n    }\n  },\n  \"scripts\": {\n    \"dev\": \"vite\",\n    \"test\": "
      "\"vitest\"\n  },\n  \"dependencies\": {\"react\": \"^18.2.0\", \"tailwindcss\": \"4\"}\n}\n";
  dir.write("package.json", package);
  dir.write("src/main.tsx", "");
  dir.write("yarn.lock", "");
  dir.write(".gitignore", "node_modules\n.vornel/cache");
  InitRun r = init(dir, {}, Result<bool>(true));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.prompts, 1);
  EXPECT_EQ(r.out,
            "\n  \x1b[36mvornel init\x1b[0m — adding Vornel to your project\n\n"
            "  \x1b[90mDetected:\x1b[0m\n"
            "    Framework:      react\n    TypeScript:     no\n    CSS:            tailwind\n"
            "    Package mgr:    yarn\n    Build tool:     unknown\n    Entry:          src/main.tsx\n\n"
            "  \x1b[32m✓\x1b[0m Created vornel.config.ts\n"
            "  \x1b[32m✓\x1b[0m Updated package.json scripts\n"
            "  \x1b[32m✓\x1b[0m Updated .gitignore\n"
            "  \x1b[32m✓\x1b[0m Created .env\n"
            "  \x1b[32m✓\x1b[0m Created index.html\n"
            "\n  \x1b[90mNext steps:\x1b[0m\n    yarn vornel\n    yarn vornel dev\n\n");
  EXPECT_EQ(slurp(dir.path() / "vornel.config.ts"),
            "import { defineConfig } from 'vornel';\n\nexport default defineConfig({\n  entry: ['src/main.tsx'],\n"
            "  framework: 'react',\n  // Tailwind CSS: PostCSS plugin handles processing\n  devServer: {\n"
            "    port: 3000,\n    hmr: true,\n  }});\n");
  std::string want_package = package;
  want_package.replace(want_package.find("\"vite\""), 6, "\"vornel dev\"");
  want_package.replace(want_package.find("\"vitest\"") + 8, 0,
                       ",\n    \"build\": \"vornel build\",\n    \"preview\": \"vornel preview\"");
  EXPECT_EQ(slurp(dir.path() / "package.json"), want_package);
  // ".vornel/" is there inside ".vornel/cache"; the missing line break comes first.
  EXPECT_EQ(slurp(dir.path() / ".gitignore"), "node_modules\n.vornel/cache\nvornel-env.d.ts\n");
  EXPECT_EQ(slurp(dir.path() / ".env"), "# Vornel environment variables\nVORNEL_APP_NAME=My App\n");
  const std::string page = slurp(dir.path() / "index.html");
  EXPECT_NE(page.find("src=\"/src/main.tsx\""), std::string::npos) << page;
  EXPECT_NE(page.find("<title>" + dir.path().filename().string() + "</title>"), std::string::npos) << page;

  // The written configuration is one the reader accepts.
  auto config = config::load_config(dir.path());
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->entry, std::vector<std::string>{"src/main.tsx"});
  EXPECT_EQ(config->framework, Framework::React);
  EXPECT_EQ(config->dev_server.port, 3000);
}

TEST(InitCommand, FrameworkValuesAndCssLines) {
  struct Case {
    std::string deps;
    std::optional<std::string> option;
    std::string shown, written;
    std::string css_line;
  };
  const std::vector<Case> cases = {
      {R"({"react": "18"})", "vue", "vue", "vue", ""},
      {R"({"next": "14", "unocss": "1"})", std::nullopt, "next", "react",
       "  plugins: [\"@unocss/plugin-vornel\"],\n"},
      {R"({"nuxt": "3", "@pandacss/dev": "1"})", std::nullopt, "nuxt", "vue", "  // Panda CSS: uses build-time codegen\n"},
      {R"({"astro": "4"})", std::nullopt, "astro", "auto", ""},
      {R"({"@angular/core": "17", "@vanilla-extract/css": "1"})", std::nullopt, "angular", "auto",
       "  // Vanilla Extract: .css.ts files processed at build time\n"},
      {R"({})", std::nullopt, "vanilla", "auto", ""},
      {R"({"react": "18"})", "it's", "it's", "it\\'s", ""},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    dir.write("package.json", "{\"dependencies\": " + c.deps + "}");
    InitRun r = init(dir, {.framework = c.option});
    ASSERT_TRUE(r.ok);
    EXPECT_NE(r.out.find("    Framework:      " + c.shown + "\n"), std::string::npos) << r.out;
    const std::string config = slurp(dir.path() / "vornel.config.ts");
    EXPECT_NE(config.find("  framework: '" + c.written + "',\n" + c.css_line + "  devServer: {\n"), std::string::npos)
        << config;
    if (c.written == "auto") {
      EXPECT_TRUE(config::load_config(dir.path())) << config;
    }
  }
}

TEST(InitCommand, FilesLeftAloneOrCreated) {
  testing::TempDir dir;
  dir.write(".env", "KEEP=1\n");
  dir.write("index.html", "<p>mine</p>");
  dir.write(".gitignore", ".vornel/\nvornel-env.d.ts\n");
  InitRun r = init(dir);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.out.find("Updated .gitignore"), std::string::npos);
  EXPECT_EQ(r.out.find("Created .env"), std::string::npos);
  EXPECT_EQ(r.out.find("Created index.html"), std::string::npos);
  EXPECT_EQ(r.out.find("package.json"), std::string::npos);
  EXPECT_NE(r.out.find("    npm install vornel\n    npx vornel dev\n"), std::string::npos);
  EXPECT_EQ(slurp(dir.path() / ".env"), "KEEP=1\n");
  EXPECT_EQ(slurp(dir.path() / "index.html"), "<p>mine</p>");

  testing::TempDir bare;
  bare.write("package.json", "{not json");
  bare.write(".gitignore", std::string("caf\xe9\n", 5));  // not UTF-8: extended, never replaced
  ASSERT_TRUE(init(bare).ok);
  EXPECT_EQ(slurp(bare.path() / "package.json"), "{not json");
  EXPECT_EQ(slurp(bare.path() / ".gitignore"), std::string("caf\xe9\n.vornel/\nvornel-env.d.ts\n"));

  testing::TempDir none;
  ASSERT_TRUE(init(none).ok);
  EXPECT_EQ(slurp(none.path() / ".gitignore"), ".vornel/\nvornel-env.d.ts\n");
}

// A file the command edits that is there but cannot be read stops it before
// it writes anything: a second run needs no --force and finds the project as
// it was.
TEST(InitCommand, AnEditedFileThatDoesNotReadStopsBeforeAnythingIsWritten) {
  for (const char* name : {".gitignore", "package.json"}) {
    SCOPED_TRACE(name);
    testing::TempDir dir;
    dir.mkdir(name);
    InitRun r = init(dir);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out.find("Created"), std::string::npos) << r.out;
    for (const char* written : {"vornel.config.ts", ".env", "index.html"})
      EXPECT_FALSE(stdfs::exists(dir.path() / written)) << written;
    EXPECT_TRUE(stdfs::is_directory(dir.path() / name));
    stdfs::remove(dir.path() / name);
    r = init(dir);
    EXPECT_TRUE(r.ok);
    EXPECT_NE(r.out.find("Created vornel.config.ts"), std::string::npos) << r.out;
  }
}

TEST(InitCommand, PageTitleIsEscaped) {
  testing::TempDir parent;
  parent.mkdir("a<b>&c");
  const stdfs::path dir = parent.path() / "a<b>&c";
  ASSERT_TRUE(run_init_command({}, dir, [](std::string_view) {}, {}));
  EXPECT_NE(slurp(dir / "index.html").find("<title>a&lt;b&gt;&amp;c</title>"), std::string::npos);
}

}  // namespace
}  // namespace vornel::cli
