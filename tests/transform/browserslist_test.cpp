/*
 * Checks how browserslist queries become browser targets and how those targets shape the CSS that
 * is written out. The query and file tests reduce a target set to one line of text with describe,
 * so a whole result is compared in a single EXPECT_EQ. Tests that need files on disk build a
 * throwaway project directory with Root and pass its path to the code under test. kDefault is the
 * result expected whenever no query yields a target.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "transform/browserslist.hpp"

namespace vornel::transform {
namespace {

namespace fs = std::filesystem;

struct Root {
  Root() {
    // The process id keeps parallel test runs apart and the counter keeps apart the directories
    // made within one run.
    static int n = 0;
    path = fs::temp_directory_path() / ("vornel-bl-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::create_directories(path);
  }
  ~Root() {
    // With an error_code, a failed removal is ignored instead of throwing out of a destructor,
    // which would end the test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before the caller reads it.
  void write(const char* name, const std::string& text) const { std::ofstream(path / name) << text; }
  fs::path path;
};

// "chrome 100 firefox 100 ..." for the set browsers, in a fixed order.
std::string describe(const css::BrowserTargets& t) {
  std::string out;
  auto add = [&](const char* name, const std::optional<css::BrowserVersion>& v) {
    // An unset browser leaves no trace, and only the major number is printed, so a wrong minor
    // version would not fail these tests.
    if (!v) return;
    if (!out.empty()) out += ' ';
    out += std::string(name) + " " + std::to_string(v->major);
  };
  add("android", t.android);
  add("chrome", t.chrome);
  add("edge", t.edge);
  add("firefox", t.firefox);
  add("ie", t.ie);
  add("ios_saf", t.ios_saf);
  add("opera", t.opera);
  add("safari", t.safari);
  add("samsung", t.samsung);
  return out;
}

const char* kDefault = "android 100 chrome 100 edge 100 firefox 100 safari 15";

TEST(Browserslist, QueryRules) {
  struct Case {
    std::vector<std::string> lines;
    const char* want;
  };
  // A repeated browser takes the later line (80, then 85, gives 85), yet "safari 12" holds against
  // the 14 that "> 1%" would bring, while chrome and firefox still get their 90.
  const Case cases[] = {
      {{}, kDefault},
      {{"chrome 80", "chrome 85"}, "chrome 85"},
      {{"Chrome >= 70"}, "chrome 70"},
      {{"last 2 versions"}, "chrome 100 edge 100 firefox 100 safari 15"},
      {{"> 0.5%"}, "chrome 90 firefox 90 safari 14"},
      {{"safari 12", "> 1%"}, "chrome 90 firefox 90 safari 12"},
      {{"opera 90"}, kDefault},
      {{"defaults", "not dead", "ie 11", "ios_saf 12"}, kDefault},
      {{"chrome 90.1"}, kDefault},
      {{"firefox 60", "samsung 14"}, "firefox 60 samsung 14"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(targets_from_queries(c.lines)), c.want) << ::testing::PrintToString(c.lines);
}

TEST(Browserslist, LinesOfTheFile) {
  // Covers a CRLF ending, blanks around a query, lines of white space only and a last line without
  // a newline.
  EXPECT_EQ(browserslist_lines("# c\r\n  chrome 80  \n\n\t\nfirefox 90"), (std::vector<std::string>{"chrome 80", "firefox 90"}));
}

// Each block has its own Root, so files written for one case are gone before the next begins.
TEST(Browserslist, WhereTheListComesFrom) {
  {
    Root r;  // nothing at all
    EXPECT_EQ(describe(read_browser_targets(r.path.string())), kDefault);
  }
  {
    Root r;  // comments only: package.json is consulted
    r.write(".browserslistrc", "# nothing\n\n");
    // The number 3 is skipped without ending the list: "firefox 70" after it still counts.
    r.write("package.json", R"({"browserslist": ["chrome 80", 3, "firefox 70"]})");
    EXPECT_EQ(describe(read_browser_targets(r.path.string())), "chrome 80 firefox 70");
  }
  {
    Root r;  // one text with commas is one query line, judged by its beginning
    r.write("package.json", R"({"browserslist": "safari 13, chrome 60"})");
    EXPECT_EQ(describe(read_browser_targets(r.path.string())), "safari 13");
  }
  {
    Root r;  // sections per environment give no lines
    r.write("package.json", R"({"browserslist": {"production": ["chrome 60"]}})");
    EXPECT_EQ(describe(read_browser_targets(r.path.string())), kDefault);
  }
  {
    // One query in .browserslistrc is enough to win; the lists are not merged, so chrome 60 must
    // not appear.
    Root r;
    r.write(".browserslistrc", "safari 12\n");
    r.write("package.json", R"({"browserslist": ["chrome 60"]})");
    EXPECT_EQ(describe(read_browser_targets(r.path.string())), "safari 12");
  }
}

TEST(Browserslist, ApplyAndReprint) {
  Root r;  // default targets: nesting lowered, prefixes added, pretty output
  EXPECT_EQ(apply_browserslist_targets(".a{user-select:none;&:hover{color:red}}", r.path.string()),
            ".a {\n  -webkit-user-select: none;\n  user-select: none;\n}\n\n.a:hover {\n  color: red;\n}\n");
  // Reprinting takes no targets, so the nested rule stays nested and only the layout changes.
  EXPECT_EQ(reprint_css(".a{&:hover{color:red}}"), ".a {\n  &:hover {\n    color: red;\n  }\n}\n");
  // A stylesheet that does not parse comes back unchanged.
  EXPECT_EQ(apply_browserslist_targets("a{}}", r.path.string()), "a{}}");
  EXPECT_EQ(reprint_css("a{}}"), "a{}}");
}

}  // namespace
}  // namespace vornel::transform
