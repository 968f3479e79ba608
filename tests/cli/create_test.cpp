// Scaffolding new projects: the templates, the wizard's questions and answers,
// and the refusals.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>

#include "cli/create_command.hpp"
#include "common/program.hpp"
#include "config/discovery.hpp"
#include "common/temp_dir.hpp"

namespace vornel::cli {
namespace {

namespace stdfs = std::filesystem;

struct Created {
  std::string out;
  Status status;
};

Created create(const testing::TempDir& dir, std::optional<std::string> key, std::optional<std::string> name,
               const Prompts& prompts = {}) {
  Created c;
  c.status = run_create_command(key, name, dir.path(), [&](std::string_view t) { c.out += t; }, prompts);
  return c;
}

TEST(CreateCommand, ReactTemplateWithoutName) {
  testing::TempDir dir;
  Created c = create(dir, "react", std::nullopt);
  ASSERT_TRUE(c.status);
  EXPECT_EQ(c.out,
            "\n  \x1b[32m✓\x1b[0m Created react project: my-app\n\n  \x1b[90mcd my-app && vornel dev\x1b[0m\n\n");
  const stdfs::path p = dir.path() / "my-app";
  std::vector<std::string> names;
  for (const auto& e : stdfs::recursive_directory_iterator(p)) {
    if (e.is_regular_file()) names.push_back(e.path().lexically_relative(p).string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".env", ".env.local", ".gitignore", "index.html", "package.json",
                                             "src/index.tsx", "src/utils.ts", "vornel.config.ts"}));
  EXPECT_EQ(slurp(p / "package.json"),
            "{\n  \"name\": \"my-app\",\n  \"scripts\": {\n    \"build\": \"vornel build\",\n    \"dev\": \"vornel "
            "dev\",\n    \"preview\": \"vornel preview\"\n  },\n  \"version\": \"0.1.0\"\n}");
  EXPECT_EQ(slurp(p / "src/index.tsx").size(), 343u);
  EXPECT_EQ(slurp(p / "src/utils.ts").size(), 76u);
  EXPECT_EQ(slurp(p / ".gitignore").size(), 58u);
  EXPECT_EQ(slurp(p / ".env"),
            "# Vornel environment variables\nVORNEL_APP_NAME=My App\nVORNEL_API_URL=http://localhost:8080\n");
  auto config = config::load_config(p);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->framework, Framework::React);
  EXPECT_EQ(config->entry, std::vector<std::string>{"src/index.tsx"});
}

TEST(CreateCommand, ConfigurationAndStarterByKey) {
  struct Case {
    std::string key;
    std::size_t config_size;
    std::string framework, starter_line;
  };
  const std::vector<Case> cases = {
      {"vue", 173, "vue", "  root.innerHTML = `<h1 style=\"color:#6366f1;\">shop</h1>`;\n"},
      {"svelte", 176, "svelte", "  root.innerHTML = `<h1 style=\"color:#ff3e00;\">shop</h1>`;\n"},
      {"solid", 175, "solid", "  root.innerHTML = `<h1 style=\"color:#2c4f7c;\">shop</h1>`;\n"},
      {"vanilla", 175, "react", "  root.innerHTML = `<h1>shop</h1>`;\n"},
      {"next", 190, "react", "// React template\n"},
      {"tanstack", 175, "react", "// React template\n"},
      {"React", 175, "react", "// React template\n"},  // keys are exact; others get React
  };
  for (const auto& c : cases) {
    auto files = template_files(c.key, "shop");
    ASSERT_EQ(files.size(), 8u);
    EXPECT_EQ(files[1].path, "vornel.config.ts");
    EXPECT_EQ(files[1].content.size(), c.config_size) << c.key;
    EXPECT_NE(files[1].content.find("  framework: '" + c.framework + "',\n"), std::string::npos) << c.key;
    EXPECT_EQ(files[1].content.find("plugins") != std::string::npos, c.key == "next") << c.key;
    EXPECT_EQ(files[5].path, "src/index.tsx");
    EXPECT_NE(files[5].content.find(c.starter_line), std::string::npos) << c.key << "\n" << files[5].content;
  }
}

TEST(CreateCommand, NameIsEscapedWhereItLandsInCode) {
  const std::string name = "a`${x}\\<b>&'\"";
  auto files = template_files("vanilla", name);
  EXPECT_NE(files[0].content.find("\"name\": \"a`${x}\\\\<b>&'\\\"\""), std::string::npos) << files[0].content;
  EXPECT_NE(files[4].content.find("<title>a`${x}\\&lt;b&gt;&amp;&#39;&quot;</title>"), std::string::npos)
      << files[4].content;
  EXPECT_NE(files[5].content.find("`<h1>a\\`\\${x}\\\\&lt;b&gt;&amp;&#39;&quot;</h1>`"), std::string::npos)
      << files[5].content;
}

TEST(CreateCommand, ExistingTargetFailsWithoutWriting) {
  testing::TempDir dir;
  dir.write("taken/keep.txt", "x");
  Created c = create(dir, "vue", "taken");
  ASSERT_FALSE(c.status);
  EXPECT_EQ(c.status.error().message(), "Directory 'taken' already exists");
  EXPECT_EQ(c.out, "\n  \x1b[31mError\x1b[0m Directory 'taken' already exists\n\n");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir.path() / "taken"), stdfs::directory_iterator()), 1);
  dir.write("file", "x");
  EXPECT_FALSE(create(dir, "vue", "file").status);
  EXPECT_EQ(slurp(dir.path() / "file"), "x");
}

TEST(CreateCommand, NestedNameAndDetectedTemplate) {
  testing::TempDir dir;
  dir.write("package.json", R"({"dependencies": {"svelte": "4"}})");
  Created c = create(dir, std::nullopt, "apps/web");
  ASSERT_TRUE(c.status);
  EXPECT_NE(c.out.find("Created svelte project: apps/web"), std::string::npos);
  EXPECT_NE(slurp(dir.path() / "apps/web/vornel.config.ts").find("framework: 'svelte'"), std::string::npos);

  testing::TempDir empty;
  ASSERT_TRUE(create(empty, std::nullopt, std::nullopt).status);
  EXPECT_NE(slurp(empty.path() / "my-app/src/index.tsx").find("// Vanilla template"), std::string::npos);
}

// Scripted answers for the wizard, in the order of its questions.
using Answer = std::variant<std::string, std::size_t, bool, Error>;

Prompts scripted(std::deque<Answer>& answers, std::vector<std::string>& asked) {
  auto next = [&answers]() {
    Answer a = answers.front();
    answers.pop_front();
    return a;
  };
  Prompts p;
  p.text = [&, next](std::string_view label, std::string_view def) -> Result<std::string> {
    asked.push_back(fmt::format("text {} [{}]", label, def));
    Answer a = next();
    if (auto* e = std::get_if<Error>(&a)) return std::unexpected(*e);
    return std::get<std::string>(a);
  };
  p.select = [&, next](std::string_view label, std::span<const std::string> items, std::size_t cursor) -> Result<std::size_t> {
    asked.push_back(fmt::format("select {} {} items at {} first {}", label, items.size(), cursor, items[0]));
    Answer a = next();
    if (auto* e = std::get_if<Error>(&a)) return std::unexpected(*e);
    return std::get<std::size_t>(a);
  };
  p.confirm = [&, next](std::string_view label, bool def) -> Result<bool> {
    asked.push_back(fmt::format("confirm {} {}", label, def));
    Answer a = next();
    if (auto* e = std::get_if<Error>(&a)) return std::unexpected(*e);
    return std::get<bool>(a);
  };
  return p;
}

TEST(CreateWizard, QuestionsSummaryAndFiles) {
  testing::TempDir dir;
  std::deque<Answer> answers = {std::string(""), std::size_t{4}, false, std::size_t{1}, std::size_t{2}, true};
  std::vector<std::string> asked;
  Created c = create(dir, std::nullopt, "given", scripted(answers, asked));
  ASSERT_TRUE(c.status) << c.status.error().message();
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "text Project name [given]",
                       "select Select framework 7 items at 0 first React",
                       "confirm Use TypeScript? true",
                       "select CSS framework 5 items at 0 first None (plain CSS)",
                       "select Package manager 4 items at 0 first npm",
                       "confirm Proceed? true",
                   }));
  EXPECT_EQ(c.out,
            "\n  vornel create Vornel Create Wizard\n\n"
            "\n  Summary Project will be created with:\n"
            "    Name:       given\n    Framework:  next\n    TypeScript: no\n\n"
            "\n  \x1b[32m✓\x1b[0m Created next project: given\n\n  \x1b[90mcd given && vornel dev\x1b[0m\n\n");
  EXPECT_EQ(slurp(dir.path() / "given/vornel.config.ts").size(), 190u);
}

TEST(CreateWizard, DeclinedOrFailedWritesNothing) {
  {
    testing::TempDir dir;
    std::deque<Answer> answers = {std::string("x"), std::size_t{0}, true, std::size_t{0}, std::size_t{0}, false};
    std::vector<std::string> asked;
    Prompts p = scripted(answers, asked);
    p.colour = true;
    Created c = create(dir, std::nullopt, std::nullopt, p);
    ASSERT_TRUE(c.status);
    EXPECT_TRUE(c.out.starts_with("\n  \x1b[36m\x1b[1mvornel create\x1b[0m Vornel Create Wizard\n\n")) << c.out;
    EXPECT_TRUE(c.out.ends_with("\n  \x1b[2mCancelled.\x1b[0m\n\n")) << c.out;
    EXPECT_FALSE(stdfs::exists(dir.path() / "x"));
  }
  {
    testing::TempDir dir;
    std::deque<Answer> answers = {std::string("x"), Error("prompt cancelled")};
    std::vector<std::string> asked;
    Created c = create(dir, std::nullopt, std::nullopt, scripted(answers, asked));
    ASSERT_FALSE(c.status);
    EXPECT_EQ(c.status.error().message(), "prompt cancelled");
    EXPECT_TRUE(stdfs::is_empty(dir.path()));
  }
  {
    // The existing-directory check comes after every question.
    testing::TempDir dir;
    dir.mkdir("x");
    std::deque<Answer> answers = {std::string("x"), std::size_t{0}, true, std::size_t{0}, std::size_t{0}, true};
    std::vector<std::string> asked;
    Created c = create(dir, std::nullopt, std::nullopt, scripted(answers, asked));
    EXPECT_FALSE(c.status);
    EXPECT_EQ(asked.size(), 6u);
  }
}

}  // namespace
}  // namespace vornel::cli
