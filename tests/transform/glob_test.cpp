/*
 * Runs the glob expansion against a real directory tree. expand_glob_files lists the files for a
 * pattern split into segments, glob_match decides on a single name, and expand_glob_imports
 * rewrites import.meta.glob calls in source text into object literals. GlobTree builds the same
 * files on disk before each of its tests and removes them afterwards, so a test may add files or
 * links of its own. The matcher and find_balanced_object are also tested on plain strings.
 */
#include "transform/glob.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "transform/js_text.hpp"

namespace vornel::transform {
namespace {

namespace fs = std::filesystem;

class GlobTree : public ::testing::Test {
 protected:
  // The process id and test name keep parallel runs apart, and the first remove_all clears what an
  // aborted run with the same name left behind. The files in node_modules, target and dot
  // directories are there to show that "**" does not enter them.
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("vornel-glob-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    for (auto f : {"src/main.ts", "src/pages/a.tsx", "src/pages/b.ts", "src/pages/sub/c.tsx",
                   "src/pages/node_modules/x.tsx", "src/pages/target/t.tsx", "src/pages/.cache/h.tsx",
                   "src/node_modules/index.js", "src/lib/index.js", "src/docs/a.md", "src/b.md",
                   "src/.hidden/h.md", "src/pages/.ts", "elsewhere/e.js"})
      write(f, std::string("text of ") + f);
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  std::vector<std::string> match(const std::string& base, std::vector<std::string> comps) {
    std::vector<GlobFile> files;
    expand_glob_files(root_ / base, comps, root_, files);
    std::vector<std::string> names;
    for (auto& f : files) names.push_back(f.relative_path);
    std::sort(names.begin(), names.end());
    return names;
  }
  // Patterns starting with ./ are resolved from the directory of module, by default src, and those
  // starting with / from root_.
  std::string expand(const std::string& text, const std::string& module = "src/main.ts") {
    return expand_glob_imports(text, (root_ / module).string(), root_);
  }
  fs::path root_;
};

using Names = std::vector<std::string>;

TEST_F(GlobTree, ExpandFiles) {
  EXPECT_EQ(match("src/pages", {"*.tsx"}), Names({"src/pages/a.tsx"}));
  // "**" also stands for no directory at all, which is why a.tsx directly in src/pages is found.
  EXPECT_EQ(match("src/pages", {"**", "*.tsx"}), Names({"src/pages/a.tsx", "src/pages/sub/c.tsx"}));
  // An ordinary segment enters node_modules; "**" does not.
  EXPECT_EQ(match("src", {"*", "index.js"}), Names({"src/lib/index.js", "src/node_modules/index.js"}));
  EXPECT_EQ(match("src", {"**", "index.js"}), Names({"src/lib/index.js"}));
  // "**" covers directories only, so without a segment after it no file is listed. A last segment
  // that names a directory lists nothing either.
  EXPECT_EQ(match("src", {"**"}), Names());
  EXPECT_EQ(match("src", {"pages"}), Names());
  // The star may match nothing, so a file named just .ts counts.
  EXPECT_EQ(match("src/pages", {"*.ts"}), Names({"src/pages/.ts", "src/pages/b.ts"}));
  EXPECT_EQ(match("src/pages", {"*.TS"}), Names());
  EXPECT_EQ(match("src/pages", {}), Names());
  EXPECT_EQ(match("nope", {"*"}), Names());
  // Files reached above the root are not listed.
  std::vector<GlobFile> files;
  expand_glob_files(root_ / "elsewhere", {"*.js"}, root_ / "src", files);
  EXPECT_TRUE(files.empty());
}

TEST_F(GlobTree, LinkCyclesEnd) {
  // Both links lead back to src, the second because ".." is read from the link's own directory
  // src/docs. Each file must appear once under its plain path, not again as src/docs/up/b.md, and
  // the walk must end.
  fs::create_directory_symlink(root_ / "src", root_ / "src/pages/sub/loop");
  fs::create_directory_symlink("..", root_ / "src/docs/up");
  auto names = match("src", {"**", "*.md"});
  EXPECT_EQ(names, Names({"src/b.md", "src/docs/a.md"}));
}

TEST(GlobMatch, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*", "", true},         {"*", "abc", true},        {"*.ts", ".ts", true},   {"a*b*c", "abc", true},
      {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false}, {"?", "a", true},        {"?", "é", false},
      {"??", "é", true},       {"{a,b}.js", "a.js", false}, {"{a,b}.js", "{a,b}.js", true},
      {"[ab].js", "[ab].js", true}, {"a**", "abc", true},  {"abc", "abcd", false}, {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

TEST_F(GlobTree, LazyCall) {
  EXPECT_EQ(expand("const p = import.meta.glob('./pages/*.tsx');"),
            "const p = { \"src/pages/a.tsx\": () => import('src/pages/a.tsx') };");
  EXPECT_EQ(expand("import.meta.glob(\"./pages/**/*.tsx\")"),
            "{ \"src/pages/a.tsx\": () => import('src/pages/a.tsx'), "
            "\"src/pages/sub/c.tsx\": () => import('src/pages/sub/c.tsx') }");
  // A file that two patterns find is listed once; a negated pattern takes out what it finds.
  EXPECT_EQ(expand("import.meta.glob(['./pages/*.tsx', './pages/**/*.tsx'])"),
            "{ \"src/pages/a.tsx\": () => import('src/pages/a.tsx'), "
            "\"src/pages/sub/c.tsx\": () => import('src/pages/sub/c.tsx') }");
  EXPECT_EQ(expand("import.meta.glob(['./pages/**/*.tsx', './pages/*.tsx', '!./pages/sub/*.tsx'])"),
            "{ \"src/pages/a.tsx\": () => import('src/pages/a.tsx') }");
  // The export a call names is what its entries resolve to; without one, or with '*', the module.
  for (const auto& [options, tail] : std::vector<std::pair<std::string, std::string>>{
           {"{ import: 'default' }", ".then((m) => m.default)"},
           {"{ query: '?url', import: \"default\" }", ".then((m) => m.default)"},
           {"{\n  import: 'named'\n}", ".then((m) => m.named)"},
           {"{ import: '*' }", ""},
           {"{ eager: false }", ""}})
    EXPECT_EQ(expand("import.meta.glob('./pages/*.tsx', " + options + ")"),
              "{ \"src/pages/a.tsx\": () => import('src/pages/a.tsx')" + tail + " }")
        << options;
}

TEST_F(GlobTree, EagerCallsHoistImports) {
  // The counter runs through all calls of the text, so src/lib/index.js is imported twice, as 2
  // and 3. An eager entry without an import option takes .default, whereas a lazy one gives the
  // whole module; '*' selects the namespace and a name selects that export.
  EXPECT_EQ(expand("a = import.meta.glob('./pages/**/*.tsx', { eager: true });\n"
                   "b = import.meta.glob('/src/lib/*.js', { eager: true, import: '*' });\n"
                   "c = import.meta.glob('/src/lib/*.js', {\n  eager: true,\n  import: \"named\"\n});\n"),
            "import * as __vornel_glob_0 from 'src/pages/a.tsx';\n"
            "import * as __vornel_glob_1 from 'src/pages/sub/c.tsx';\n"
            "import * as __vornel_glob_2 from 'src/lib/index.js';\n"
            "import * as __vornel_glob_3 from 'src/lib/index.js';\n"
            "\n"
            "a = { \"src/pages/a.tsx\": __vornel_glob_0.default, \"src/pages/sub/c.tsx\": __vornel_glob_1.default };\n"
            "b = { \"src/lib/index.js\": __vornel_glob_2 };\n"
            "c = { \"src/lib/index.js\": __vornel_glob_3.named };\n");
}

TEST_F(GlobTree, RawCallsGiveTheText) {
  // Quotes, a newline and a backslash, so that each of these escapes shows in the output.
  write("src/docs/q.md", "say \"hi\"\n\\end");
  EXPECT_EQ(expand("x = import.meta.glob('/src/docs/*.md', { query: '?raw' })"),
            "x = { \"src/docs/a.md\": () => Promise.resolve(\"text of src/docs/a.md\"), "
            "\"src/docs/q.md\": () => Promise.resolve(\"say \\\"hi\\\"\\n\\\\end\") }");
  // The trailing star is needed: a pattern with no wildcard gives {}, even when the file exists.
  EXPECT_EQ(expand("x = import.meta.glob('./docs/q.md*', { eager: true, query: '?raw' })"),
            "const __vornel_glob_0 = \"say \\\"hi\\\"\\n\\\\end\";\n\n"
            "x = { \"src/docs/q.md\": __vornel_glob_0 }");
  // "**" below src includes src itself and skips dot directories.
  EXPECT_EQ(expand("import.meta.glob('/src/**/*.md', { query: '?raw' })").find("hidden"), std::string::npos);
  EXPECT_NE(expand("import.meta.glob('/src/**/*.md', { query: '?raw' })").find("\"src/b.md\""), std::string::npos);
}

TEST_F(GlobTree, CallsThatMatchNothing) {
  // In order: no wildcard, a directory that does not exist, an argument that is not a literal, no
  // argument, and an unclosed quote. Each call still becomes an empty object, so the code around
  // it stays whole.
  EXPECT_EQ(expand("[import.meta.glob('./pages/a.tsx'), import.meta.glob('./none/*.js'), import.meta.glob(pattern), "
                   "import.meta.glob(), import.meta.glob('./x)]"),
            "[{}, {}, {}, {}, {}]");
  // Options: eager needs both "eager:" and "true"; nested parentheses are fine.
  EXPECT_EQ(expand("import.meta.glob('./pages/*.tsx', { eager: false, f: g(1) })"),
            "{ \"src/pages/a.tsx\": () => import('src/pages/a.tsx') }");
  EXPECT_EQ(expand("import.meta.glob('./pages/*.tsx', { eager: false, as: 'trueColor' })").substr(0, 12),
            "import * as ");
  // A call left open stays, with every call after it.
  EXPECT_EQ(expand("import.meta.glob('./pages/*.tsx'); import.meta.glob('./pages/*.tsx'"),
            "{ \"src/pages/a.tsx\": () => import('src/pages/a.tsx') }; import.meta.glob('./pages/*.tsx'");
}

TEST_F(GlobTree, QuotesInFileNamesStayInsideTheLiterals) {
  write("src/pages/it's.tsx", "x");
  auto out = expand("import.meta.glob('./pages/i*.tsx')");
  // The key is in double quotes and keeps the apostrophe; the import path is in single quotes and
  // has to escape it.
  EXPECT_EQ(out, "{ \"src/pages/it's.tsx\": () => import('src/pages/it\\'s.tsx') }");
}

TEST(FindBalancedObject, Cases) {
  // The brace at index 8 is inside a string and is not counted, so the object ends at 10.
  auto span = find_balanced_object("   {a: '}'}", 0);
  ASSERT_TRUE(span);
  EXPECT_EQ(span->open, 3u);
  EXPECT_EQ(span->close, 10u);
  // No span is returned when other text comes first, a vertical tab included, or when the object
  // or a string in it is left open.
  EXPECT_FALSE(find_balanced_object("x {}", 0));
  EXPECT_FALSE(find_balanced_object("{ a", 0));
  EXPECT_FALSE(find_balanced_object("  {", 0));
  EXPECT_FALSE(find_balanced_object("\v{}", 0));
  EXPECT_FALSE(find_balanced_object("{ 'abc }", 0));
  span = find_balanced_object("{ `}` }", 0);
  ASSERT_TRUE(span);
  EXPECT_EQ(span->close, 3u);
  // The escaped quote at index 4 does not end the string, so the brace at 5 is skipped.
  span = find_balanced_object("{ \"\\\"}\" }", 0);
  ASSERT_TRUE(span);
  EXPECT_EQ(span->close, 8u);
}

}  // namespace
}  // namespace vornel::transform

namespace vornel::transform {
namespace {

// The long run of a's gives a backtracking matcher a huge number of ways to place the stars before
// it finds that no b follows. No time is checked; such a matcher would in practice not finish.
TEST(GlobMatch, ManyStarsStayLinear) {
  std::string name(4000, 'a');
  EXPECT_FALSE(glob_match("*a*a*a*a*a*a*a*a*a*a*a*a*b", name));
  EXPECT_TRUE(glob_match("*a*a*a*a*a*a*a*a*a*a*a*a*", name));
}

}  // namespace
}  // namespace vornel::transform
