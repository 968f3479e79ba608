/*
 * Checks how stylesheets are lowered for a set of target browsers and how printed text is mapped
 * back to its source. Most cases go through one helper that parses the input, minifies it with the
 * targets and compares the minified print with an exact string. The others call the parser,
 * minifier and printer themselves, to lower while printing or to collect mappings. Generated
 * sheets add nesting that the fixed cases don't list.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "css/css.hpp"
#include "css/test_targets.hpp"

namespace vornel::css {
namespace {

BrowserTargets defaults() { return testing::default_targets(); }

// Android and Edge stay unset. An unset browser doesn't count against a feature, as the empty
// BrowserTargets in NestingSupport shows.
BrowserTargets modern() {
  BrowserTargets t;
  t.chrome = {130, 0, 0};
  t.firefox = {130, 0, 0};
  t.safari = {18, 0, 0};
  return t;
}

std::string run(std::string_view in, std::optional<BrowserTargets> targets) {
  auto s = parse_stylesheet(in);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
  // EXPECT_TRUE records the failure but goes on, so this return keeps the error result from being
  // dereferenced below.
  if (!s) return {};
  // Lowering happens here, in the sheet itself; the printer below gets no targets.
  EXPECT_TRUE(minify_stylesheet(*s, {.targets = targets}).has_value());
  return *print_stylesheet(*s, {.minify = true});
}

TEST(CssTargets, NestingSupport) {
  EXPECT_FALSE(supports_nesting(defaults()));
  EXPECT_TRUE(supports_nesting(modern()));
  EXPECT_TRUE(supports_nesting(BrowserTargets{}));
}

TEST(CssTargets, NestingLoweredToPlainSelectors) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A parent that is one compound selector replaces "&" directly, as in ".z .x". The parent ".x
  // .y" needs :is(), because ".z .x .y" would match only where .x is itself inside .z.
  const Case cases[] = {
      {".a{color:red;&:hover{color:blue}.b{c:d}> .e{f:g}}", ".a{color:red}.a:hover{color:blue}.a .b{c:d}.a>.e{f:g}"},
      // Declarations after a nested rule stay after it.
      {".a{color:red;.b{c:d}color:blue}", ".a{color:red}.a .b{c:d}.a{color:blue}"},
      // A list parent becomes :is(); "&" later in a selector too.
      {".a,.b{.c &{d:e}&.f{g:h}}", ".c :is(.a,.b){d:e}:is(.a,.b).f{g:h}"},
      {".x .y{.z &{d:e}}", ".z :is(.x .y){d:e}"},
      {".x{.z &{d:e}}", ".z .x{d:e}"},
      // Nested @media with declarations, and deeper nesting.
      {".a{@media (min-width:1px){color:red;.b{c:d}}}", "@media (min-width:1px){.a{color:red}.a .b{c:d}}"},
      {".a{.b{.c{d:e}}}", ".a .b .c{d:e}"},
      {"@media print{.a{&:hover{b:c}}}", "@media print{.a:hover{b:c}}"},
      // Top-level "&".
      {"&:hover{color:red}", ":scope:hover{color:red}"},
      // Plain rules untouched.
      {".a{b:c}@keyframes k{from{x:y}}", ".a{b:c}@keyframes k{from{x:y}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.in, defaults()), c.out) << c.in;
}

TEST(CssTargets, NothingLoweredWithoutTargetsOrWithModernOnes) {
  const char* in = ".a{color:red;&:hover{color:blue}}";
  EXPECT_EQ(run(in, std::nullopt), ".a{color:red;&:hover{color:blue}}");
  EXPECT_EQ(run(in, modern()), ".a{color:red;&:hover{color:blue}}");
  EXPECT_EQ(run("a{user-select:none;backdrop-filter:blur(1px)}", std::nullopt), "a{user-select:none;backdrop-filter:blur(1px)}");
}

TEST(CssTargets, VendorPrefixesForTheTargets) {
  // Each prefixed copy comes before the standard property, so a browser that knows both uses the
  // standard one. Sticky positioning and tab-size get no prefix at these versions, but do with the
  // older ones below.
  EXPECT_EQ(run("a{user-select:none;backdrop-filter:blur(1px);mask-image:url(m.svg);position:sticky;tab-size:4}", defaults()),
            "a{-webkit-user-select:none;user-select:none;-webkit-backdrop-filter:blur(1px);backdrop-filter:blur(1px);"
            "-webkit-mask-image:url(m.svg);mask-image:url(m.svg);position:sticky;tab-size:4}");
  // A prefixed form already present is not added again.
  EXPECT_EQ(run("a{-webkit-user-select:none;user-select:none}", defaults()), "a{-webkit-user-select:none;user-select:none}");
  BrowserTargets old;
  old.safari = {12, 0, 0};
  old.firefox = {60, 0, 0};
  EXPECT_EQ(run("a{position:sticky;tab-size:4;background-clip:text}", old),
            "a{position:-webkit-sticky;position:sticky;-moz-tab-size:4;tab-size:4;-webkit-background-clip:text;"
            "background-clip:text}");
}

TEST(CssTargets, PrintingForTargetsLowersWithoutTouchingTheSheet) {
  auto s = parse_stylesheet(".a{&:hover{b:c}}");
  ASSERT_TRUE(s);
  // Lowering comes first, so that the plain print after it would show any change left in the
  // sheet.
  EXPECT_EQ(*print_stylesheet(*s, {.minify = true, .targets = defaults()}), ".a:hover{b:c}");
  EXPECT_EQ(*print_stylesheet(*s, {.minify = true}), ".a{&:hover{b:c}}");
}

}  // namespace
}  // namespace vornel::css

namespace vornel::css {
namespace {

// Generated nesting of every form: lowered output has no "&", parses again and
// is a fixed point of another lowering.
TEST(CssTargets, GeneratedNestingLowersCleanly) {
  // The fixed seed repeats the same sheets on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  const char* selectors[] = {".a", "div", "& .b", "&:hover", ".c &", "> .d", "+ p", "&.e, .f", ":is(.g, &)",
                             "& + &", "#h", "[x='y'] &", "a:not(&)", "~ i"};
  // A std::function, because the lambda calls itself by name.
  std::function<std::string(int)> gen = [&](int depth) {
    std::string s;
    for (int i = 0, n = 1 + static_cast<int>(rng() % 4); i < n; ++i) {
      // Of the five values, 0 and 1 give a declaration, 2 and 3 a nested rule, and 4 an @media
      // block. Past depth 3 only declarations are written, which ends the recursion at depth 4.
      unsigned k = rng() % 5;
      if (k < 2 || depth > 3) s += "color: red; ";
      else if (k < 4) s += std::string(selectors[rng() % std::size(selectors)]) + " { " + gen(depth + 1) + "} ";
      else s += "@media (min-width: 1px) { " + gen(depth + 1) + "} ";
    }
    return s;
  };
  for (int it = 0; it < 200; ++it) {
    // A list as the outermost parent makes the lowering handle a parent of more than one selector.
    const std::string in = ".root, .r2 { " + gen(0) + "}";
    const std::string once = run(in, defaults());
    EXPECT_EQ(once.find('&'), std::string::npos) << in << "\n" << once;
    EXPECT_EQ(run(once, defaults()), once) << in;
  }
}

// The printer says where each printed item came from, lowered rules included,
// and the text it prints is the same whether it is asked or not.
TEST(CssPrinter, RecordsWhereEachItemCameFrom) {
  const std::string src =
      ".a {\n  color: red;\n  &:hover { color: blue; }\n}\n@media (min-width: 1px) {\n  .b { margin: 0 }\n}\n";
  // The printed item and its source, each up to its first "{", ";" or "}".
  auto upto = [](std::string_view t, std::size_t at) {
    std::string_view rest = t.substr(at);
    // Without a delimiter find_first_of gives npos and the rest of the text is taken. ".a {" is
    // cut to ".a " and then trimmed to ".a".
    auto s = std::string(rest.substr(0, rest.find_first_of("{;}")));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  for (bool minify : {true, false}) {
    for (bool lower : {true, false}) {
      auto plain = parse_stylesheet(src);
      // Minifying changes a sheet in place, so each print gets its own parse.
      auto mapped = parse_stylesheet(src);
      ASSERT_TRUE(plain && mapped);
      std::optional<BrowserTargets> targets = lower ? std::optional(defaults()) : std::nullopt;
      ASSERT_TRUE(minify_stylesheet(*plain, {.targets = targets}));
      ASSERT_TRUE(minify_stylesheet(*mapped, {.targets = targets}));
      std::vector<PrintedMapping> mappings;
      auto without = print_stylesheet(*plain, {.minify = minify});
      auto with = print_stylesheet(*mapped, {.minify = minify, .mappings = &mappings});
      ASSERT_TRUE(without && with);
      EXPECT_EQ(*with, *without);
      std::vector<std::pair<std::string, std::string>> got;
      for (const auto& m : mappings) {
        // Offsets are checked before upto uses them, since substr throws when the start lies past
        // the end.
        ASSERT_LE(m.generated, with->size());
        ASSERT_LT(m.original, src.size());
        got.emplace_back(upto(*with, m.generated), upto(src, m.original));
      }
      const std::string colon = minify ? ":" : ": ";
      std::vector<std::pair<std::string, std::string>> want = {{".a", ".a"}, {"color" + colon + "red", "color: red"}};
      // Only the printed side changes with lowering; the source side still points at the nested
      // selector as written.
      if (lower) want.push_back({".a:hover", "&:hover"});
      else want.push_back({"&:hover", "&:hover"});
      want.push_back({"color" + colon + "blue", "color: blue"});
      want.push_back({minify ? "@media (min-width:1px)" : "@media (min-width: 1px)", "@media (min-width: 1px)"});
      want.push_back({".b", ".b"});
      want.push_back({"margin" + colon + "0", "margin: 0"});
      // Whole lists are compared, so a missing, extra or misplaced mapping fails too.
      EXPECT_EQ(got, want) << "minify " << minify << " lower " << lower << "\n" << *with;
    }
  }
}

}  // namespace
}  // namespace vornel::css
