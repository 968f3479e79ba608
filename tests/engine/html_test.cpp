/*
 * Pins down what the page scanner takes from HTML text: module scripts, stylesheets, preloads,
 * title and meta values, and the imports written inside inline module scripts. Most tests feed a
 * literal page and compare whole lists, so order and absent entries matter as much as present
 * ones. Tags inside comments must be ignored while the page text and the offsets into it stay
 * those of the original. The last test fixes the generated default page character by character.
 */
#include <gtest/gtest.h>

#include "engine/html.hpp"

using namespace vornel;

namespace {

TEST(HtmlScan, ScriptsStylesheetsPreloadsTitleMeta) {
  auto scan = engine::scan_html_text(
      "<html><head><title>  My App </title>"
      "<meta name=\"description\" content=\"first\"><meta name=\"description\" content=\"second\">"
      "<meta data-name='x' content='y'>"
      "<link rel=\"stylesheet\" href=\"/a.css\"><link rel='stylesheet' href='/b.css'>"
      "<link rel=\"modulepreload\" href=\"/p.js\"><link rel=\"modulepreload\" href='/q.js'>"
      "</head><body>"
      "<script src=\"/classic.js\"></script>"
      "<script type=\"module\" src=\"/src/main.tsx\"></script>"
      "<script type='module' src='/single.js'></script>"
      "<script type=\"module\" data-x=\"a>b\" src=\"/cut.js\"></script>"
      "<SCRIPT type=\"module\" src=\"/upper.js\"></SCRIPT>"
      "</body></html>");
  // /classic.js is left out because it has no module type. /cut.js is left out because the >
  // inside its quoted data-x comes before src.
  EXPECT_EQ(scan.scripts, (std::vector<std::string>{"/src/main.tsx", "/single.js", "/upper.js"}));
  EXPECT_EQ(scan.stylesheets, (std::vector<std::string>{"/a.css", "/b.css"}));
  // /q.js, with its href in single quotes, is expected to be missing, although the stylesheet
  // /b.css in the same quotes is listed.
  EXPECT_EQ(scan.preloads, (std::vector<std::string>{"/p.js"}));
  EXPECT_EQ(scan.title, "My App");
  // With a repeated name the later tag wins.
  EXPECT_EQ(scan.meta.at("description"), "second");
  EXPECT_EQ(scan.meta.at("x"), "y") << "the name is found inside a longer attribute name";
}

TEST(HtmlScan, CommentedOutTagsAreNotScanned) {
  auto scan = engine::scan_html_text(
      "<!-- <script type=\"module\" src=\"/old.js\"></script> -->"
      "<script type=\"module\" src=\"/main.js\"></script>"
      "<!--<link rel=\"stylesheet\" href=\"/old.css\">--><link rel=\"stylesheet\" href=\"/a.css\">"
      "<!-- unclosed <script type=\"module\" src=\"/tail.js\"></script>");
  // /tail.js follows a comment that never closes, which hides everything up to the end of the
  // page.
  EXPECT_EQ(scan.scripts, (std::vector<std::string>{"/main.js"}));
  EXPECT_EQ(scan.stylesheets, (std::vector<std::string>{"/a.css"}));
  EXPECT_NE(scan.html.find("/old.js"), std::string::npos) << "the page's text is kept as written";
}

// Attributes as HTML writes them: unquoted, spaced around "=", in any case.
// A page in these forms built no module at all.
TEST(HtmlScan, AttributesInEveryHtmlForm) {
  // Near misses sit among the valid forms: data-type does not make a script a module, data-src
  // does not stand in for src, and <scripts> is a different tag. The values "Module" and
  // "Stylesheet" match in any case.
  auto scan = engine::scan_html_text(
      "<script type=module src=/src/a.js></script>"
      "<script type = \"module\" src = '/src/b.js'></script>"
      "<Script TYPE=\"Module\" SRC=\"/src/c.js\"></Script>"
      "<script data-type=\"module\" src=\"/classic.js\"></script>"
      "<script type=\"module\" data-src=\"/no.js\" src=\"/src/d.js\"></script>"
      "<scripts type=module src=/no2.js></scripts>"
      "<link rel=stylesheet href=/a.css><LINK REL=\"Stylesheet\" HREF = \"/b.css\"><link rel=icon href=/i.svg>");
  EXPECT_EQ(scan.scripts, (std::vector<std::string>{"/src/a.js", "/src/b.js", "/src/c.js", "/src/d.js"}));
  EXPECT_EQ(scan.stylesheets, (std::vector<std::string>{"/a.css", "/b.css"}));
}

TEST(HtmlScan, EmptyPage) {
  auto scan = engine::scan_html_text("<p>nothing</p>");
  EXPECT_TRUE(scan.scripts.empty());
  EXPECT_TRUE(scan.stylesheets.empty());
  EXPECT_TRUE(scan.preloads.empty());
  // A page without a title leaves the optional unset, which differs from an empty title.
  EXPECT_FALSE(scan.title);
  EXPECT_TRUE(scan.meta.empty());
}

TEST(HtmlScan, AttributeExtraction) {
  EXPECT_EQ(engine::extract_html_attribute("<a href=\"x", "href"), std::nullopt);
  // The double-quoted value never closes, so the single-quoted href after it supplies the result.
  EXPECT_EQ(engine::extract_html_attribute("<a href=\"x href='y'", "href"), "y");
  // An empty attribute is present with an empty value; only a missing or unclosed one gives
  // nullopt.
  EXPECT_EQ(engine::extract_html_attribute("<a href=''", "href"), "");
}

// An unreadable path must come back as a failed result, not as an empty scan.
TEST(HtmlScan, MissingFileIsAnError) { EXPECT_FALSE(engine::scan_html_entry("/nonexistent/index.html")); }

// The imports of inline module scripts, each with the offset of its specifier in the page;
// scripts inside comments, classic scripts and scripts with a src are not read.
TEST(InlineModuleImports, FoundOutsideCommentsWithTheirOffsets) {
  std::string many_comments;
  // Each comment is 10 characters, so 20,000 characters precede each script in the second case. An
  // offset counted in text with the comments removed would miss by that much.
  for (int i = 0; i < 2000; ++i) many_comments += "<!-- c -->";
  struct Case {
    std::string page;
    std::vector<std::string> specifiers;
  };
  const std::vector<Case> cases = {
      {"<!-- a --><!-- <script type=\"module\">import 'hidden';</script> -->"
       "<script type=\"module\">import \"./x.js\";</script><!-- b -->"
       "<script type=module src=/m.js></script><script>import 'classic';</script>"
       "<SCRIPT type='module'>import y from 'y';</SCRIPT>",
       {"./x.js", "y"}},
      {many_comments + "<script type=\"module\">import './after.js';</script>" + many_comments +
           "<script type=\"module\">import './last.js';</script>",
       {"./after.js", "./last.js"}},
      {"<script type=\"module\">import './a.js';</script><!-- unclosed <script type=\"module\">import './b.js';</script>",
       {"./a.js"}},
      {"<!-- <script type=\"module\">import './gone.js';</script>", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> found;
    for (const auto& imp : engine::inline_module_imports(c.page)) {
      found.push_back(imp.specifier);
      // The offset points just past the opening quote. In the third page the script tag takes 22
      // characters and "import '" 8 more, so ./a.js is at offset 30.
      EXPECT_EQ(c.page.substr(imp.offset, imp.specifier.size()), imp.specifier) << imp.specifier;
    }
    // The message shows only the start of the page, since one case is over 40,000 characters long.
    EXPECT_EQ(found, c.specifiers) << c.page.substr(0, 120);
  }
}

TEST(DefaultPage, ExactText) {
  // The entry is passed without a leading slash and appears as /src/main.tsx. No newline follows
  // the closing html tag.
  EXPECT_EQ(engine::render_default_index_html("src/main.tsx", "Demo"),
            "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n    <meta charset=\"UTF-8\" />\n"
            "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />\n"
            "    <title>Demo</title>\n</head>\n<body>\n    <div id=\"root\"></div>\n"
            "    <script type=\"module\" src=\"/src/main.tsx\"></script>\n</body>\n</html>");
}

}  // namespace
