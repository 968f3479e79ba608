#include <gtest/gtest.h>

#include "css/css.hpp"

namespace vornel::css {
namespace {

std::string minify(std::string_view in, std::optional<BrowserTargets> targets = {}, bool minified = true) {
  auto s = parse_stylesheet(in);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
  if (!s) return {};
  EXPECT_TRUE(minify_stylesheet(*s, {.targets = targets}).has_value());
  return *print_stylesheet(*s, {.minify = minified});
}

TEST(CssMinify, ShortestSafeForms) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      // Comments and white space go; the last ";" of a block goes.
      {"/* a */ a  >  b ,  c  { color : red ; /* b */ margin : 0 auto ; }", "a>b,c{color:red;margin:0 auto}"},
      // Colours: hex shortened and lower-cased, shorter names both ways, only in colour properties for names.
      {"a{color:#FFFFFF;background:#aabbccdd;border-color:#ff0000;fill:white;animation-name:white}",
       "a{color:#fff;background:#abcd;border-color:red;fill:#fff;animation-name:white}"},
      // Zero lengths lose their unit outside functions and the flex shorthand; other zeros keep theirs.
      {"a{margin:0px 0em;padding:-0.0rem;width:calc(0px + 1em);flex:1 1 0px;transition:0s;top:0%}",
       "a{margin:0 0;padding:0;width:calc(0px + 1em);flex:1 1 0px;transition:0s;top:0%}"},
      // Numbers: leading zeros and trailing fraction zeros go; the value kept otherwise (400.5px stays).
      {"a{opacity:0.50;width:400.5px;line-height:1.0;b:-0.25em}", "a{opacity:.5;width:400.5px;line-height:1.0;b:-.25em}"},
      // Empty rules and empty conditional blocks are dropped; @layer and @keyframes blocks are kept.
      {"a{}b{c{}}@media print{d{}}@supports (x:y){}@layer x{}@keyframes k{}e{f:g}", "@layer x{}@keyframes k{}e{f:g}"},
      // Exact duplicates fold to the last one; fallbacks with different values stay.
      {"a{color:red;display:-webkit-box;display:flex;color:red;color:RED !important}",
       "a{display:-webkit-box;display:flex;color:red;color:RED!important}"},
      // Custom properties, @property and at-rule preludes keep their text.
      {"@property --x{syntax:'<length>';initial-value:0px}@media (min-width:0.5px){a{--y:0px;b:#FFFFFF}}",
       "@property --x{syntax:'<length>';initial-value:0px}@media (min-width:0.5px){a{--y:0px;b:#fff}}"},
      // "!important" with space inside, and url() kept.
      {"a{b: url( x.png ) ! important}", "a{b:url( x.png )!important}"},
  };
  for (const auto& c : cases) EXPECT_EQ(minify(c.in), c.out) << c.in;
}

TEST(CssMinify, UnicodeRangesPrintAsWritten) {
  // A range reads as a name, a number and a signed number or dimension; no
  // space may come between them, pretty or minified.
  struct Case {
    const char* ranges;
    const char* minified;
  };
  const Case cases[] = {
      {"U+0000-00FF, U+0131, U+0152-0153", "U+0000-00FF,U+0131,U+0152-0153"},
      {"U+1e00-1eff, u+25??, U+4??", "U+1e00-1eff,u+25??,U+4??"},
      {"U+0-7F, U+A5, U+00FF-0100, U+10FFFF", "U+0-7F,U+A5,U+00FF-0100,U+10FFFF"},
  };
  for (const auto& c : cases) {
    const std::string in = std::string("@font-face{font-family:x;unicode-range:") + c.ranges + "}";
    EXPECT_EQ(minify(in), std::string("@font-face{font-family:x;unicode-range:") + c.minified + "}") << c.ranges;
    EXPECT_NE(minify(in, {}, false).find(std::string("unicode-range: ") + c.ranges + ";"), std::string::npos) << c.ranges;
  }
  // Two numbers apart stay apart; a signed one after a number needs no space.
  EXPECT_EQ(minify("a{margin:1 2;b:1 -2;c:1-2}"), "a{margin:1 2;b:1 -2;c:1-2}");
}

TEST(CssMinify, MinifiedOutputIsAFixedPoint) {
  const char* in =
      "a{margin:0.50px 0px;color:#FFFFFF}@media (min-width: 1px) and (max-width: 2px){.x:is(.a, .b) > .c ~ d{e:f ( 1 , 2 )}}"
      ".n{width:calc(100% - 2 * 1px);grid-area:1 / 2 / 3;font:12px/1.5 a,b}";
  std::string once = minify(in);
  EXPECT_EQ(minify(once), once);
  EXPECT_EQ(once,
            "a{margin:.5px 0;color:#fff}@media (min-width:1px) and (max-width:2px){.x:is(.a,.b)>.c~d{e:f (1,2)}}"
            ".n{width:calc(100% - 2 * 1px);grid-area:1/2/3;font:12px/1.5 a,b}");
}

TEST(CssMinify, KeepsTokensApartWhereTheyWouldMerge) {
  // A comment between two tokens still separates them.
  EXPECT_EQ(minify("a{b:1px/**/2px;c:x/**/y}"), "a{b:1px 2px;c:x y}");
  // A string broken by a line break keeps its line break, or the next line would join it.
  EXPECT_EQ(minify("a{b:'x\n}c{d:e}"), "a{b:'x\n}c{d:e}");
  EXPECT_EQ(minify("a{--v:'x\n}c{d:e}"), "a{--v:'x\n}c{d:e}");
  // A backslash before a line break is no escape; printed before "}" it would become one.
  EXPECT_EQ(minify("a{b:1%\\\n}c{d:e}"), "a{b:1%\\\n}c{d:e}");
  // A hex escape ended by "." is followed by the number as written; a blank
  // after an open hex escape would be eaten by it.
  EXPECT_EQ(minify("a{b:\\0.5em}"), "a{b:\\0.5em}");
  EXPECT_EQ(minify("a{b:\\0/**/c}"), "a{b:\\0  c}");
}

}  // namespace
}  // namespace vornel::css
