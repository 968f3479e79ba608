#include "transform/rtl.hpp"

#include <gtest/gtest.h>

namespace {

using vornel::transform::generate_rtl_companion;
using vornel::transform::generate_rtl_css;

constexpr std::string_view kHead = "/* Auto-generated RTL CSS */\n[dir=\"rtl\"] {\n";

std::string rule(std::string_view selector, std::string_view body) {
  return "  " + std::string(selector) + " {\n" + std::string(body) + "\n  }\n";
}

TEST(RtlCss, OnlyTheExactAutoModeGivesACompanion) {
  for (std::string_view mode : {"off", "manual", "Auto", "", "auto "}) {
    EXPECT_FALSE(generate_rtl_css(".a {\n  margin-left: 1px;\n}\n", mode)) << mode;
  }
  EXPECT_EQ(generate_rtl_css("", "auto"), std::string(kHead) + "}\n");
}

TEST(RtlCss, RewritesSidesToLogicalForms) {
  struct Case {
    std::string_view source;
    std::string expected_body;  // the rules between the head and the last line
  };
  const Case cases[] = {
      // Lines nothing changed are dropped.
      {".a {\n  margin-left: 4px;\n  color: red;\n}\n", rule(".a", "  margin-inline-start: 4px;\n")},
      // Value pairs run before the bare side words.
      {".b {\n  text-align: left;\n  float: right;\n  left: 0;\n}\n",
       rule(".b", "  text-align: start;\n  float: inline-end;\n  inset-inline-start: 0;\n")},
      {".c {\n  border-left-width: 1px;\n  clear: right;\n}\n",
       rule(".c", "  border-inline-start-width: 1px;\n  clear: inline-end;\n")},
      // Every occurrence, values included.
      {".d {\n  background-position: left top;\n  padding-right: 2px; padding-left: 1px;\n}\n",
       rule(".d", "  background-position: inset-inline-start top;\n  padding-inline-end: 2px; padding-inline-start: 1px;\n")},
      // Comments inside a rule are not copied; CRLF line ends are read as LF.
      {".e {\r\n  /* left */\r\n  margin-right: 0;\r\n}\r\n", rule(".e", "  margin-inline-end: 0;\n")},
      // A rule with no side words writes nothing.
      {".f {\n  color: red;\n}\n", ""},
      // A media block's condition is lost: the inner selector replaces it.
      {"@media (min-width: 1px) {\n  .g {\n    right: 1px;\n  }\n}\n", rule(".g", "  inset-inline-end: 1px;\n")},
      // A selector over several lines keeps its last line.
      {".h,\n.i {\n  border-right: 0;\n}\n", rule(".i", "  border-inline-end: 0;\n")},
      // Minified text has no line ending in a brace: no rules.
      {".j{margin-left:0}.k{right:0}", ""},
      // A rule whose closing brace shares a line is never closed and is
      // dropped when the next one starts.
      {".l {\n  left: 0; }\n.m {\n  right: 0;\n}\n", rule(".m", "  inset-inline-end: 0;\n")},
      // Text outside rules and stray braces are passed over.
      {"left: 0;\n}\n}\n.n {{\n  margin-left: 0;\n}\n", rule(".n", "  margin-inline-start: 0;\n")},
  };
  for (const auto& c : cases) {
    auto out = generate_rtl_css(c.source, "auto");
    ASSERT_TRUE(out) << c.source;
    EXPECT_EQ(*out, std::string(kHead) + c.expected_body + "}\n") << c.source;
  }
}

// Emitted stylesheets are minified in production: the companion reads them
// printed one declaration per line.
TEST(RtlCss, CompanionOfEmittedStylesheets) {
  struct Case {
    std::string_view source;
    std::string expected_body;
  };
  const Case cases[] = {
      {".a{margin-left:4px;color:red}.b,.c{float:right}",
       rule(".a", "  margin-inline-start: 4px;\n") + rule(".b, .c", "  float: inline-end;\n")},
      // Nested rules are written with their whole selector.
      {".n{color:red;&:hover{left:0}.m &{border-right:0}}",
       rule(".n:hover", "  inset-inline-start: 0;\n") + rule(".m .n", "  border-inline-end: 0;\n")},
      // Text that does not parse is read line by line as it stands.
      {".x {\n  padding-left: 1px;\n}\n}", rule(".x", "  padding-inline-start: 1px;\n")},
  };
  for (const auto& c : cases) {
    auto out = generate_rtl_companion(c.source, "auto");
    ASSERT_TRUE(out) << c.source;
    EXPECT_EQ(*out, std::string(kHead) + c.expected_body + "}\n") << c.source;
  }
  EXPECT_FALSE(generate_rtl_companion(".a{left:0}", "manual"));
}

}  // namespace
