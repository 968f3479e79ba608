/*
 * Checks the JSON library from outside: text goes in through json::parse or a json::Reader, and
 * the tests compare exact error messages, decoded values and written bytes. The parsing tests fix
 * where an error is reported, how deep input may nest and how numbers are classed. The writer
 * tests fix one spelling for each value they cover, and the round trip joins both sides by parsing
 * what was written. In the expected positions lines count from 1, and the column is the number of
 * bytes taken on that line, so column 0 means that none of it has been read.
 */
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "json/json.hpp"

namespace json = vornel::json;

namespace {

// The text is a std::string because some inputs are built at run time, such as nested(128). The
// name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct ErrorCase {
  const char* name;
  std::string text;
  std::string message;  // full message with position
};

class ParseErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParseErrors, MessageAndPosition) {
  const auto& c = GetParam();
  auto r = json::parse(c.text);
  // Stops the case if parsing succeeded, since error() may only be asked of a result without a
  // value.
  ASSERT_FALSE(r.has_value()) << c.name;
  EXPECT_EQ(r.error().message(), c.message) << c.name;
}

// Builds balanced arrays inside each other: nested(2) is `[[]]`, so the innermost array sits at
// level depth.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

INSTANTIATE_TEST_SUITE_P(
    Reader, ParseErrors,
    ::testing::Values(
        ErrorCase{"empty", "", "EOF while parsing a value at line 1 column 0"},
        ErrorCase{"only_space", "   ", "EOF while parsing a value at line 1 column 3"},
        ErrorCase{"trailing_chars", "{}x", "trailing characters at line 1 column 3"},
        ErrorCase{"trailing_after_space", "1 2", "trailing characters at line 1 column 3"},
        ErrorCase{"array_trailing_comma", "[1,]", "trailing comma at line 1 column 4"},
        ErrorCase{"object_trailing_comma", "{\"a\":1,}", "trailing comma at line 1 column 8"},
        ErrorCase{"trailing_comma_multiline", "{\n  \"a\": 1,\n}", "trailing comma at line 3 column 1"},
        ErrorCase{"list_comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        ErrorCase{"list_comma_line2", "[\n1 x]", "expected `,` or `]` at line 2 column 3"},
        ErrorCase{"object_comma", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        ErrorCase{"colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
        ErrorCase{"key_not_string", "{1:2}", "key must be a string at line 1 column 2"},
        ErrorCase{"eof_list", "[", "EOF while parsing a list at line 1 column 1"},
        ErrorCase{"eof_list_after_elem", "[1", "EOF while parsing a list at line 1 column 2"},
        ErrorCase{"eof_object", "{", "EOF while parsing an object at line 1 column 1"},
        ErrorCase{"eof_object_after_key", "{\"a\"", "EOF while parsing an object at line 1 column 4"},
        ErrorCase{"eof_value_after_colon", "{\"a\":", "EOF while parsing a value at line 1 column 5"},
        ErrorCase{"eof_string", "\"abc", "EOF while parsing a string at line 1 column 4"},
        ErrorCase{"ident_eof", "tru", "EOF while parsing a value at line 1 column 3"},
        ErrorCase{"ident", "trux", "expected ident at line 1 column 4"},
        ErrorCase{"ident_null", "nul1", "expected ident at line 1 column 4"},
        ErrorCase{"expected_value", "]", "expected value at line 1 column 1"},
        ErrorCase{"expected_value_word", "[x]", "expected value at line 1 column 2"},
        ErrorCase{"bad_escape", "\"\\x\"", "invalid escape at line 1 column 3"},
        ErrorCase{"bad_hex", "\"\\u12G4\"", "invalid escape at line 1 column 6"},
        ErrorCase{"short_hex", "\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        ErrorCase{"lone_trailing", "\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        ErrorCase{"lone_leading_pair", "\"\\ud800\\u0041\"",
                  "lone leading surrogate in hex escape at line 1 column 13"},
        ErrorCase{"leading_then_quote", "\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        ErrorCase{"leading_then_other_escape", "\"\\ud800\\n\"",
                  "unexpected end of hex escape at line 1 column 9"},
        ErrorCase{"control_char", std::string("\"a\x01\""),
                  "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        ErrorCase{"raw_newline_in_string", "\"a\nb\"",
                  "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        ErrorCase{"bad_utf8", "\"\xff\"", "invalid unicode code point at line 1 column 3"},
        ErrorCase{"leading_zero", "01", "invalid number at line 1 column 2"},
        ErrorCase{"minus_eof", "-", "EOF while parsing a value at line 1 column 1"},
        ErrorCase{"minus_letter", "-a", "invalid number at line 1 column 2"},
        ErrorCase{"dot_eof", "1.", "EOF while parsing a value at line 1 column 2"},
        ErrorCase{"dot_letter", "1.e5", "invalid number at line 1 column 3"},
        ErrorCase{"exp_eof", "1e", "EOF while parsing a value at line 1 column 2"},
        ErrorCase{"exp_letter", "1e+x", "invalid number at line 1 column 4"},
        ErrorCase{"out_of_range", "1e400", "number out of range at line 1 column 5"},
        ErrorCase{"out_of_range_neg", "[-1.5e999]", "number out of range at line 1 column 9"},
        ErrorCase{"depth_128", nested(128), "recursion limit exceeded at line 1 column 128"},
        ErrorCase{"depth_128_objects", std::string(127, '[') + "{\"a\":1}" + std::string(127, ']'),
                  "recursion limit exceeded at line 1 column 128"}),
    [](const ::testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

TEST(Reader, AcceptsDepth127AndScalarsAtTop) {
  // Level 127 is the deepest that parses; one bracket more is the depth_128 error case above.
  EXPECT_TRUE(json::parse(nested(127)).has_value());
  // A scalar is a whole document by itself, and spaces, newlines and carriage returns around the
  // value are accepted.
  for (const char* ok : {"null", " true ", "false", "0", "-0", "1.5", "\"x\"", "[]", "{}", "\n{\"a\":[1,{}]}\r\n"})
    EXPECT_TRUE(json::parse(ok).has_value()) << ok;
}

// A byte order mark is passed over at the start only (editors on some systems
// write one before package.json, tsconfig.json or a data file).
TEST(Reader, ALeadingByteOrderMarkIsPassedOver) {
  auto v = json::parse("\xEF\xBB\xBF{\"a\":1}");
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // good result.
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ(json::write(*v), "{\"a\":1}");
  EXPECT_TRUE(json::parse("\xEF\xBB\xBF 7").has_value());
  // With the mark passed over, nothing is left, and an empty document is an error.
  EXPECT_FALSE(json::parse("\xEF\xBB\xBF").has_value());
  // The literal is split before the 1 because a hex escape takes every hex digit after it: `\xBF1`
  // would be read as one escape.
  EXPECT_FALSE(json::parse("{\"a\":\xEF\xBB\xBF" "1}").has_value()) << "elsewhere it is no white space";
  // One mark is skipped; a second one is met as ordinary input and refused.
  EXPECT_FALSE(json::parse("\xEF\xBB\xBF\xEF\xBB\xBF{}").has_value());
}

TEST(Reader, DecodesStrings) {
  // The raw literal hands the backslashes to the parser untouched. The surrogates d83d and de00
  // combine as 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, which is f0 9f 98 80 in UTF-8.
  auto v = json::parse(R"(["a\"b\\c\/\b\f\n\r\t", "\u00e9\u20ac", "\ud83d\ude00", "é"])");
  ASSERT_TRUE(v.has_value()) << v.error().message();
  // Refers to the array inside v, so v has to stay alive while it is used.
  const auto& a = *v->as_array();
  EXPECT_EQ(*a[0].as_string(), "a\"b\\c/\b\f\n\r\t");
  EXPECT_EQ(*a[1].as_string(), "\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(*a[2].as_string(), "\xf0\x9f\x98\x80");
  EXPECT_EQ(*a[3].as_string(), "\xc3\xa9");
}

TEST(Reader, NumberKinds) {
  struct Case {
    const char* text;
    json::Number::Type type;
    const char* written;
  };
  // Integers keep full precision up to the 64-bit limits: 2^64 - 1 is still PosInt and -2^63 still
  // NegInt, while one step further falls back to a rounded Float. `-0` is a Float because an
  // integer would lose the sign. A fraction or exponent makes a Float even for a whole value, so
  // `2.5E3` is written as 2500.0. Underflow gives zero without an error, unlike 1e400, which is
  // out of range.
  const Case cases[] = {
      {"0", json::Number::Type::PosInt, "0"},
      {"18446744073709551615", json::Number::Type::PosInt, "18446744073709551615"},
      {"18446744073709551616", json::Number::Type::Float, "1.8446744073709552e19"},
      {"-1", json::Number::Type::NegInt, "-1"},
      {"-9223372036854775808", json::Number::Type::NegInt, "-9223372036854775808"},
      {"-9223372036854775809", json::Number::Type::Float, "-9.223372036854776e18"},
      {"-0", json::Number::Type::Float, "-0.0"},
      {"1.0", json::Number::Type::Float, "1.0"},
      {"2.5E3", json::Number::Type::Float, "2500.0"},
      {"1e-400", json::Number::Type::Float, "0.0"},
      {"0.1", json::Number::Type::Float, "0.1"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    ASSERT_TRUE(v->is_number());
    EXPECT_EQ(v->as_number()->type, c.type) << c.text;
    EXPECT_EQ(json::write(*v), c.written) << c.text;
  }
}

TEST(Writer, ShortestDoubles) {
  struct Case {
    double d;
    const char* text;
  };
  // The text is the shortest that reads back as the same double, so 0.30000000000000004 needs all
  // its 17 digits. Plain notation reaches up to 1e15 and down to 0.00001; 1e16 and 1e-6 are the
  // first tested values on either side to use an exponent. Whole numbers in plain notation keep
  // `.0`, which makes them parse as Float again. JSON has no spelling for infinity or NaN, so both
  // become null.
  const Case cases[] = {
      {1.5, "1.5"},
      {100.0, "100.0"},
      {1e300, "1e300"},
      {0.0, "0.0"},
      {-2.5, "-2.5"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {123456.789, "123456.789"},
      {0.001, "0.001"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1.2345678901234568e20, "1.2345678901234568e20"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::format_double(c.d), c.text) << c.text;
}

TEST(Writer, StringEscapes) {
  EXPECT_EQ(json::quote(std::string("a\"b\\c\n\t\r\b\f\x01\x1f/\xc3\xa9\x7f", 16)),
            "\"a\\\"b\\\\c\\n\\t\\r\\b\\f\\u0001\\u001f/\xc3\xa9\x7f\"");
  // The length is given because a plain C string would end at the NUL and come out empty.
  EXPECT_EQ(json::quote(std::string("\0", 1)), "\"\\u0000\"");
  EXPECT_EQ(json::quote(""), "\"\"");
}

// Long strings are scanned a word at a time: every byte that needs an escape
// is found wherever it stands in a word, next to bytes that look alike
// (0x1f/0x20, '"' and '#', '\\' and ']', high bytes) and at the very end,
// also in strings long enough for the blocks that write escapes unguessed, and
// in ones long enough for the processor's widest instructions where it has them
// (32-byte blocks spread in one store, a tail of fewer bytes after them).
TEST(Writer, StringEscapesAtEveryPlaceOfALongString) {
  // Escapes one byte at a time by the plain rules, as the yardstick for the fast writer. It shares
  // no code with json::quote, so an error in block handling cannot hide in both.
  auto reference = [](const std::string& s) {
    std::string out = "\"";
    // The bytes must be unsigned: as a signed char, 0xe9 would be negative and pass the `c < 0x20`
    // test below.
    for (unsigned char c : s) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    return out + "\"";
  };
  // The length 7 keeps the final NUL, which is one of the bytes to escape.
  const std::string specials = std::string("\"\\\n\t\x01\x1f\0", 7);
  const std::string neighbours = "\x20#]\x7f\x80\xe9\xff";
  // The lengths lie on and around multiples of 8, 16 and 32, so that both full blocks and short
  // tails are met.
  for (std::size_t length : {1, 7, 8, 9, 16, 23, 33, 50, 64, 300, 383}) {
    for (std::size_t at = 0; at < length; ++at) {
      for (char special : specials) {
        for (char filler : neighbours) {
          std::string s(length, filler);
          s[at] = special;
          // A second special byte three places on puts two hits close together, often in the same
          // word. With length 9 and at 5 they stand at 5 and 8; with at 6 there is no room and
          // only one is set.
          if (at + 3 < length) s[at + 3] = special;
          // Special and filler are printed as numbers because many of them are not printable.
          ASSERT_EQ(json::quote(s), reference(s)) << length << " " << at << " " << int(special) << " " << int(filler);
        }
      }
    }
  }

  // Many escapes in one block, six-byte ones packed as tight as they come, plain runs between and
  // after them ending where the text ends, written after text already in the string.
  auto pattern = [](std::size_t length, std::size_t every, char special, char filler) {
    std::string s(length, filler);
    for (std::size_t i = 0; i < length; i += every) s[i] = special;
    return s;
  };
  for (std::size_t length : {15, 16, 17, 31, 32, 33, 47, 100, 1000, 5003}) {
    for (std::size_t every : {1, 2, 3, 5, 15, 17}) {
      for (char special : {'\x01', '\t', '"'}) {
        for (std::size_t before : {0, 1, 13, 100}) {
          std::string s = pattern(length, every, special, 'a');
          // Places a two-byte escape just before the last byte, so a single byte remains to be
          // written after it.
          if (length > 2) s[length - 2] = '\n';
          std::string out(before, '.');
          // write_string appends, so the dots already in out must survive. Their number also
          // shifts where the output starts.
          json::write_string(out, s);
          ASSERT_EQ(out, std::string(before, '.') + reference(s)) << length << " " << every << " " << int(special);
        }
      }
    }
  }
}

TEST(Value, ObjectsKeepByteOrderAndLaterDuplicate) {
  // Byte order puts B (0x42) before _ (0x5f), a (0x61) and b, and the UTF-8 lead byte 0xc3 last.
  // The key a appears twice, and the later value 4 wins.
  auto v = json::parse(R"({"b":1,"a":2,"B":3,"a":4,"_":5,"\u00e9":6})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(json::write(*v), "{\"B\":3,\"_\":5,\"a\":4,\"b\":1,\"\xc3\xa9\":6}");

  json::Object o;
  o.insert_or_assign("zeta", 1);
  o.insert_or_assign("Alpha", 2);
  o["build"] = json::Value(json::Array{1, "x", nullptr, true});
  // Assigning to a key that is present replaces its value and adds no second entry.
  o.insert_or_assign("zeta", 3);
  EXPECT_EQ(json::write(json::Value(o)), "{\"Alpha\":2,\"build\":[1,\"x\",null,true],\"zeta\":3}");
  // The result tells whether a key was removed, so the second erase of the same key gives false.
  EXPECT_TRUE(o.erase("Alpha"));
  EXPECT_FALSE(o.erase("Alpha"));
  ASSERT_NE(o.find("zeta"), nullptr);
  // A prefix of a stored key is no match.
  EXPECT_EQ(o.find("zet"), nullptr);
}

TEST(Writer, PrettyTwoSpaces) {
  auto v = json::parse(R"({"d":[],"a":[1,{"b":null}],"c":{},"s":"x"})");
  ASSERT_TRUE(v.has_value());
  // Members come out in key order, not input order. Empty arrays and objects stay on one line, and
  // no newline follows the last brace.
  EXPECT_EQ(json::write_pretty(*v),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"b\": null\n"
            "    }\n"
            "  ],\n"
            "  \"c\": {},\n"
            "  \"d\": [],\n"
            "  \"s\": \"x\"\n"
            "}");
  EXPECT_EQ(json::write_pretty(json::Value(3)), "3");
}

TEST(Writer, RoundTrip) {
  // The text is already in the writer's own form, with sorted keys, no spaces and shortest
  // numbers, so writing it must give the same bytes.
  const char* text = R"({"a":[1,-2,3.25,"x\u0001y",true,false,null],"b":{"c":{}},"e":1e300})";
  auto v = json::parse(text);
  ASSERT_TRUE(v.has_value());
  std::string out = json::write(*v);
  EXPECT_EQ(out, "{\"a\":[1,-2,3.25,\"x\\u0001y\",true,false,null],\"b\":{\"c\":{}},\"e\":1e300}");
  auto again = json::parse(out);
  ASSERT_TRUE(again.has_value());
  // Compares values and not text, which shows that parsing the output loses nothing; the pretty
  // form below must give the same value despite its white space.
  EXPECT_EQ(*again, *v);
  auto pretty = json::parse(json::write_pretty(*v));
  ASSERT_TRUE(pretty.has_value());
  EXPECT_EQ(*pretty, *v);
}

TEST(Reader, IgnoreValueIsIterativeAndChecksSyntax) {
  // Deep nesting well past the recursion limit is fine when skipped.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  json::Reader r(deep);
  EXPECT_TRUE(r.ignore_value());
  // Skipping takes one value, and end() then confirms that nothing is left after it.
  EXPECT_TRUE(r.end());

  struct Case {
    const char* text;
    const char* message;
  };
  // Skipping reports some errors differently from json::parse: `[1,]` is "expected value" here but
  // "trailing comma" there, and a comma before a closing brace is reported as a bad key. The
  // positions are the same.
  const Case bad[] = {
      {"[1,]", "expected value at line 1 column 4"},
      {"{\"a\":1,}", "key must be a string at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[[", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":\"\\q\"}", "invalid escape at line 1 column 8"},
      {"[01]", "invalid number at line 1 column 3"},
  };
  for (const auto& c : bad) {
    json::Reader rr(c.text);
    EXPECT_FALSE(rr.ignore_value()) << c.text;
    EXPECT_EQ(rr.error_message(), c.message) << c.text;
  }
}

TEST(Reader, InvalidTypeDescriptions) {
  struct Case {
    const char* text;
    const char* message;
  };
  // A scalar is read in order to be quoted in the message, so the column is that of its last byte:
  // 3 for ` 12`. An array or object is named without being entered, which leaves column 0. Strings
  // are shown with their escapes written again.
  const Case cases[] = {
      {"null", "invalid type: null, expected a boolean at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected a boolean at line 1 column 4"},
      {" 12", "invalid type: integer `12`, expected a boolean at line 1 column 3"},
      {"-3", "invalid type: integer `-3`, expected a boolean at line 1 column 2"},
      {"1.5", "invalid type: floating point `1.5`, expected a boolean at line 1 column 3"},
      {"\"a\\\"b\\n\"", "invalid type: string \"a\\\"b\\n\", expected a boolean at line 1 column 8"},
      {"[1]", "invalid type: sequence, expected a boolean at line 1 column 0"},
      {"{}", "invalid type: map, expected a boolean at line 1 column 0"},
  };
  for (const auto& c : cases) {
    json::Reader r(c.text);
    // Moves to the first byte of the value, which is where invalid_type_here is to look.
    r.skip_ws();
    // The call records the error in the reader and itself yields false; the text is then fetched
    // with error_message().
    EXPECT_FALSE(r.invalid_type_here("a boolean"));
    EXPECT_EQ(r.error_message(), c.message) << c.text;
  }
}

}  // namespace
