/*
 * Checks the conversion between byte offsets and line and column, the source excerpt drawn with
 * carets under a span, the shortening of paths, and the removal of terminal escape sequences. The
 * first test is a table: each source goes through locate(), offset_of() and render(), so one case
 * pins the position, the way back and the drawing together. The others cover out-of-range
 * positions and text that arrives in pieces.
 */
#include <gtest/gtest.h>

#include "platform/code_frame.hpp"
#include "platform/terminal.hpp"

namespace vornel {
namespace {

struct FrameCase {
  const char* name;
  std::string source;
  // Byte offsets into source; end is exclusive.
  std::size_t start, end;
  // Both count from 1, and column counts characters: in the wide-character case byte 12 is column
  // 10, because two characters before it take five bytes.
  std::size_t line, column;
  std::string frame;
};

TEST(CodeFrame, LocationAndFrame) {
  // The word oops starts at 14 + 200 + 2 = 216. The expected window starts 40 earlier, at 176, and
  // is 120 long; the caret line has one more space for the cell of the leading ellipsis.
  const std::string long_line = "const list = [" + std::string(200, '1') + ", oops, " + std::string(200, '2') + "];";
  const std::vector<FrameCase> cases = {
      {"first line, no line before", "let a = ;\nlet b = 2;\n", 8, 9, 1, 9,
       "> 1 | let a = ;\n"
       "    |         ^\n"
       "  2 | let b = 2;\n"},
      {"span underlined to its end, lines around", "a\nfoo(bar)\nc\n", 6, 9, 2, 5,
       "  1 | a\n"
       "> 2 | foo(bar)\n"
       "    |     ^^^\n"
       "  3 | c\n"},
      {"a span that runs past its line stops at the line's end", "x = `abc\ndef`;\n", 4, 13, 1, 5,
       "> 1 | x = `abc\n"
       "    |     ^^^^\n"
       "  2 | def`;\n"},
      {"the end of the text after a final line break", "a {\n", 4, 4, 2, 1,
       "  1 | a {\n"
       "> 2 |\n"
       "    | ^\n"},
      {"CRLF and lone CR end lines", "one\r\ntwo\rthree x\r\n", 15, 16, 3, 7,
       "  2 | two\n"
       "> 3 | three x\n"
       "    |       ^\n"},
      {"tabs stay tabs under the line", "\tif (x) {\n\t\treturn ;\n", 19, 20, 2, 10,
       "  1 | \tif (x) {\n"
       "> 2 | \t\treturn ;\n"
       "    | \t\t       ^\n"},
      {"columns count characters; wide ones take two cells", "s = \"\xc3\xa9\xe6\x97\xa5\" +;", 12, 13, 1, 10,
       "> 1 | s = \"\xc3\xa9\xe6\x97\xa5\" +;\n"
       "    |           ^\n"},
      {"control characters are not sent to the terminal", "a\x1b[2Jb = ;", 9, 10, 1, 10,
       "> 1 | a\xef\xbf\xbd[2Jb = ;\n"
       "    |          ^\n"},
      {"line numbers share one width", "1\n2\n3\n4\n5\n6\n7\n8\n9\nbad\n11\n", 18, 21, 10, 1,
       "   9 | 9\n"
       "> 10 | bad\n"
       "     | ^^^\n"
       "  11 | 11\n"},
      {"a long line is cut to a window around the span", long_line, 216, 220, 1, 217,
       "> 1 | …" + long_line.substr(176, 120) + "…\n"
       "    |  " + std::string(40, ' ') + "^^^^\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loc = code_frame::locate(c.source, c.start);
    EXPECT_EQ(loc.line, c.line);
    EXPECT_EQ(loc.column, c.column);
    EXPECT_EQ(code_frame::offset_of(c.source, c.line, c.column), c.start);
    EXPECT_EQ(code_frame::render(c.source, c.start, c.end), c.frame);
  }
}

TEST(CodeFrame, OffsetsOutsideTheTextAreClamped) {
  EXPECT_EQ(code_frame::render("", 5, 9), "> 1 |\n    | ^\n");
  EXPECT_EQ(code_frame::offset_of("ab\ncd", 9, 1), 5u);
  EXPECT_EQ(code_frame::offset_of("ab\ncd", 1, 40), 2u);
  // Unlike render(), describe() ends without a line break.
  EXPECT_EQ(code_frame::describe("src/a.ts", "x\ny z", 4, 5, "bad"), "src/a.ts:2:3: bad\n  1 | x\n> 2 | y z\n    |   ^");
}

TEST(CodeFrame, PathsRelativeToTheRoot) {
  EXPECT_EQ(code_frame::display_path("/p/app/src/../src/a.ts", "/p/app"), "src/a.ts");
  EXPECT_EQ(code_frame::display_path("/p/app/src/a.ts", "/p/app/"), "src/a.ts");
  // A path outside the root keeps its full form, as does any path when the root is empty.
  EXPECT_EQ(code_frame::display_path("/p/other/a.ts", "/p/app"), "/p/other/a.ts");
  EXPECT_EQ(code_frame::display_path("src/a.ts", "/p/app"), "src/a.ts");
  EXPECT_EQ(code_frame::display_path("/p/a.ts", ""), "/p/a.ts");
}

TEST(Terminal, EscapeSequencesAreRemovedEvenWhenSplit) {
  EXPECT_EQ(terminal::strip_escapes("  \x1b[32m✓\x1b[0m Built\n"), "  ✓ Built\n");
  // The literal is split before 7 because a hex escape would take that digit as its own. Links end
  // with either ESC and a backslash or BEL, and both forms must go.
  EXPECT_EQ(terminal::strip_escapes("\r\x1b[2Kbar \x1b]8;;https://x\x1b\\link\x1b]8;;\x07 \x1b" "7end"), "\rbar link end");
  // A malformed sequence ends at a control character, which is kept.
  EXPECT_EQ(terminal::strip_escapes("a\x1b[12\nb"), "a\nb");
  terminal::EscapeFilter f;
  std::string out;
  // The filter remembers an unfinished sequence between calls, so one object has to see all pieces
  // in order.
  for (std::string_view piece : {"red: \x1b", "[3", "1m", "x\x1b[0", "m!"}) f.filter(piece, out);
  EXPECT_EQ(out, "red: x!");
}

}  // namespace
}  // namespace vornel
