#pragma once
// Interactive terminal prompts: a text prompt with a default, a select
// prompt over items with a starting cursor and typing to filter, and a
// yes/no prompt with a default that asks again on an invalid answer.
//
// The prompts read keys from standard input in raw mode (restored on every
// way out) and draw on standard error. They refuse to run when standard
// input is not a terminal; callers check is_interactive() and take their
// defaults without asking. Ctrl+C, Esc and the end of input end a prompt
// with an error (kind Cancelled or EndOfInput), never with an answer.
//
// The editing logic is kept apart from the terminal as small state machines
// fed with decoded keys, so it can be exercised without one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace vornel::prompt {

// True when standard input is a terminal.
bool is_interactive();

// True when styled text on standard output shows as colour: a terminal
// other than TERM=dumb, NO_COLOR unset or empty, CLICOLOR not "0"; a
// CLICOLOR_FORCE other than "0" turns it on regardless.
bool stdout_supports_colour();

// The error texts of a prompt that ended without an answer.
inline constexpr std::string_view kCancelled = "prompt cancelled";
inline constexpr std::string_view kEndOfInput = "end of input while prompting";

Result<std::string> text(std::string_view label, std::string_view default_value);
// Rows a select prompt shows at once; the page follows the cursor.
inline constexpr std::size_t kSelectPage = 7;

// The index into `items` of the chosen row. A `help` text is shown below the rows.
Result<std::size_t> select(std::string_view label, std::span<const std::string> items, std::size_t cursor = 0,
                           std::string_view help = {});
// The first of the kSelectPage rows shown, of `count` rows with the cursor on `row`.
std::size_t select_page_start(std::size_t count, std::size_t row);
Result<bool> confirm(std::string_view label, bool default_yes);

// ---- keys and editing state (no terminal involved) ----

enum class KeyKind : std::uint8_t { Char, Enter, Backspace, Up, Down, CtrlC, CtrlD, Escape, Ignored };
struct Key {
  KeyKind kind = KeyKind::Ignored;
  std::string text;  // the character of a Char key (one UTF-8 sequence)
  bool operator==(const Key&) const = default;
};

// Decodes the keys of a byte stream. A lone escape byte at the very end is
// Escape; an escape sequence that is cut off at the end is left for more
// bytes (its bytes stay in `rest`).
std::vector<Key> decode_keys(std::string_view bytes, std::string* rest = nullptr, bool escape_at_end = true);

enum class Outcome : std::uint8_t { Pending, Done, Cancelled, EndOfInput };

// One line of typed text.
class LineEditor {
 public:
  Outcome feed(const Key& key);
  const std::string& line() const { return line_; }

 private:
  std::string line_;
};

// Items filtered by the typed text (case-insensitive substring); the cursor
// moves over the shown rows and wraps around.
class SelectState {
 public:
  SelectState(std::span<const std::string> items, std::size_t cursor);
  Outcome feed(const Key& key);
  const std::string& filter() const { return filter_; }
  // Indexes into the items of the rows shown, in item order.
  const std::vector<std::size_t>& rows() const { return rows_; }
  // The position of the cursor among rows(), when any row is shown.
  std::optional<std::size_t> cursor_row() const;
  // The chosen item once feed() gave Done.
  std::size_t chosen() const { return chosen_; }

 private:
  void refilter();

  std::span<const std::string> items_;
  std::string filter_;
  std::vector<std::size_t> rows_;
  std::size_t cursor_item_;
  std::size_t chosen_ = 0;
};

// The answer of a confirm prompt's line: nullopt when it is neither yes nor
// no ("y", "yes", "n", "no" in any case; empty takes the default).
std::optional<bool> confirm_answer(std::string_view line, bool default_yes);

}  // namespace vornel::prompt
