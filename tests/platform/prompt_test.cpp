// The prompts' key decoding and editing, without a terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/prompt.hpp"

namespace vornel::prompt {
namespace {

// The string holds one whole character, which may be several bytes.
Key ch(std::string s) { return {KeyKind::Char, std::move(s)}; }
Key k(KeyKind kind) { return {kind, {}}; }

// Both arrow forms, ESC [ A and ESC O A, give Up, and "\r\n" is a single Enter. An unknown
// sequence such as ESC [ 3 ~ becomes one Ignored key, so its tail is not typed as text.
TEST(PromptKeys, Decoding) {
  EXPECT_EQ(decode_keys("a\x1b[A\x1b[B\x1bOA\r\n\x7f\x03\x04\x1b[3~\t"),
            (std::vector<Key>{ch("a"), k(KeyKind::Up), k(KeyKind::Down), k(KeyKind::Up), k(KeyKind::Enter),
                              k(KeyKind::Backspace), k(KeyKind::CtrlC), k(KeyKind::CtrlD), k(KeyKind::Ignored),
                              k(KeyKind::Ignored)}));
  EXPECT_EQ(decode_keys("é€"), (std::vector<Key>{ch("é"), ch("€")}));
  EXPECT_EQ(decode_keys("\x1b"), std::vector<Key>{k(KeyKind::Escape)});
  EXPECT_EQ(decode_keys("\x1bx"), (std::vector<Key>{k(KeyKind::Escape), ch("x")}));

  // Cut-off sequences wait for more bytes unless the input has ended.
  std::string rest;
  EXPECT_EQ(decode_keys("a\x1b[", &rest, false), std::vector<Key>{ch("a")});
  EXPECT_EQ(rest, "\x1b[");
  // The remainder is replaced, not joined to the new input: the "\x1b[" left by the call before is
  // gone. A caller must put it in front of the next bytes itself.
  EXPECT_EQ(decode_keys("b\xc3", &rest, false), std::vector<Key>{ch("b")});
  EXPECT_EQ(rest, "\xc3");
  EXPECT_EQ(decode_keys("\x1b", &rest, false), std::vector<Key>{});
  EXPECT_EQ(rest, "\x1b");
  // At the end of input the unfinished sequence becomes one Escape, and its bracket is dropped.
  EXPECT_EQ(decode_keys("\x1b[", &rest, true), std::vector<Key>{k(KeyKind::Escape)});
  EXPECT_EQ(rest, "");
}

TEST(PromptKeys, LineEditing) {
  LineEditor e;
  // Backspace removes the two-byte é as a whole, and Up changes nothing, which leaves "ab".
  for (auto key : {ch("a"), ch("é"), k(KeyKind::Backspace), ch("b"), k(KeyKind::Up)}) EXPECT_EQ(e.feed(key), Outcome::Pending);
  EXPECT_EQ(e.line(), "ab");
  EXPECT_EQ(e.feed(k(KeyKind::CtrlD)), Outcome::Pending);  // only an empty line ends on Ctrl+D
  EXPECT_EQ(e.feed(k(KeyKind::Enter)), Outcome::Done);
  EXPECT_EQ(LineEditor().feed(k(KeyKind::CtrlD)), Outcome::EndOfInput);
  EXPECT_EQ(LineEditor().feed(k(KeyKind::CtrlC)), Outcome::Cancelled);
  EXPECT_EQ(LineEditor().feed(k(KeyKind::Escape)), Outcome::Cancelled);
}

// The filter narrows the rows, while the cursor tries to stay on its item.
TEST(PromptKeys, SelectFilterAndCursor) {
  const std::vector<std::string> items = {"React", "Vue", "Svelte", "Solid", "Next.js (React adapter)"};
  SelectState s(items, 1);
  EXPECT_EQ(s.cursor_row(), 1u);
  s.feed(k(KeyKind::Up));
  s.feed(k(KeyKind::Up));
  EXPECT_EQ(s.cursor_row(), 4u);  // wraps to the last row
  s.feed(k(KeyKind::Down));
  EXPECT_EQ(s.cursor_row(), 0u);

  s.feed(ch("S"));  // case-insensitive substring
  // Rows hold indices into the items; Next.js stays because of its final s.
  EXPECT_EQ(s.rows(), (std::vector<std::size_t>{2, 3, 4}));
  EXPECT_EQ(s.cursor_row(), 0u);  // the cursor's item left the rows: first row
  s.feed(ch("o"));
  EXPECT_EQ(s.rows(), std::vector<std::size_t>{3});
  s.feed(ch("x"));
  EXPECT_TRUE(s.rows().empty());
  EXPECT_EQ(s.feed(k(KeyKind::Enter)), Outcome::Pending);  // nothing to choose
  s.feed(k(KeyKind::Backspace));
  s.feed(k(KeyKind::Backspace));
  EXPECT_EQ(s.cursor_row(), 1u);  // back on Solid among Svelte, Solid, Next.js
  s.feed(k(KeyKind::Down));
  EXPECT_EQ(s.feed(k(KeyKind::Enter)), Outcome::Done);
  // The choice is the item's index, not its row: row 2 of {2, 3, 4} is item 4.
  EXPECT_EQ(s.chosen(), 4u);
  EXPECT_EQ(SelectState(items, 0).feed(k(KeyKind::Escape)), Outcome::Cancelled);
}

// A blank answer takes the default. Only whole words count, in either case, so "yess" gives no
// answer instead of passing as yes.
TEST(PromptKeys, ConfirmAnswers) {
  EXPECT_EQ(confirm_answer("", true), true);
  EXPECT_EQ(confirm_answer(" ", false), false);
  EXPECT_EQ(confirm_answer("Y", false), true);
  EXPECT_EQ(confirm_answer("yes", false), true);
  EXPECT_EQ(confirm_answer("NO", true), false);
  EXPECT_EQ(confirm_answer("n", true), false);
  EXPECT_EQ(confirm_answer("maybe", true), std::nullopt);
  EXPECT_EQ(confirm_answer("yess", true), std::nullopt);
}

}  // namespace
}  // namespace vornel::prompt
