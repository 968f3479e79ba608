// Project detection over small project directories.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/project_detect.hpp"
#include "common/temp_dir.hpp"

namespace vornel::cli {
namespace {

// Writes small project directories, runs detect_project() on each and compares what it reports
// with one table of expectations. package_with() builds the package.json text for a row, a Case
// pairs the files with the Want, and the loop at the end of the test does the work for every row.
// Most of the table is about precedence, that is, which answer wins when a project shows several
// signs at once.
std::string package_with(const std::string& deps, const std::string& dev_deps = "{}") {
  // Both arguments are pasted in as JSON text, so they must be whole objects: ("{}",
  // {"typescript": "5"}) gives empty dependencies and one dev dependency.
  return "{\"dependencies\": " + deps + ", \"devDependencies\": " + dev_deps + "}";
}

// Rows fill this by position and the first four fields are all strings, so two swapped values
// still compile and only show up as a failing row.
struct Want {
  std::string framework, css, package_manager, build_tool;
  bool typescript;
  // Relative to the project root. Rows without a source file expect src/index.tsx although it does
  // not exist there.
  std::string entry;
};

struct Case {
  std::string name;
  // Path under the project root, then content. Empty content is enough where presence alone
  // decides: an empty tsconfig.json still means typescript, an empty yarn.lock still means yarn.
  std::vector<std::pair<std::string, std::string>> files;
  Want want;
};

TEST(ProjectDetect, Table) {
  // Each answer has its own precedence. With react and next installed both framework and build
  // tool are next; with next and vite the framework stays next but the build tool becomes vite.
  // Dev dependencies count as well, and a package.json that does not parse gives the defaults
  // instead of an error.
  const std::vector<Case> cases = {
      {"empty directory", {}, {"vanilla", "none", "npm", "unknown", false, "src/index.tsx"}},
      {"tsconfig and vite config only",
       {{"tsconfig.json", "{}"}, {"vite.config.ts", ""}},
       {"vanilla", "none", "npm", "vite", true, "src/index.tsx"}},
      {"jsconfig alone", {{"jsconfig.json", "{}"}}, {"vanilla", "none", "npm", "unknown", true, "src/index.tsx"}},
      {"typescript dependency",
       {{"package.json", package_with("{}", R"({"typescript": "5"})")}},
       {"vanilla", "none", "npm", "unknown", true, "src/index.tsx"}},
      {"next wins over react",
       {{"package.json", package_with(R"({"react": "18", "next": "14"})")}},
       {"next", "none", "npm", "next", false, "src/index.tsx"}},
      {"vue wins over react", {{"package.json", package_with(R"({"react": "18", "vue": "3"})")}},
       {"vue", "none", "npm", "unknown", false, "src/index.tsx"}},
      {"tanstack router wins over react",
       {{"package.json", package_with(R"({"react": "18"})", R"({"@tanstack/react-router": "1"})")}},
       {"tanstack", "none", "npm", "unknown", false, "src/index.tsx"}},
      {"nuxt wins over vue", {{"package.json", package_with(R"({"vue": "3", "nuxt": "3"})")}, {"src/app.vue", ""}},
       {"nuxt", "none", "npm", "nuxt", false, "src/app.vue"}},
      {"tailwind before sass", {{"package.json", package_with(R"({"sass": "1", "tailwindcss": "4"})")}},
       {"vanilla", "tailwind", "npm", "unknown", false, "src/index.tsx"}},
      {"bun lock before yarn lock", {{"bun.lockb", ""}, {"yarn.lock", ""}},
       {"vanilla", "none", "bun", "unknown", false, "src/index.tsx"}},
      {"pnpm lock", {{"pnpm-lock.yaml", ""}, {"yarn.lock", ""}},
       {"vanilla", "none", "pnpm", "unknown", false, "src/index.tsx"}},
      {"vite build tool with next framework",
       {{"package.json", package_with(R"({"next": "14"})", R"({"vite": "5"})")}},
       {"next", "none", "npm", "vite", false, "src/index.tsx"}},
      {"next entry candidates", {{"package.json", package_with(R"({"next": "14"})")}, {"src/app/root.tsx", ""}, {"src/index.tsx", ""}},
       {"next", "none", "npm", "next", false, "src/app/root.tsx"}},
      {"qwik takes the general candidates",
       {{"package.json", package_with(R"({"@builder.io/qwik": "1"})")}, {"src/main.ts", ""}, {"src/app.tsx", ""}},
       {"qwik", "none", "npm", "unknown", false, "src/main.ts"}},
      {"angular", {{"package.json", package_with(R"({"@angular/core": "17"})", R"({"@angular/cli": "17"})")}},
       {"angular", "none", "npm", "angular", false, "src/index.tsx"}},
      {"dependency written as an object", {{"package.json", package_with(R"({"react": {"workspace": true}})")}},
       {"vanilla", "none", "npm", "unknown", false, "src/index.tsx"}},
      {"react scripts", {{"package.json", package_with(R"({"react": "18", "react-scripts": "5"})")}, {"src/index.js", ""}},
       {"react", "none", "npm", "create-react-app", false, "src/index.js"}},
      {"overrides file", {{"config-overrides.js", ""}}, {"vanilla", "none", "npm", "create-react-app", false, "src/index.tsx"}},
      {"webpack", {{"package.json", package_with("{}", R"({"webpack-cli": "5", "@unocss/core": "1"})")}},
       {"vanilla", "unocss", "npm", "webpack", false, "src/index.tsx"}},
      {"top level array still probes files",
       {{"package.json", R"(["react"])"}, {"yarn.lock", ""}, {"tsconfig.json", ""}, {"vite.config.js", ""}, {"src/main.js", ""}},
       {"vanilla", "none", "yarn", "vite", true, "src/main.js"}},
      {"invalid package.json", {{"package.json", "{\"dependencies\": {\"react\": \"18\""}},
       {"vanilla", "none", "npm", "unknown", false, "src/index.tsx"}},
  };
  for (const auto& c : cases) {
    // A fresh directory for each row, so a lock file or config from one row cannot decide the
    // next.
    testing::TempDir dir;
    for (const auto& [path, text] : c.files) dir.write(path, text);
    ProjectInfo info = detect_project(dir.path());
    // Enums are compared by their printed names, and EXPECT lets a row report all its wrong fields
    // at once; c.name tells which row it was.
    EXPECT_EQ(framework_name(info.framework), c.want.framework) << c.name;
    EXPECT_EQ(css_tool_name(info.css), c.want.css) << c.name;
    EXPECT_EQ(package_manager_name(info.package_manager), c.want.package_manager) << c.name;
    EXPECT_EQ(build_tool_name(info.build_tool), c.want.build_tool) << c.name;
    EXPECT_EQ(info.typescript, c.want.typescript) << c.name;
    EXPECT_EQ(info.entry, c.want.entry) << c.name;
  }
}

}  // namespace
}  // namespace vornel::cli
