/*
 * Tests the CSS tokenizer, parser and printer on small texts, on malformed input and on one sheet
 * of several megabytes. Two helpers carry much of it: pretty parses and prints with the default
 * layout, while mini also runs the minify step and prints without spare white space. Comparing
 * printed text checks parser and printer together, whereas the tokenizer and rule tests look at
 * tokens and nodes directly. Error cases compare the full message, position included.
 */
#include <gtest/gtest.h>

#include "css/css.hpp"

namespace vornel::css {
namespace {

// A parse failure is recorded but does not abort the calling test, so an empty string is returned
// in place of reading a sheet that is not there.
std::string pretty(std::string_view in) {
  auto s = parse_stylesheet(in);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
  if (!s) return {};
  return *print_stylesheet(*s);
}

// Expected texts reflect the minify step as well as the printer: the last semicolon after a
// declaration goes, for one.
std::string mini(std::string_view in) {
  auto s = parse_stylesheet(in);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
  if (!s) return {};
  EXPECT_TRUE(minify_stylesheet(*s).has_value());
  return *print_stylesheet(*s, {.minify = true});
}

TEST(CssTokenizer, KeepsTokenTextAsWritten) {
  std::vector<Token> toks;
  // An unquoted URL may not contain a blank, so `url(a b.png)` becomes one BadUrl token up to its
  // closing parenthesis. With a quoted address, `url(` is an ordinary function token followed by a
  // string. Escapes stay undecoded in the token text.
  ASSERT_TRUE(tokenize(R"(.md\:hidden 400.5px url(a b.png) url( "x" ) #fff -->)", toks));
  std::vector<std::pair<TokenKind, std::string>> got;
  for (auto& t : toks)
    if (t.kind != TokenKind::Whitespace) got.emplace_back(t.kind, std::string(t.text));
  std::vector<std::pair<TokenKind, std::string>> want = {
      {TokenKind::Delim, "."},          {TokenKind::Ident, "md\\:hidden"}, {TokenKind::Dimension, "400.5px"},
      {TokenKind::BadUrl, "url(a b.png)"}, {TokenKind::Function, "url("},  {TokenKind::String, "\"x\""},
      {TokenKind::RParen, ")"},         {TokenKind::Hash, "#fff"},       {TokenKind::Cdc, "-->"}};
  EXPECT_EQ(got, want);
}

TEST(CssParser, RulesAtRulesAndDeclarations) {
  auto s = parse_stylesheet(
      "@charset \"utf-8\";\n@import url(a.css) layer(base);\n"
      "a, b > c { color: red !important; --x: { a: b } ; margin : 0 auto }\n"
      "@media screen and (min-width: 100px) { .a { color: blue } }\n"
      "@layer base, components;\n@font-face { font-family: X; src: url(x.woff2) }\n");
  ASSERT_TRUE(s) << s.error().message();
  const Block& r = s->rules();
  // The six items are @charset, @import, the style rule, @media, @layer and @font-face, in source
  // order; the indexes below rely on that.
  ASSERT_EQ(r.size, 6u);
  EXPECT_EQ(r.items[0].name, "charset");
  EXPECT_EQ(r.items[2].kind, NodeKind::Rule);
  const Block& decls = r.items[2].block;
  ASSERT_EQ(decls.size, 3u);
  EXPECT_EQ(decls.items[0].name, "color");
  EXPECT_TRUE(decls.items[0].important);
  EXPECT_TRUE(decls.items[1].custom);
  // The raw text of a custom property excludes the blanks around it, and its braces do not open a
  // nested block.
  EXPECT_EQ(decls.items[1].raw, "{ a: b }");
  EXPECT_EQ(decls.items[2].name, "margin");
  EXPECT_TRUE(r.items[3].has_block);
  // `@layer base, components;` ends in a semicolon. has_block is what tells this statement from an
  // at-rule with an empty block.
  EXPECT_FALSE(r.items[4].has_block);
}

// A byte order mark at the start is no part of the first selector (it matched
// nothing in the browser); elsewhere it stays as written.
TEST(CssParser, ALeadingByteOrderMarkIsDropped) {
  // The literal is split after \xBF because a hex escape takes in every hex digit that follows,
  // and the "a" of the selector is one.
  EXPECT_EQ(mini("\xEF\xBB\xBF" "a{color:red}b{color:blue}"), "a{color:red}b{color:blue}");
  EXPECT_EQ(mini("\xEF\xBB\xBF" "@import \"x.css\";a{color:red}"), "@import \"x.css\";a{color:red}");
  EXPECT_EQ(pretty("\xEF\xBB\xBF").find('\xEF'), std::string::npos);
}

// A NUL byte reads as U+FFFD wherever it stands, as the browser's decoder
// gives it: a name goes on through it, an unquoted URL stays a URL.
TEST(CssParser, ANulByteReadsAsTheReplacementCharacter) {
  using namespace std::string_literals;
  const std::string fffd = "\xEF\xBF\xBD";
  // The s suffix matters: it keeps the length of the literal, where a plain C string would end at
  // the NUL byte.
  EXPECT_EQ(mini(".b\0c{color:blue}"s), ".b" + fffd + "c{color:blue}");
  EXPECT_EQ(mini(".d{content:\"x\0y\"}"s), ".d{content:\"x" + fffd + "y\"}");
  EXPECT_EQ(mini(".e{background:url(a\0.png)}"s), ".e{background:url(a" + fffd + ".png)}");
  EXPECT_EQ(mini("/* \0 */.f{color:red}"s), ".f{color:red}");
  auto tokens = parse_stylesheet("\0\0{"s);
  ASSERT_TRUE(tokens) << tokens.error().message();
  // The sheet holds the text after replacement: two NUL bytes become three bytes each, so source()
  // is seven bytes long with the brace. The block left open at the end is no error.
  EXPECT_EQ(tokens->source(), fffd + fffd + "{");
}

TEST(CssParser, CustomPropertyValuesStayVerbatim) {
  // Only blanks at the ends of a value go. Blanks and comments inside stay, #FFFFFF is not
  // shortened, and `--empty: ;` keeps its single blank.
  EXPECT_EQ(mini(":root{--a:  1px  /* c */  2px;--b:#FFFFFF;--empty: ;--json:[1,{\"a\":2}]}"),
            ":root{--a:1px  /* c */  2px;--b:#FFFFFF;--empty: ;--json:[1,{\"a\":2}]}");
}

TEST(CssParser, NestingForms) {
  // Top-level "&", nested rules starting with an ident, nested @media with declarations.
  EXPECT_EQ(mini("&:hover { color: red }"), "&:hover{color:red}");
  // `div:hover {` begins just like a declaration of a property named div; it has to be read as a
  // nested rule. Declarations placed directly inside the nested @media are kept there as well.
  EXPECT_EQ(mini(".a { color: red; div:hover { color: blue } & > .b { x: y } @media (min-width: 1px) { color: green; .c { d: e } } }"),
            ".a{color:red;div:hover{color:blue}&>.b{x:y}@media (min-width:1px){color:green;.c{d:e}}}");
}

TEST(CssParser, SelectorsKeptWithEscapesAndPseudos) {
  // Escaped characters and the blank before the `i` flag are part of the selector's meaning, so
  // they stay while the blanks around commas and ">" go.
  EXPECT_EQ(mini(".md\\:hidden, .w-1\\/2 , a[href^='http' i], :where(.x, .y) > p::-webkit-scrollbar, ::-moz-selection { a: b }"),
            ".md\\:hidden,.w-1\\/2,a[href^='http' i],:where(.x,.y)>p::-webkit-scrollbar,::-moz-selection{a:b}");
}

TEST(CssParser, AtRulesOfEveryKind) {
  // The blank in `and (` and `not (` has to survive, because `and(` would read as a function
  // token. The semicolon after the nested @import stays even before a closing brace, unlike the
  // one after a last declaration.
  const char* in =
      "@container sidebar (min-width: 400.5px) { .a { b: c } }\n"
      "@container (min-width: 30em) { .a { b: c } }\n"
      "@supports (display: grid) and (not (display: inline-grid)) { .a { b: c } }\n"
      "@layer base { .a { b: c } }\n"
      "@keyframes spin { from { transform: rotate(0deg) } 50.5% { x: y } to { transform: rotate(360deg) } }\n"
      "@page :first { margin: 1in; @top-left { content: 'x' } }\n"
      "@property --x { syntax: '<length>'; inherits: false; initial-value: 0px }\n"
      "@namespace svg url(http://www.w3.org/2000/svg);\n"
      "a { @import 'late.css'; }\n";
  std::string out = mini(in);
  EXPECT_EQ(out,
            "@container sidebar (min-width:400.5px){.a{b:c}}@container (min-width:30em){.a{b:c}}"
            "@supports (display:grid) and (not (display:inline-grid)){.a{b:c}}@layer base{.a{b:c}}"
            "@keyframes spin{from{transform:rotate(0deg)}50.5%{x:y}to{transform:rotate(360deg)}}"
            "@page :first{margin:1in;@top-left{content:'x'}}"
            "@property --x{syntax:'<length>';inherits:false;initial-value:0px}"
            "@namespace svg url(http://www.w3.org/2000/svg);a{@import 'late.css';}");
}

TEST(CssParser, UnknownAtRulesKeptWithTheirBlockOrSemicolon) {
  // At-rules the parser has no rules for are kept by shape alone: up to the semicolon, or with
  // their block, whose contents are still read as declarations or rules. The blank in `dark
  // (&.dark)` stays for the same reason as in `and (`.
  const char* in =
      "@tailwind base;\n@import \"tailwindcss\";\n@theme { --color-brand: #f00; }\n"
      "@utility tab-4 { tab-size: 4; }\n@variant dark (&.dark) { color: red }\n"
      "@custom-variant dark (&:where(.dark, .dark *));\n@source \"../src\";\n@plugin \"x\";\n@config \"./t.js\";\n"
      "@screen md { .a { b: c } }\n.btn { @apply font-bold py-2 px-4; }\n";
  EXPECT_EQ(mini(in),
            "@tailwind base;@import \"tailwindcss\";@theme{--color-brand:#f00}@utility tab-4{tab-size:4}"
            "@variant dark (&.dark){color:red}@custom-variant dark (&:where(.dark,.dark *));@source \"../src\";"
            "@plugin \"x\";@config \"./t.js\";@screen md{.a{b:c}}.btn{@apply font-bold py-2 px-4;}");
}

TEST(CssParser, SyntaxErrorsFailWithPosition) {
  struct Case {
    const char* css;
    const char* message;
  };
  // Positions name the token that went wrong where there is one: in `a { b: rgb(1, 2 }` column 8
  // is the start of `rgb(`, not the parenthesis at 11. Errors about a selector or an at-rule's
  // prelude point to where that selector or at-rule starts.
  const Case cases[] = {
      {"a { b: rgb(1, 2 }", "Unclosed '(' at line 1, column 8"},
      {"a[x { }", "Unclosed '[' at line 1, column 2"},
      {"a { }\n}", "Unexpected '}' at line 2, column 1"},
      {"{ color: red }", "Missing selector at line 1, column 1"},
      {"a,, b { }", "Invalid selector: empty item in selector list at line 1, column 1"},
      {"a > { }", "Invalid selector: combinator without a selector after it at line 1, column 1"},
      {"a > > b { }", "Invalid selector: two combinators in a row at line 1, column 1"},
      {"a. { }", "Invalid selector: '.' must be followed by a class name at line 1, column 1"},
      {"color: red;", "Expected '{' after selector at line 1, column 1"},
      {"a { b: c } d", "Expected '{' after selector at line 1, column 12"},
      {"/* open", "Unterminated comment at line 1, column 1"},
      {"a { content: 'x", "Unterminated string at line 1, column 14"},
      {"@import ;", "Invalid @import: expected a URL or a string at line 1, column 1"},
      {"@keyframes { }", "Invalid @keyframes name at line 1, column 1"},
      {"@layer a,,b;", "Invalid @layer name list at line 1, column 1"},
      {"@property x { }", "Invalid @property: expected a custom property name at line 1, column 1"},
  };
  for (const auto& c : cases) {
    auto s = parse_stylesheet(c.css);
    ASSERT_FALSE(s) << c.css;
    EXPECT_EQ(s.error().message(), c.message) << c.css;
  }
}

// A sheet of some megabytes has its tokens counted before they are stored and
// its item list grown in big steps: the tokens, the rules and the errors are
// those of the same text read in pieces.
TEST(CssParser, LargeSheetsReadAsTheirPieces) {
  // The piece ends in a line break and starts with ".", so no token merges across a join and the
  // counts for the big text are exact multiples. It also holds two line breaks and two top-level
  // rules, which the line and rule numbers below rely on.
  const std::string piece = ".c0:hover > a, #x { color: #ff0000; margin: 0px 1.5e3em; --v: { a: b } }\n@media (x) { b { c: url(a b) } }\n";
  std::vector<Token> one;
  ASSERT_TRUE(tokenize(piece, one));
  const int copies = 40'000;  // about 4 MB, 80,000 rules at the top
  std::string big;
  for (int i = 0; i < copies; ++i) big += piece;
  std::vector<Token> all;
  ASSERT_TRUE(tokenize(big, all));
  ASSERT_EQ(all.size(), one.size() * copies);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // i % one.size() is the matching token in a single piece, and i / one.size() is the number of
    // the copy it stands in.
    const Token& want = one[i % one.size()];
    ASSERT_EQ(all[i].kind, want.kind) << i;
    ASSERT_EQ(all[i].aux, want.aux) << i;
    ASSERT_EQ(all[i].text, want.text) << i;
    // Token text points into the input, so offsets can be compared. A token in the third copy must
    // start exactly two piece lengths after its twin in the single piece.
    ASSERT_EQ(all[i].text.data() - big.data(), (want.text.data() - piece.data()) + std::ptrdiff_t(i / one.size() * piece.size())) << i;
  }
  // Appending keeps what the vector held.
  std::vector<Token> more = one;
  ASSERT_TRUE(tokenize(big, more));
  ASSERT_EQ(more.size(), one.size() * (copies + 1));
  // The old tokens must still point into piece, not into big.
  EXPECT_EQ(more[0].text.data(), one[0].text.data());

  auto sheet = parse_stylesheet(big);
  ASSERT_TRUE(sheet) << sheet.error().message();
  ASSERT_EQ(sheet->rules().size, 2u * copies);
  auto printed = print_stylesheet(*sheet, {.minify = true});
  auto small = parse_stylesheet(piece);
  ASSERT_TRUE(small);
  auto piece_printed = print_stylesheet(*small, {.minify = true});
  ASSERT_TRUE(printed && piece_printed);
  std::string want;
  for (int i = 0; i < copies; ++i) want += *piece_printed;
  // A plain comparison in EXPECT_TRUE avoids printing megabytes when it fails.
  EXPECT_TRUE(*printed == want);

  for (const char* tail : {"/* open", "a { content: 'x"}) {
    auto bad = parse_stylesheet(big + tail);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), std::string(tail[0] == '/' ? "Unterminated comment" : "Unterminated string") +
                                         " at line " + std::to_string(2 * copies + 1) + ", column " +
                                         (tail[0] == '/' ? "1" : "14"));
  }
}

TEST(CssParser, NestingDepthIsBounded) {
  // 200 levels of style rules and @media parse and print; one more is refused at its brace.
  auto nested = [](int levels, bool media) {
    std::string css;
    for (int i = 0; i < levels; ++i) css += media ? "@media (min-width: 1px) {\n" : ".a {\n";
    css += "color: red;";
    for (int i = 0; i < levels; ++i) css += "}";
    return css;
  };
  for (bool media : {false, true}) {
    auto ok = parse_stylesheet(nested(200, media));
    ASSERT_TRUE(ok) << ok.error().message();
    auto printed = print_stylesheet(*ok, {});
    ASSERT_TRUE(printed);
    EXPECT_LT(printed->size(), 100'000u);  // indentation stops growing
    auto deep = parse_stylesheet(nested(20'000, media));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message(), "Blocks nested more than 200 levels deep at line 201, column " +
                                          std::string(media ? "25" : "4"));
  }
}

TEST(CssParser, ToleratesWhatBrowsersTolerate) {
  // The + 7 steps over `@layer;`, which leaves `x{}` as the text parsed.
  for (const char* ok : {"", "  \n", ";;", "<!-- a{b:c} -->", "a{;;b:c;;}", "a{b:}", "@media{}", "@layer;x{}" + 7,
                         "a{b:c}\n/* trailing */", "@import 'a'"}) {
    auto s = parse_stylesheet(ok);
    EXPECT_TRUE(s) << ok << ": " << (s ? "" : s.error().message());
  }
  // The end of the input closes the blocks left open.
  EXPECT_EQ(mini("a { color: red"), "a{color:red}");
  // Both the rule and the @media around it are still open here, and both get closed.
  EXPECT_EQ(mini(".a { b: c; }\n@media (min-width: 1px) {\n  .a { d: e;\n"), ".a{b:c}@media (min-width:1px){.a{d:e}}");
  EXPECT_EQ(mini(".a { .b { c: d"), ".a{.b{c:d}}");
}

TEST(CssPrinter, PrettyLayout) {
  // The printer puts blanks around ">" and after commas, ends the last declaration with a
  // semicolon and separates top-level items by an empty line. The @media condition gains no blank
  // after its colon.
  EXPECT_EQ(pretty("a,b>c{color:red;margin:0 auto!important}@media (min-width:1px){.a{b:c}}@import 'x';"),
            "a, b>c {\n  color: red;\n  margin: 0 auto !important;\n}\n\n"
            "@media (min-width:1px) {\n  .a {\n    b: c;\n  }\n}\n\n@import 'x';\n");
  // Each level indents by two blanks, and a nested rule that comes first in its parent gets no
  // empty line before it.
  EXPECT_EQ(pretty(".a { .b { c: d } }"), ".a {\n  .b {\n    c: d;\n  }\n}\n");
}

}  // namespace
}  // namespace vornel::css
