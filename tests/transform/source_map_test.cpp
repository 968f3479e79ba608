#include "transform/source_map.hpp"

#include <gtest/gtest.h>

#include <array>

#include <fmt/format.h>

#include "node_eval.hpp"
#include "platform/text.hpp"

namespace vornel::transform {
namespace {

TEST(SourceMap, Json) {
  EXPECT_EQ(write_source_map_json("src/App.tsx", "a\n"),
            "{\"file\":\"App.js\",\"mappings\":\"\",\"names\":[],\"sourceRoot\":\"\",\"sources\":[\"App.tsx\"],"
            "\"sourcesContent\":[\"a\\n\"],\"version\":3}");
  auto file_of = [](std::string_view path) {
    auto m = write_source_map_json_without_sources(path);
    auto at = m.find("\"file\":\"") + 8;
    auto src = m.find("\"sources\":[\"") + 12;
    return m.substr(at, m.find('"', at) - at) + "|" + m.substr(src, m.find('"', src) - src);
  };
  EXPECT_EQ(file_of("main.ts"), "main.js|main.ts");
  EXPECT_EQ(file_of("c\\component.jsx"), "component.js|component.jsx");
  EXPECT_EQ(file_of("lib.js"), "lib.js|lib.js");
  EXPECT_EQ(file_of("my.tsconfig.ts"), "my.jsconfig.js|my.tsconfig.ts");
  EXPECT_EQ(file_of(""), "unknown|unknown");
  EXPECT_EQ(file_of("dir/"), "unknown|unknown");
  EXPECT_EQ(file_of("bad\xff.ts"), "unknown|unknown");
  EXPECT_NE(write_source_map_json("a.js", "\"\\\t\x1b").find("[\"\\\"\\\\\\t\\u001b\"]"), std::string::npos);
}

TEST(SourceMap, SetSourcesContent) {
  json::Value map;
  set_sources_content(map, "a\n");
  EXPECT_EQ(json::write(map), "{\"sourcesContent\":[\"a\\n\"]}");
  // A map built without sources content and completed equals the full map.
  auto parsed = json::parse(write_source_map_json_without_sources("src/App.tsx"));
  ASSERT_TRUE(parsed);
  set_sources_content(*parsed, "a\n");
  EXPECT_EQ(json::write(*parsed), write_source_map_json("src/App.tsx", "a\n"));
  set_sources_content(*parsed, "b");
  EXPECT_EQ(json::write(*parsed), write_source_map_json("src/App.tsx", "b"));
}

TEST(SourceMap, Modes) {
  std::string code = "x";
  auto full = write_source_map_json("src/m.ts", "s");
  EXPECT_EQ(apply_source_map(code, "src/m.ts", "s", "external"), full);
  EXPECT_EQ(apply_source_map(code, "src/m.ts", "s", "hidden"), full);
  EXPECT_EQ(apply_source_map(code, "src/m.ts", "s", "whatever"), full);
  EXPECT_EQ(code, "x");
  auto nosources = apply_source_map(code, "src/m.ts", "s", "nosources");
  EXPECT_EQ(nosources, "{\"file\":\"m.js\",\"mappings\":\"\",\"names\":[],\"sourceRoot\":\"\",\"sources\":[\"m.ts\"],"
                       "\"version\":3}");
  EXPECT_EQ(apply_source_map(code, "src/m.ts", "s", "inline"), std::nullopt);
  EXPECT_EQ(code, "x\n//# sourceMappingURL=data:application/json;base64," + text::base64_encode(full));
}

using Lines = std::vector<std::vector<MappingSegment>>;

TEST(Mappings, DecodeAndEncode) {
  struct Case {
    const char* text;
    Lines lines;
  } cases[] = {
      {"", {{}}},
      {"AAAA", {{{0, 0, 0, 0}}}},
      {"AAgBC", {{{0, 0, 16, 1}}}},
      {"2H,D", {{{123}, {122}}}},  // relative within the line
      {"AAAA;AACA,EAAE;;C", {{{0, 0, 0, 0}}, {{0, 0, 1, 0}, {2, 0, 1, 2}}, {}, {{1}}}},
      {"AAAAA,CAAAC", {{{0, 0, 0, 0, 0}, {1, 0, 0, 0, 1}}}},
  };
  for (const auto& c : cases) {
    auto lines = decode_mappings(c.text);
    ASSERT_TRUE(lines) << c.text;
    EXPECT_EQ(*lines, c.lines) << c.text;
    EXPECT_EQ(encode_mappings(c.lines), c.text);
  }
  for (const char* bad : {"A!", "AAA", "g", "AAAAAA", "gggggggggggggB"}) EXPECT_FALSE(decode_mappings(bad)) << bad;
  // Deltas on both sides of the one-digit range (-15 .. 15), and large ones, come back as written.
  Lines edges = {{}};
  for (long long d : {0LL, 1LL, -1LL, 15LL, -15LL, 16LL, -16LL, 17LL, -17LL, 511LL, -512LL, 1LL << 40, -(1LL << 40)})
    edges[0].push_back({static_cast<long long>(edges[0].size()) * 100, 0, d, -d});
  auto decoded = decode_mappings(encode_mappings(edges));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, edges);
  EXPECT_EQ(encode_mappings({{{0, 0, 15, -15}}, {{0, 0, 31, -31}}}), "AAef;AAgBhB");
}

// Decoded segments of a shifted map as "line:column>source line:source column".
// `extra` is a member put before the others: one with an escaped key makes the
// map be read whole instead of moved in place.
std::string shifted_positions(std::string_view before, std::string_view after, const std::vector<TextEdit>& edits,
                              const Lines& segments, std::string_view extra = "") {
  std::string map = "{" + std::string(extra) + "\"mappings\":" + json::quote(encode_mappings(segments)) +
                    ",\"sourcesContent\":[\"keep\"]}";
  auto shifted = shift_source_map(map, before, after, edits);
  if (!shifted) return "unreadable";
  if (shifted->find("\"sourcesContent\":[\"keep\"]") == std::string::npos) return "lost members";
  auto doc = json::parse(*shifted);
  auto lines = decode_mappings(*doc->as_object()->find("mappings")->as_string());
  std::string out;
  for (std::size_t l = 0; l < lines->size(); ++l)
    for (const auto& seg : (*lines)[l])
      out += fmt::format("{}{}:{}>{}:{}", out.empty() ? "" : " ", l, seg[0], seg[2], seg[3]);
  return out;
}

TEST(ShiftSourceMap, MappingsFollowTheirText) {
  struct Case {
    const char* name;
    std::string before, after;
    std::vector<TextEdit> edits;
    Lines segments;
    const char* want;
  } cases[] = {
      {"after a longer specifier on its line", "import a from \"./a\";f()\ng()",
       "import a from \"/src/a.1234.js\";f()\ng()", {{14, 5, 16}},
       {{{0, 0, 0, 0}, {20, 0, 0, 20}}, {{0, 0, 1, 0}}}, "0:0>0:0 0:31>0:20 1:0>1:0"},
      {"after a shorter one", "import \"../../lib/long-name\";x", "import \"/l.js\";x", {{7, 21, 7}},
       {{{29, 0, 0, 29}}}, "0:15>0:29"},
      {"inside the literal: its start", "import \"./a\";", "import \"/a.1234.js\";", {{7, 5, 12}},
       {{{9, 0, 0, 9}, {12, 0, 0, 12}}}, "0:7>0:9 0:19>0:12"},
      {"two edits on one line add up", "import \"./a\";import \"./b\";z", "import \"/aa\";import \"/bbb\";z",
       {{7, 5, 5}, {20, 5, 6}}, {{{13, 0, 0, 13}, {26, 0, 0, 26}}}, "0:13>0:13 0:27>0:26"},
      // Columns count UTF-16 units: the emoji is two, "ü" one.
      {"UTF-16 columns", "/*\xF0\x9F\x98\x80\xC3\xBC*/import \"./a\";x", "/*\xF0\x9F\x98\x80\xC3\xBC*/import \"/a.js\";x",
       {{17, 5, 7}}, {{{20, 0, 0, 20}}}, "0:22>0:20"},
      {"text put in front", "a\nb", "h1\nh2\na\nb", {{0, 0, 6}}, {{{0, 0, 0, 0}}, {{0, 0, 1, 0}}},
       "2:0>0:0 3:0>1:0"},
      {"lines removed", "a\nb\nc", "X\nc", {{0, 3, 1}}, {{{0, 0, 0, 0}}, {}, {{0, 0, 2, 0}}}, "0:0>0:0 1:0>2:0"},
      {"past the end of its line", "ab\nc", "abcd\nc", {{0, 1, 3}}, {{{5, 0, 0, 5}}}, "0:7>0:5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shifted_positions(c.before, c.after, c.edits, c.segments), c.want) << c.name;
    EXPECT_EQ(shifted_positions(c.before, c.after, c.edits, c.segments, "\"\\u0078\":1,"), c.want) << c.name << ", read whole";
  }
  // Segments out of order within a line come out sorted by column.
  EXPECT_EQ(shifted_positions("import \"./a\";x = 1", "import \"/a.js\";x = 1", {{7, 5, 7}},
                              {{{17, 0, 0, 17}, {13, 0, 0, 13}, {0, 0, 0, 0}}}),
            "0:0>0:0 0:15>0:13 0:19>0:17");
  EXPECT_FALSE(shift_source_map("{\"mappings\":\"A!\"}", "a", "a", {}));
  EXPECT_FALSE(shift_source_map("not json", "a", "a", {}));
  EXPECT_FALSE(shift_source_map("{\"version\":3}", "a", "a", {}));
}

// Everything but the mappings is kept byte for byte, however it is written;
// a map that is not one object of members is not read.
TEST(ShiftSourceMap, OtherMembersStayAsWritten) {
  const std::string before = "import \"./a\";x", after = "import \"/a.1234.js\";x";
  const std::vector<TextEdit> edits{{7, 5, 12}};
  const std::string head = "{ \"version\" : 3,\n \"sources\": [\"a.js\", null],\"x\":{\"y\":[1.5e3,true,false]},\n";
  const std::string tail = ",\"sourcesContent\":[\"import \\\"./a\\\";\\u2028x\"] }\n";
  auto shifted = shift_source_map(head + "\"mappings\": \"AAAA,aAAa\"" + tail, before, after, edits);
  ASSERT_TRUE(shifted);
  EXPECT_EQ(*shifted, head + "\"mappings\": \"AAAA,oBAAa\"" + tail);
  for (const char* bad : {"{\"mappings\":\"AAAA\",}", "{\"mappings\":\"AAAA\"} x", "[\"mappings\",\"AAAA\"]",
                          "{\"mappings\":\"AAAA\",\"a\":[1}", "{\"mappings\":\"AAAA\",\"a\":nope}"})
    EXPECT_FALSE(shift_source_map(bad, before, after, edits)) << bad;
}

// Applying the edits that diff_texts finds to the first text gives the
// second; the edits stay small where the texts differ in a few places.
TEST(DiffTexts, EditsRebuildTheSecondText) {
  struct Case {
    const char* name;
    std::string before, after;
    std::size_t most_changed;  // bytes of `after` inside replacements, at most
  } cases[] = {
      {"equal", "const a = 1;", "const a = 1;", 0},
      {"a value substituted", "const m = import.meta.env.MODE;\nfoo(m);\nbar(m);\n",
       "const m = \"production\";\nfoo(m);\nbar(m);\n", 12},
      {"a branch dropped", "a();if(false){dev1();dev2();dev3();dev4()}else{prod()}b();c();d();",
       "a();prod();b();c();d();", 8},
      {"text added at both ends", "middle part of the text, long enough to resync\n",
       "head;\nmiddle part of the text, long enough to resync\ntail\n", 12},
      {"all different", "abcdefghijklmnopqrstuvwxyz", "0123456789", 10},
      {"to empty", "something", "", 0},
      {"from empty", "", "something", 9},
  };
  for (const auto& c : cases) {
    auto edits = diff_texts(c.before, c.after);
    std::string rebuilt;
    std::size_t pos = 0, at = 0, changed = 0;
    for (const auto& e : edits) {
      ASSERT_GE(e.offset, pos) << c.name;
      rebuilt += c.before.substr(pos, e.offset - pos);
      at += e.offset - pos;
      rebuilt += c.after.substr(at, e.replacement_length);
      at += e.replacement_length;
      changed += e.replacement_length;
      pos = e.offset + e.length;
    }
    rebuilt += c.before.substr(pos);
    EXPECT_EQ(rebuilt, c.after) << c.name;
    EXPECT_LE(changed, c.most_changed) << c.name;
  }
}

// Printer mappings become segments grouped by generated line: one per generated position (the first),
// columns in UTF-16 units, names numbered in the order the mappings name them.
TEST(SourceMap, SegmentsFromMappings) {
  const std::string code = "ab\ncd\n\n";
  const std::string source = "x\n\xc3\xa9\xf0\x9d\x92\xb3y\n";  // "x", then "é𝒳y": y is at UTF-16 column 3
  struct Case {
    const char* name;
    std::vector<js::CodeMapping> mappings;
    Lines lines;
    std::vector<std::string> names;
  } cases[] = {
      {"in output order",
       {{0, 0, {}}, {1, 8, {}}, {1, 2, "n1"}, {3, 4, "n2"}, {4, 8, "n1"}},
       {{{0, 0, 0, 0}, {1, 0, 1, 3}}, {{0, 0, 1, 1, 1}, {1, 0, 1, 3, 0}}, {}, {}},
       {"n1", "n2"}},
      {"lines out of order",
       {{3, 4, "n2"}, {3, 0, "n3"}, {0, 0, {}}, {4, 8, {}}, {1, 8, {}}},
       {{{0, 0, 0, 0}, {1, 0, 1, 3}}, {{0, 0, 1, 1, 0}, {1, 0, 1, 3}}, {}, {}},
       {"n2", "n3"}},
      {"past either text", {{99, 0, {}}, {0, 99, {}}, {6, 9, {}}}, {{}, {}, {{0, 0, 1, 4}}, {}}, {}},
  };
  for (const auto& c : cases) {
    std::string out = code;
    auto map = apply_source_map(out, "m.js", source, "nosources", c.mappings);
    ASSERT_TRUE(map) << c.name;
    auto doc = json::parse(*map);
    ASSERT_TRUE(doc) << c.name;
    auto lines = decode_mappings(*doc->get("mappings")->as_string());
    ASSERT_TRUE(lines) << c.name;
    EXPECT_EQ(*lines, c.lines) << c.name;
    std::vector<std::string> names;
    for (const auto& n : *doc->get("names")->as_array()) names.emplace_back(*n.as_string());
    EXPECT_EQ(names, c.names) << c.name;
  }
}

// Deltas of every width, each side of where a field takes one more digit (15/16, 511/512,
// 16383/16384), forwards and back: the positions decode as they were given.
TEST(SourceMap, DeltasOfEveryWidth) {
  constexpr std::size_t kLine = 40000;
  const std::string code(kLine, 'a');
  std::string source;
  for (int i = 0; i < 12; ++i) source += std::string(kLine, 'b') + "\n";
  // Generated column, source line, source column.
  const std::vector<std::array<long long, 3>> at = {
      {0, 0, 0},       {15, 0, 15},      {31, 0, 16},     {47, 1, 0},      {558, 1, 511},   {1070, 2, 0},
      {1582, 2, 512},  {2605, 3, 0},     {3629, 3, 1023}, {20012, 4, 1},   {36396, 4, 16385},
      {36397, 5, 2},   {36398, 5, 513},  {36399, 6, 0},   {36400, 7, 16384}, {36401, 8, 0},
  };
  std::vector<js::CodeMapping> mappings;
  Lines expected(1);
  for (const auto& [column, line, original] : at) {
    mappings.push_back({static_cast<std::uint32_t>(column), static_cast<std::uint32_t>(line * (kLine + 1) + original), {}});
    expected[0].push_back({column, 0, line, original});
  }
  std::string out = code;
  auto map = apply_source_map(out, "m.js", source, "nosources", mappings);
  ASSERT_TRUE(map);
  auto doc = json::parse(*map);
  ASSERT_TRUE(doc);
  auto lines = decode_mappings(*doc->get("mappings")->as_string());
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, expected);
}

// Long lines are read a word at a time: columns stay in UTF-16 units wherever
// multi-byte characters and line ends fall within a word, whether the positions
// go on from each other (the texts are read from one to the next) or go back
// within a line (the line tables are used). Texts read in blocks: line ends and wide
// characters at every place in a block, and far more lines than bytes / 24.
TEST(SourceMap, ColumnsOfLongLinesWithWideCharacters) {
  std::vector<std::string> texts(3);
  const char* pieces[] = {"abcdefghij", "\xc3\xa9", "klmnopq", "\xf0\x9d\x92\xb3", "rs", "\n", "tuvwxyzABCDEFGHIJ", "\xe2\x82\xac"};
  for (int i = 0; i < 40; ++i) texts[0] += pieces[(i * 7) % 8];
  texts[0] += "end";
  for (int i = 0; i < 3000; ++i) texts[1] += i % 37 == 5 ? "\xc3\xa9\n" : i % 5 == 0 ? "x\n" : "\n";
  for (int i = 0; i < 400; ++i) texts[2] += std::string(static_cast<std::size_t>(i % 70), 'a') + (i % 3 ? "\n" : "\xe2\x82\xac\n");
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    // Every character start, with its line and UTF-16 column counted one byte at a time.
    struct Place {
      std::uint32_t offset;
      long long line, column;
    };
    std::vector<Place> places;
    long long line = 0, column = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      auto c = static_cast<unsigned char>(text[i]);
      if ((c & 0xC0) == 0x80) continue;
      places.push_back({static_cast<std::uint32_t>(i), line, column});
      if (c == '\n') {
        ++line;
        column = 0;
      } else {
        column += c >= 0xF0 ? 2 : 1;
      }
    }
    // Every character, or every 7th, 29th or 97th (positions then lie blocks apart, with line
    // ends and wide characters between them).
    for (auto [every, backwards] : {std::pair{1, false}, {7, false}, {29, false}, {97, false}, {1, true}}) {
      std::vector<js::CodeMapping> mappings;
      Lines want(static_cast<std::size_t>(line) + 1);
      for (std::size_t i = 0; i < places.size();) {
        std::size_t j = i;
        while (j < places.size() && places[j].line == places[i].line) ++j;
        for (std::size_t k = 0; k < j - i; ++k) {
          if ((i + k) % static_cast<std::size_t>(every) != 0) continue;
          const Place& p = places[backwards ? j - 1 - k : i + k];
          mappings.push_back({p.offset, p.offset, {}});
          want[static_cast<std::size_t>(p.line)].push_back({p.column, 0, p.line, p.column});
        }
        i = j;
      }
      std::string code = text;
      auto map = apply_source_map(code, "m.js", text, "nosources", mappings);
      ASSERT_TRUE(map);
      auto doc = json::parse(*map);
      ASSERT_TRUE(doc);
      auto lines = decode_mappings(*doc->get("mappings")->as_string());
      ASSERT_TRUE(lines);
      EXPECT_EQ(*lines, want) << (backwards ? "backwards" : "forwards") << " every " << every;
    }
  }
}

// Mappings move with the edits; those inside replaced text go, except at its start.
TEST(MoveMappings, FollowEdits) {
  std::vector<js::CodeMapping> m = {{0, 0, {}}, {5, 5, {}}, {7, 7, {}}, {12, 12, {}}, {20, 20, {}}};
  move_mappings(m, {{5, 4, 1}, {12, 0, 3}});
  std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
  for (const auto& x : m) got.emplace_back(x.generated, x.original);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> want = {{0, 0}, {5, 5}, {12, 12}, {20, 20}};
  EXPECT_EQ(got, want);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> offsets(const std::vector<js::CodeMapping>& m) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const auto& x : m) out.emplace_back(x.generated, x.original);
  return out;
}

// Replacements recorded as they are made carry mappings to the final text:
// left-to-right replacements make one round, one that goes back begins
// another, and a set of edits is a round of its own. Deleted text takes its
// mappings with it; replaced text keeps the one at its start.
TEST(EditTrail, MappingsFollowRecordedReplacements) {
  const std::string before = "aaa BBB ccc DDD eee fff";
  std::string text = before;
  // Each mapping's original offset is its place in `before`.
  std::vector<js::CodeMapping> m;
  for (std::uint32_t at : {0u, 4u, 5u, 8u, 12u, 16u, 20u}) m.push_back({at, at, {}});
  EditTrail trail;
  auto replace = [&](std::size_t at, std::size_t length, std::string_view by) {
    text.replace(at, length, by);
    trail.replaced(at, length, by.size());
  };
  replace(4, 3, "bb");     // B keeps its start, the rest of it goes
  replace(11, 4, "");      // "DDD " deleted: its mapping goes
  replace(0, 0, "// ");    // back to the start: a new round
  std::vector<CodeEdit> edits = {{18, 3, "FFFF"}, {21, 0, "!"}};
  text = apply_edits(text, edits);
  trail.replaced(edits);
  ASSERT_EQ(text, "// aaa bb ccc eee FFFF!");
  trail.follow(m);
  EXPECT_TRUE(trail.empty());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> want = {{3, 0}, {7, 4}, {10, 8}, {14, 16}, {18, 20}};
  EXPECT_EQ(offsets(m), want);
  // What is left maps each letter to the same letter of `before` (replaced text to what it replaced).
  for (const auto& x : m) EXPECT_EQ(std::tolower(text[x.generated]), std::tolower(before[x.original])) << x.generated;
}

// Through a reprint: each reprinted place that was mapped before takes the
// source place from there; places the earlier text did not map go.
TEST(EditTrail, ComposeThroughAReprint) {
  std::vector<js::CodeMapping> inner = {{5, 50, "a"}, {7, 70, {}}, {7, 71, {}}, {9, 90, "b"}};
  std::vector<js::CodeMapping> outer = {{0, 5, {}}, {2, 9, {}}, {3, 6, {}}, {4, 7, {}}};
  auto got = compose_mappings(outer, inner);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> want = {{0, 50}, {2, 90}, {4, 70}};
  EXPECT_EQ(offsets(got), want);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].name, "a");
  EXPECT_EQ(got[1].name, "b");
}

TEST(SourceMap, ValidVersion3ForTheSourceMapPackage) {
  std::string lib = VORNEL_CORPUS_DIR "/node_modules/source-map";
  if (!vornel::testing::have_node() || !std::filesystem::exists(lib)) GTEST_SKIP() << "node or source-map missing";
  std::string source = "const a = \"\\u2028\";\n// é \x01\nexport default a;\n";
  std::string code = "printed";
  auto external = *apply_source_map(code, "/p/src/App.tsx", source, "external");
  auto nosources = *apply_source_map(code, "/p/src/App.tsx", source, "nosources");
  std::string inline_code = "printed";
  apply_source_map(inline_code, "/p/src/App.tsx", source, "inline");
  auto out = vornel::testing::run_node(
      {{"external.map", external},
       {"nosources.map", nosources},
       {"inline.js", inline_code},
       {"source.txt", source},
       {"main.mjs",
        "import { createRequire } from 'module';\nimport fs from 'fs';\n"
        "const require = createRequire(import.meta.url);\n"
        "const { SourceMapConsumer } = require('" + lib + "');\n"
        "const src = fs.readFileSync('source.txt', 'utf8');\n"
        "const inl = fs.readFileSync('inline.js', 'utf8').split('base64,')[1];\n"
        "const maps = [fs.readFileSync('external.map', 'utf8'), fs.readFileSync('nosources.map', 'utf8'),\n"
        "              Buffer.from(inl, 'base64').toString('utf8')];\n"
        "const res = [];\n"
        "for (const text of maps) {\n"
        "  const raw = JSON.parse(text);\n"
        "  const c = await new SourceMapConsumer(raw);\n"
        "  res.push(raw.version === 3 && raw.file === 'App.js' && c.sources.length === 1 &&\n"
        "           c.sources[0].endsWith('App.tsx') && (c.sourceContentFor(c.sources[0], true) ?? null) ===\n"
        "           (raw.sourcesContent ? src : null));\n"
        "  c.destroy();\n"
        "}\n"
        "console.log(res.join(' '));\n"}},
      "main.mjs");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "true true true\n");
}

}  // namespace
}  // namespace vornel::transform
