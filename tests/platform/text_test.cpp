/*
 * Pins down the exact output of the text helpers: encoding and escaping, UTF-8 decoding, Unicode
 * properties and case mapping, edit distance and substring search. Most tests compare a call with
 * a literal expected string, so the cases double as the rules for awkward input such as truncated
 * or invalid bytes. The base64 and search tests go further and generate their inputs, checking one
 * against a round trip and the other against std::string::find. The tests share no state and can
 * run in any order.
 */
#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vornel::text {
namespace {

TEST(Base64, PaddingForms) {
  EXPECT_EQ(base64_encode(std::string_view("")), "");
  EXPECT_EQ(base64_encode(std::string_view("f")), "Zg==");
  EXPECT_EQ(base64_encode(std::string_view("fo")), "Zm8=");
  EXPECT_EQ(base64_encode(std::string_view("foo")), "Zm9v");
  EXPECT_EQ(base64_encode(std::string_view("foobar")), "Zm9vYmFy");
  // The length is given because the data ends in a NUL, which a plain literal conversion would
  // drop. Bytes ff fe fd fill one group, \"//79\", and the lone 00 becomes \"AA==\".
  EXPECT_EQ(base64_encode(std::string_view("\xff\xfe\xfd\x00", 4)), "//79AA==");
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::mt19937 rng(7);
  // Lengths 0 to 299 cover all three remainders modulo 3, and so every padding form. The fixed
  // seed makes a failing length repeatable.
  for (std::size_t n = 0; n < 300; ++n) {
    std::string bytes(n, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    std::string enc = base64_encode(bytes);
    EXPECT_EQ(enc.size() % 4, 0u);
    auto dec = base64_decode(enc);
    ASSERT_TRUE(dec) << dec.error().message();
    EXPECT_EQ(*dec, bytes);
  }
}

TEST(Base64, RejectsMalformedText) {
  // \"Zh==\" has the right shape but is refused for its leftover bits: 'h' is 33, binary 100001,
  // and the low four bits belong to no byte, so they must be zero as in \"Zg==\". \"Zm9-\" uses a
  // character of the URL alphabet, and white space is not skipped.
  for (std::string_view bad : {"Zg=", "Zg", "Z===", "Zh==", "Zm9v\n", "Zm 9", "Zm9-", "=Zg="}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

TEST(JsonStringArray, Escapes) {
  // The \"e\" is appended separately because a hex escape takes every hex digit after it:
  // \"\\x01e\" would be the single byte 1e.
  std::vector<std::string> one = {std::string("a\"b\\c\td\x01") + "e"};
  EXPECT_EQ(write_json_string_array(one), R"(["a\"b\\c\td\u0001e"])");
  // The slash, the byte 7f and non-ASCII text need no escape in JSON and pass through unchanged.
  std::vector<std::string> kept = {"é/x\x7f"};
  EXPECT_EQ(write_json_string_array(kept), "[\"é/x\x7f\"]");
  std::vector<std::string> controls = {"\b\f\n\r\x1f"};
  EXPECT_EQ(write_json_string_array(controls), R"(["\b\f\n\r\u001f"])");
  EXPECT_EQ(write_json_string_array(std::vector<std::string>{}), "[]");
  std::vector<std::string_view> two = {"en", "fr"};
  EXPECT_EQ(write_json_string_array(two), R"(["en","fr"])");
}

TEST(JsStringLiteral, EscapesLineTerminators) {
  EXPECT_EQ(js_string_literal("a\nb\"c"), R"("a\nb\"c")");
  // The expected side is a raw string, so it holds the six characters of each escape, while the
  // input holds the real separators.
  EXPECT_EQ(js_string_literal("x\u2028y\u2029z"), R"("x\u2028y\u2029z")");
  EXPECT_EQ(js_string_literal("\xe2\x80"), "\"\xe2\x80\"");  // truncated sequence copied as is
  EXPECT_EQ(js_string_literal("</script>"), "\"</script>\"");
  EXPECT_EQ(js_string_literal(""), "\"\"");
}

TEST(Escapes, HtmlAndSingleQuoted) {
  EXPECT_EQ(text::html_escape("a & <b> \"c\" 'd' {e}"), "a &amp; &lt;b&gt; &quot;c&quot; &#39;d&#39; {e}");
  // In JSX text quotes are harmless but braces would open an expression, so the two modes escape
  // opposite sets of these characters.
  EXPECT_EQ(text::html_escape("a & <b> \"c\" 'd' {e}", text::HtmlEscape::JsxText),
            "a &amp; &lt;b&gt; \"c\" 'd' &#123;e&#125;");
  EXPECT_EQ(text::js_single_quoted_body("a\\b'c\nd\re<"), "a\\\\b\\'c\\nd\\re<");
}

TEST(Escapes, UrlPathsKeepPlainRunsAndEscapeEachOtherByte) {
  // Letters, digits and the marks in the second row stay as they are. Other bytes become a percent
  // sign and two upper-case hex digits, one byte at a time, so the two bytes of \"é\" give %C3%A9.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"src/a-b_c.d~e@f/Index.1234abcd.js", "src/a-b_c.d~e@f/Index.1234abcd.js"},
      {"#start", "%23start"},
      {"end?", "end%3F"},
      {"a b%c", "a%20b%25c"},
      {"%%", "%25%25"},
      {"dir/caf\xc3\xa9.js", "dir/caf%C3%A9.js"},
      {"x+y=z", "x%2By%3Dz"},
  };
  for (const auto& [path, escaped] : cases) EXPECT_EQ(url_path_escaped(path), escaped) << path;
}

TEST(Utf8, Validity) {
  EXPECT_TRUE(valid_utf8("plain é 日本 😀"));
  for (std::string_view bad : {"\xff", "\xc3", "\xed\xa0\x80" /* surrogate */, "\xc0\xaf" /* overlong */,
                               "\xf4\x90\x80\x80" /* above U+10FFFF */}) {
    EXPECT_FALSE(valid_utf8(bad));
  }
  std::size_t pos = 0;
  // The literal is split so that 'a' is not read as part of the hex escape. An invalid byte yields
  // U+FFFD and moves the position by one, leaving the 'a' to be decoded next.
  EXPECT_EQ(next_code_point("\xff" "a", pos), 0xFFFDu);
  EXPECT_EQ(pos, 1u);
  // Seven bytes (1 + 4 + 2) but three code points.
  EXPECT_EQ(code_point_count("a😀é"), 3u);
}

TEST(Unicode, WhiteSpaceTrim) {
  EXPECT_EQ(trim_white_space("\u3000\u00a0 \t x y\u2029\u0085"), "x y");
  EXPECT_EQ(trim_white_space("\u200b x"), "\u200b x");  // zero width space is not White_Space
  EXPECT_EQ(trim_white_space(" \n "), "");
  EXPECT_EQ(trim_start_white_space("  a "), "a ");
  EXPECT_EQ(trim_end_white_space("  a\u205f"), "  a");
  EXPECT_EQ(trim_end_white_space("a\xa0"), "a\xa0");  // a lone byte, not U+00A0
  // The ASCII trim takes the six C white-space bytes and nothing else.
  EXPECT_EQ(trim_ascii(" \t\r\n\f\va b\v\f\n\r\t "), "a b");
  EXPECT_EQ(trim_ascii("\u00a0x\u3000"), "\u00a0x\u3000");
  EXPECT_EQ(trim_ascii(" \n\t "), "");
  EXPECT_EQ(trim_ascii(""), "");
}

TEST(Unicode, Properties) {
  EXPECT_TRUE(is_alphabetic(U'é'));
  EXPECT_TRUE(is_alphabetic(0x0905));   // Devanagari A
  EXPECT_TRUE(is_alphabetic(0x093E));   // a vowel sign: Alphabetic, though a mark
  EXPECT_TRUE(is_alphabetic(0x2160));   // Roman numeral one (Nl)
  EXPECT_FALSE(is_alphabetic(U'1'));
  EXPECT_FALSE(is_alphabetic(U'_'));
  EXPECT_TRUE(is_numeric(0x0663));  // Arabic-Indic three (Nd)
  EXPECT_TRUE(is_numeric(0x2160));  // Nl
  EXPECT_TRUE(is_numeric(0x00BD));  // one half (No)
  EXPECT_FALSE(is_numeric(U'a'));
  EXPECT_TRUE(is_uppercase(U'É'));
  EXPECT_FALSE(is_uppercase(U'é'));
  EXPECT_FALSE(is_uppercase(0x01C5));  // titlecase Dž is neither
  EXPECT_TRUE(is_lowercase(U'ß'));
}

TEST(Unicode, CaseMappings) {
  EXPECT_EQ(to_lower("HeLLo"), "hello");
  EXPECT_EQ(to_lower("ÀÉÎ"), "àéî");
  EXPECT_EQ(to_lower("\u0130"), "i\u0307");  // one character becomes two
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");       // final sigma
  // A sigma with a letter after it takes the ordinary form, so the final form depends on the
  // neighbours and not on the character alone.
  EXPECT_EQ(to_lower("ΣΑ"), "σα");
  EXPECT_EQ(to_upper("straße"), "STRASSE");
  EXPECT_EQ(to_upper("ﬁx"), "FIX");
  EXPECT_EQ(to_upper("abc é"), "ABC É");
  EXPECT_EQ(upper_of(U'ß'), U"SS");
  EXPECT_EQ(upper_of(U'a'), U"A");
  // Case mapping decodes its input and replaces an invalid byte, whereas the trim functions leave
  // such a byte in place.
  EXPECT_EQ(to_upper("\xff"), "\uFFFD");
}

TEST(Unicode, LevenshteinInCodePoints) {
  struct Case {
    std::string_view a, b;
    std::size_t d;
  } cases[] = {{"", "", 0},          {"", "abc", 3},        {"abc", "", 3},           {"kitten", "sitting", 3},
               {"port", "prot", 2},  {"outdir", "out_dir", 1}, {"é", "e", 1},         {"日本", "日本語", 1},
               {"flaw", "lawn", 2}};
  // Swapped neighbours count as two edits (\"port\" to \"prot\"), and \"flaw\" to \"lawn\" is one
  // deletion plus one insertion. Both argument orders are checked because the distance is
  // symmetric.
  for (const auto& c : cases) {
    EXPECT_EQ(levenshtein(c.a, c.b), c.d) << c.a << " / " << c.b;
    EXPECT_EQ(levenshtein(c.b, c.a), c.d);
  }
}

TEST(Contains, AgreesWithFindAtEveryPlacement) {
  // Needles of every length class placed at each offset of texts around the 32- and 16-position
  // steps (the longest needle too), and of texts long enough for the 64-position steps of the
  // widest instructions, with near misses (first and last byte right, middle wrong) everywhere
  // else.
  std::vector<std::size_t> sizes;
  for (std::size_t size = 0; size < 84; ++size) sizes.push_back(size);
  for (std::size_t size = 270; size < 350; size += 3) sizes.push_back(size);
  for (std::string_view needle : {"x", "ab", "a.b", "if (", "process.env", "new Worker(new URL("}) {
    for (std::size_t size : sizes) {
      std::string miss(size, '-');
      // Fills the text with spoiled needles: for \"a.b\" and size 7 it becomes \"a#ba#b-\".
      // Needles of one or two bytes are left intact, so there the text holds real matches, which
      // is why the check below compares with std::string::find instead of expecting false.
      for (std::size_t i = 0; i + needle.size() <= size; i += needle.size()) {
        miss.replace(i, needle.size(), needle);
        if (needle.size() > 2) miss[i + 1] = '#';
      }
      EXPECT_EQ(text::contains(miss, needle), miss.find(needle) != std::string::npos) << needle << " in " << miss;
      for (std::size_t at = 0; at + needle.size() <= size; ++at) {
        std::string hit = miss;
        hit.replace(at, needle.size(), needle);
        EXPECT_TRUE(text::contains(hit, needle)) << needle << " at " << at << " of " << size;
      }
    }
  }
  EXPECT_TRUE(text::contains("abc", ""));
  EXPECT_FALSE(text::contains("ab", "abc"));
  // find gives each occurrence in turn, from any start.
  std::string many(70, '.');
  for (std::size_t at : {0, 15, 16, 31, 40, 66}) many.replace(at, 4, "if (");
  std::vector<std::size_t> found;
  // The search resumes one byte after each hit, not after the whole needle, so that overlapping
  // matches would be found as well.
  for (std::size_t at = text::find(many, "if ("); at != std::string::npos; at = text::find(many, "if (", at + 1))
    found.push_back(at);
  EXPECT_EQ(found, (std::vector<std::size_t>{0, 16, 31, 40, 66}));  // the one at 16 overwrote the one at 15
  // A start beyond the 70 bytes finds nothing. From 67 only \"f (\" is left, so the dots before it
  // must not be reported.
  EXPECT_EQ(text::find(many, "if (", 71), std::string::npos);
  EXPECT_EQ(text::find(many, ".", 67), std::string::npos);
  std::string longer(700, '.');
  // Places sit around multiples of 64: 60 ends just before one, 64 starts on one, 127 and 511
  // straddle one. 696 is the last position where four bytes fit into 700.
  const std::vector<std::size_t> places = {3, 60, 64, 127, 300, 380, 384, 511, 640, 696};
  for (std::size_t at : places) longer.replace(at, 4, "if (");
  found.clear();
  for (std::size_t at = text::find(longer, "if ("); at != std::string::npos; at = text::find(longer, "if (", at + 1))
    found.push_back(at);
  EXPECT_EQ(found, places);
}

}  // namespace
}  // namespace vornel::text
