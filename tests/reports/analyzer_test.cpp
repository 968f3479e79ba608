// The bundle analyzer: the report of a real module build, the cycle search
// and what the two pages carry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <fstream>

#include "reports/analyzer.hpp"

namespace vornel::reports {
namespace {

namespace stdfs = std::filesystem;

// Checks the analyzer on two kinds of input: small projects built by the real engine in a
// temporary directory, and module lists put together by hand with mod(). A built engine goes
// through analyze_bundle() to a report, whose modules feed the cycle search and whose whole feeds
// the two HTML pages. A report made by hand goes through summarize_report() first, which fills in
// the totals, groups and rankings. mod() uses one list both as the specifiers written in the
// source and as the resolved links, and the cycle search follows the links.
ModuleInfo mod(std::string path, std::vector<std::string> links = {}, std::uint64_t size = 0) {
  ModuleInfo m;
  m.path = std::move(path);
  m.imports = links;
  // The copy into imports has to come first, because the move leaves the parameter without a
  // defined content.
  m.links = std::move(links);
  m.size = size;
  return m;
}

using Cycles = std::vector<std::vector<std::string>>;

TEST(Analyzer, ReportOfABuildResolvesImportsAsTheEngineDoes) {
  stdfs::path dir = stdfs::temp_directory_path() / ("vornel-analyzer-" + std::to_string(::getpid()));
  stdfs::remove_all(dir);
  stdfs::create_directories(dir / "src/lib");
  // canonical() needs an existing path, so it follows the creation of the directories. It resolves
  // symbolic links in the temporary path before the path becomes the project root.
  dir = stdfs::canonical(dir);
  // The project is a small graph: main.ts imports a.ts and style.css, a.ts imports b.ts, and b.ts
  // imports a.ts again, which closes one cycle.
  std::ofstream(dir / "src/main.ts") << "import { a } from './a';\nimport './style.css';\nconsole.log(a());\n";
  std::ofstream(dir / "src/a.ts") << "import { b } from './lib/b';\nexport const a = () => b();\n";
  std::ofstream(dir / "src/lib/b.ts") << "import { a } from '../a';\nexport const b = () => typeof a;\n";
  std::ofstream(dir / "src/style.css") << ".x { color: red }\n";
  VornelConfig config;
  config.root = dir;
  config.entry = {"src/main.ts"};
  config.cache.enabled = false;
  auto engine = engine::engine_new(std::make_shared<const VornelConfig>(config));
  auto built = engine::build_modules(engine);
  ASSERT_TRUE(built) << built.error().chain();

  AnalysisReport report = analyze_bundle(engine);
  // Stops the test on a wrong count, since the next line indexes the list.
  ASSERT_EQ(report.total_modules, 4u);
  const ModuleInfo& main = report.modules[0];
  EXPECT_EQ(main.path, "src/main.ts");
  EXPECT_TRUE(main.is_entry);
  EXPECT_EQ(main.module_type, "ts");
  // imports keeps the specifiers as written, while links holds the resolved paths relative to the
  // project root, with their extensions.
  EXPECT_EQ(main.imports, (std::vector<std::string>{"./a", "./style.css"}));
  EXPECT_EQ(main.links, (std::vector<std::string>{"src/a.ts", "src/style.css"}));
  for (const auto& m : report.modules) {
    if (m.path == "src/style.css") {
      EXPECT_TRUE(m.is_css);
    }
    if (m.path != "src/main.ts") {
      EXPECT_FALSE(m.is_entry) << m.path;
    }
    EXPECT_GT(m.size, 0u) << m.path;
  }
  // The cycle is listed from a.ts, the member that main.ts leads to, and its first module is not
  // repeated at the end.
  EXPECT_EQ(find_circular_dependencies(report.modules), (Cycles{{"src/a.ts", "src/lib/b.ts"}}));
  const std::string graph = render_dependency_graph_html(report);
  // The four edges are main to a, main to style.css, a to b and b to a.
  EXPECT_NE(graph.find("4 modules, 4 edges, 1 circular dep(s)"), std::string::npos);
  EXPECT_NE(graph.find("{\"source\":\"src/lib/b.ts\",\"target\":\"src/a.ts\"}"), std::string::npos);
  EXPECT_NE(graph.find("  - src/a.ts → src/lib/b.ts"), std::string::npos);
  stdfs::remove_all(dir);
}

// A module a warm build takes from the cache is reported with the size of its
// emitted code, as in the cold build, never as empty.
TEST(Analyzer, CachedModulesKeepTheirEmittedSizes) {
  stdfs::path dir = stdfs::temp_directory_path() / ("vornel-analyzer-cached-" + std::to_string(::getpid()));
  stdfs::remove_all(dir);
  stdfs::create_directories(dir / "src");
  dir = stdfs::canonical(dir);
  std::string data;
  // Multiplication and remainder run from left to right: i = 1 gives 7919 and i = 2 gives 15838 %
  // 10007 = 5831. Most values have four digits and there are 299 commas, so the module is well
  // above the 1000 bytes expected below.
  for (int i = 0; i < 300; ++i) data += (i ? "," : "") + std::to_string(i * 7919 % 10007);
  std::ofstream(dir / "src/main.js") << "import { data } from './data.js';\nconsole.log(data.length);\n";
  std::ofstream(dir / "src/data.js") << "export const data = [" << data << "];\n";
  // Files older than the trust margin are taken from the cache unread.
  const auto old = stdfs::file_time_type::clock::now() - std::chrono::hours(1);
  for (auto f : {"src/main.js", "src/data.js"}) stdfs::last_write_time(dir / f, old);
  VornelConfig config;
  config.root = dir;
  config.entry = {"src/main.js"};
  // The cache lies inside the project directory, so it starts empty and is removed with it.
  config.cache.dir = dir / "cache";
  // Each call makes a new engine, so the second build can share only what the first left on disk.
  auto sizes = [&] {
    auto engine = engine::engine_new(std::make_shared<const VornelConfig>(config));
    auto built = engine::build_modules(engine);
    EXPECT_TRUE(built) << built.error().chain();
    std::map<std::string, std::uint64_t> out;
    for (const auto& m : analyze_bundle(engine).modules) out[m.path] = m.size;
    return out;
  };
  // The first call fills the cache and the second runs against it, so the order of these two calls
  // makes one build cold and the other warm.
  const auto cold = sizes();
  ASSERT_EQ(cold.size(), 2u);
  EXPECT_GT(cold.at("src/data.js"), 1000u);
  EXPECT_EQ(sizes(), cold);
  stdfs::remove_all(dir);
}

// A cycle is expected as the list of its modules from where the search entered it. A self import
// is a cycle of one, and two loops that share module a are reported separately, not merged.
TEST(Analyzer, CycleSearch) {
  struct Case {
    const char* what;
    std::vector<ModuleInfo> modules;
    Cycles expected;
  } cases[] = {
      {"mutual imports, searched from a", {mod("a", {"b"}), mod("b", {"a"})}, {{"a", "b"}}},
      {"self import", {mod("a", {"a"})}, {{"a"}}},
      {"no cycle", {mod("a", {"b", "c"}), mod("b", {"c"}), mod("c")}, {}},
      {"two loops through one module", {mod("a", {"b", "c"}), mod("b", {"a"}), mod("c", {"a"})}, {{"a", "b"}, {"a", "c"}}},
      {"unlinked imports link nothing", {mod("a"), mod("b")}, {}},
  };
  // A raw specifier is never matched against a path: only resolved links count.
  cases[4].modules[0].imports = {"./b"};
  // Index 4 is the row "unlinked imports link nothing", so a row inserted above it means changing
  // both assignments. If the specifiers were followed, a and b would form a cycle.
  cases[4].modules[1].imports = {"./a"};
  for (const auto& c : cases) EXPECT_EQ(find_circular_dependencies(c.modules), c.expected) << c.what;
}

// The modules form one ring: the remainder makes the last one, m49999, link to m0. A search that
// called itself once per module would need 50000 nested calls here.
TEST(Analyzer, CycleSearchWalksVeryLongChains) {
  constexpr int kLength = 50000;
  std::vector<ModuleInfo> modules;
  for (int i = 0; i < kLength; ++i) modules.push_back(mod("m" + std::to_string(i), {"m" + std::to_string((i + 1) % kLength)}));
  auto cycles = find_circular_dependencies(modules);
  ASSERT_EQ(cycles.size(), 1u);
  EXPECT_EQ(cycles[0].size(), static_cast<std::size_t>(kLength));
  EXPECT_EQ(cycles[0].front(), "m0");
  EXPECT_EQ(cycles[0].back(), "m49999");
}

TEST(Analyzer, GroupsAndLargestModules) {
  AnalysisReport report;
  // By first directory the sizes are b 35, no directory 30, many 25 and a 10, which gives four
  // groups with b in front and a total of 100. The two index.js files count as duplicates with 10
  // + 30 = 40 bytes.
  report.modules = {mod("a/index.js", {}, 10), mod("b/index.js", {}, 30), mod("main.ts", {}, 30), mod("b/c.js", {}, 5)};
  // The 25 extra files bring the list to 29 modules, past the 20 that the ranking keeps. Their
  // names differ, so they add no duplicates.
  for (int i = 0; i < 25; ++i) report.modules.push_back(mod("many/f" + std::to_string(i) + ".js", {}, 1));
  summarize_report(report);
  EXPECT_EQ(report.total_modules, 29u);
  EXPECT_EQ(report.total_size, 100u);
  ASSERT_EQ(report.duplicates.size(), 1u);
  EXPECT_EQ(report.duplicates[0].name, "index.js");
  EXPECT_EQ(report.duplicates[0].total_size, 40u);
  ASSERT_EQ(report.largest_modules.size(), 20u);
  EXPECT_EQ(report.largest_modules[0].path, "b/index.js");  // equal sizes keep their order
  EXPECT_EQ(report.largest_modules[1].path, "main.ts");
  ASSERT_EQ(report.chunks.size(), 4u);
  EXPECT_EQ(report.chunks[0].name, "b");
  EXPECT_EQ(report.chunks[0].module_count, 2u);
  // main.ts has no directory, so its group has an empty name.
  EXPECT_EQ(report.chunks[1].name, "");
}

TEST(Analyzer, PagesEscapeModulePaths) {
  AnalysisReport report;
  // The first path holds a closing script tag and quotes, the second a backslash: characters with
  // a meaning in HTML or in a JSON string.
  report.modules = {mod("src/</script><b>\"x\".js", {"src/a\\b.js"}, 3000), mod("src/a\\b.js", {}, 100)};
  summarize_report(report);
  const std::string sizes = render_analysis_html(report);
  EXPECT_EQ(sizes.find("<b>"), std::string::npos);
  EXPECT_NE(sizes.find("src/&lt;/script&gt;&lt;b&gt;&quot;x&quot;.js"), std::string::npos);
  const std::string graph = render_dependency_graph_html(report);
  // An HTML parser ends a script block at the first closing tag, even inside a string, so the
  // graph data writes the character < as a Unicode escape.
  EXPECT_EQ(graph.find("</script><b>"), std::string::npos);
  // The label is what follows the last slash. Here that slash belongs to the closing script tag,
  // so the label begins with "script".
  EXPECT_NE(graph.find("\"id\":\"src/\\u003c/script>\\u003cb>\\\"x\\\".js\",\"label\":\"script>\\u003cb>\\\"x\\\".js\""),
            std::string::npos);
  EXPECT_NE(graph.find("\"target\":\"src/a\\\\b.js\""), std::string::npos);
  EXPECT_NE(graph.find("\"size\":5,"), std::string::npos);
}

}  // namespace
}  // namespace vornel::reports
