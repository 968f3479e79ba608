/*
 * Asks questions on a terminal and returns the typed, confirmed or chosen answer. text(),
 * confirm() and select() each check for a terminal, hold a RawMode for the whole prompt and read
 * through one KeyReader, which turns bytes into keys with decode_keys(). The keys are fed to a
 * LineEditor or a SelectState, whose Outcome says whether to go on, return the answer or fail. A
 * key that leaves the prompt pending is followed by a full redraw. RawMode has to be set up before
 * the first key is read, since line buffering and echo are off only during its life.
 */
#include "platform/prompt.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>

#include <fmt/format.h>

#include "platform/text.hpp"

namespace vornel::prompt {

namespace {

bool env_is(const char* name, std::string_view value) {
  const char* v = std::getenv(name);
  return v && std::string_view(v) == value;
}

// The byte length of the UTF-8 sequence that `lead` starts, 0 when it
// starts none.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xc0 and 0xc1 could only start overlong forms, and bytes above 0xf4 would go past U+10FFFF, so
  // none of them starts a sequence.
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

// Removes bytes from the end until one that is not a continuation byte (10xxxxxx) has gone. For
// "é", stored as c3 a9, a9 is dropped and the loop goes on, then c3 is dropped and it stops.
void pop_code_point(std::string& s) {
  while (!s.empty()) {
    unsigned char c = static_cast<unsigned char>(s.back());
    s.pop_back();
    if ((c & 0xc0) != 0x80) break;
  }
}

// ---- the terminal ----

void draw(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a prompt whose drawing fails still reads its answer
    }
    // A write may take only part of the text; the rest goes out in the next round.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Raw input on standard input for the life of the object; the saved
// settings come back on every way out.
class RawMode {
 public:
  RawMode() {
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) {
      error_ = std::strerror(errno);
      return;
    }
    termios raw = saved_;
    // With ICRNL off, Enter arrives as a carriage return, which decode_keys() accepts as well as a
    // newline.
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON | INLCR | IGNCR);
    // ISIG off makes Ctrl+C arrive as byte 0x03 instead of raising a signal, so the prompt ends
    // through its normal return path and the destructor restores the settings.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    // A read blocks until at least one byte is there, with no timeout.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
      error_ = std::strerror(errno);
      return;
    }
    active_ = true;
  }
  ~RawMode() {
    // Only settings that were really changed are put back; after a failed set-up there is nothing
    // to undo.
    if (active_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  const std::string& error() const { return error_; }

 private:
  termios saved_{};
  bool active_ = false;
  std::string error_;
};

// Keys from standard input. A lone escape byte is told from the start of a
// sequence by waiting briefly for the bytes that would follow it.
class KeyReader {
 public:
  // Hands out queued keys first and reads only when none are left, since one read may bring
  // several keys, as when text is pasted.
  Result<Key> next() {
    while (keys_.empty()) {
      char buf[256];
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return failf("Failed to read from the terminal: {}", std::strerror(errno));
      }
      if (n == 0) return Key{KeyKind::CtrlD, {}};
      pending_.append(buf, static_cast<std::size_t>(n));
      take(false);
      // Bytes are waiting but make no whole key yet. If more arrive within 40 ms, the loop reads
      // and appends them; otherwise take(true) decodes what is there, so a lone escape byte
      // becomes the Escape key.
      if (keys_.empty() && !pending_.empty()) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int ready = ::poll(&p, 1, 40);
        if (ready <= 0) take(true);
      }
    }
    Key k = std::move(keys_.front());
    keys_.pop_front();
    return k;
  }

 private:
  void take(bool at_end) {
    // The leftover bytes go to a separate string because decode_keys() clears `rest` at its start
    // while still reading from pending_.
    std::string rest;
    for (auto& k : decode_keys(pending_, &rest, at_end)) keys_.push_back(std::move(k));
    pending_ = std::move(rest);
  }

  std::string pending_;
  std::deque<Key> keys_;
};

// Meant for Cancelled and EndOfInput only: any outcome other than EndOfInput gives the cancelled
// text.
Error outcome_error(Outcome o) {
  return Error(std::string(o == Outcome::EndOfInput ? kEndOfInput : kCancelled));
}

Status require_terminal() {
  if (!is_interactive()) return fail("standard input is not a terminal");
  return {};
}

std::string style(std::string_view text, std::string_view code) {
  if (!stdout_supports_colour()) return std::string(text);
  return fmt::format("\x1b[{}m{}\x1b[0m", code, text);
}

std::string question(std::string_view label) { return fmt::format("{} {}", style("?", "32"), style(label, "1")); }
std::string answered(std::string_view label, std::string_view answer) {
  return fmt::format("\r\x1b[K{} {} · {}\n", style("✔", "32"), style(label, "1"), style(answer, "32"));
}

// Reads one line, drawn after `head` ("? Label (default) › ").
Result<std::string> read_line(KeyReader& keys, const std::string& head) {
  LineEditor editor;
  draw("\r\x1b[K" + head);
  for (;;) {
    VORNEL_TRY(key, keys.next());
    Outcome o = editor.feed(key);
    if (o == Outcome::Done) return editor.line();
    if (o != Outcome::Pending) {
      draw("\r\n");
      return fail(outcome_error(o));
    }
    // The whole line is erased and drawn again after each key, so a removed character needs no
    // handling of its own.
    draw("\r\x1b[K" + head + editor.line());
  }
}

}  // namespace

bool is_interactive() { return ::isatty(STDIN_FILENO) == 1; }

bool stdout_supports_colour() {
  const char* force = std::getenv("CLICOLOR_FORCE");
  if (force && *force && std::string_view(force) != "0") return true;
  if (::isatty(STDOUT_FILENO) != 1) return false;
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color && *no_color) return false;
  if (env_is("TERM", "dumb") || env_is("CLICOLOR", "0")) return false;
  return true;
}

// Goes through the bytes once, with `i` at the start of the next key. When `escape_at_end` is
// false, an unfinished key at the end stops the decoding and its bytes go to `rest`: "a" followed
// by an escape byte and "[" gives one Char key and leaves two bytes.
std::vector<Key> decode_keys(std::string_view b, std::string* rest, bool escape_at_end) {
  std::vector<Key> out;
  if (rest) rest->clear();
  std::size_t i = 0;
  const std::size_t n = b.size();
  auto keep_rest = [&](std::size_t from) {
    if (rest) *rest = std::string(b.substr(from));
  };
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    if (c == 0x03) {
      out.push_back({KeyKind::CtrlC, {}});
    } else if (c == 0x04) {
      out.push_back({KeyKind::CtrlD, {}});
    } else if (c == '\r' || c == '\n') {
      out.push_back({KeyKind::Enter, {}});
      // A carriage return and newline pair counts as one Enter.
      if (c == '\r' && i + 1 < n && b[i + 1] == '\n') ++i;
    } else if (c == 0x7f || c == 0x08) {
      out.push_back({KeyKind::Backspace, {}});
    } else if (c == 0x1b) {
      if (i + 1 == n) {
        if (!escape_at_end) {
          keep_rest(i);
          return out;
        }
        out.push_back({KeyKind::Escape, {}});
      } else if (b[i + 1] == '[' || b[i + 1] == 'O') {
        // Parameter bytes are skipped up to a final byte from 0x40 to 0x7e. An escape followed by
        // "[1;5A" is thus consumed whole as one Ignored key; only an A or B directly after the "["
        // or "O" counts as an arrow.
        std::size_t j = i + 2;
        while (j < n && !(b[j] >= 0x40 && b[j] <= 0x7e)) ++j;
        if (j == n) {
          if (!escape_at_end) {
            keep_rest(i);
            return out;
          }
          out.push_back({KeyKind::Escape, {}});  // a cut-off sequence: the escape alone counts
          i = n;
          continue;
        }
        KeyKind k = KeyKind::Ignored;
        if (j == i + 2 && b[j] == 'A') k = KeyKind::Up;
        if (j == i + 2 && b[j] == 'B') k = KeyKind::Down;
        out.push_back({k, {}});
        i = j + 1;
        continue;
      } else {
        // Only the escape byte is consumed here; the byte after it is decoded as a key of its own
        // in the next round.
        out.push_back({KeyKind::Escape, {}});
      }
    } else if (c < 0x20) {
      out.push_back({KeyKind::Ignored, {}});
    } else {
      std::size_t len = sequence_length(c);
      if (len == 0) {
        out.push_back({KeyKind::Ignored, {}});
      } else if (i + len > n) {
        if (!escape_at_end) {
          keep_rest(i);
          return out;
        }
        out.push_back({KeyKind::Ignored, {}});
        i = n;
        continue;
      } else {
        std::string_view seq = b.substr(i, len);
        // The length comes from the lead byte alone, so the bytes after it are checked here. A
        // malformed sequence is skipped as one Ignored key, which keeps invalid UTF-8 out of the
        // edited text.
        out.push_back(text::valid_utf8(seq) ? Key{KeyKind::Char, std::string(seq)} : Key{KeyKind::Ignored, {}});
        i += len;
        continue;
      }
    }
    ++i;
  }
  return out;
}

Outcome LineEditor::feed(const Key& key) {
  switch (key.kind) {
    case KeyKind::Char: line_ += key.text; return Outcome::Pending;
    case KeyKind::Backspace: pop_code_point(line_); return Outcome::Pending;
    case KeyKind::Enter: return Outcome::Done;
    case KeyKind::CtrlC:
    case KeyKind::Escape: return Outcome::Cancelled;
    // Ctrl+D ends the input only on an empty line; after typed text it does nothing.
    case KeyKind::CtrlD: return line_.empty() ? Outcome::EndOfInput : Outcome::Pending;
    default: return Outcome::Pending;
  }
}

// The items are viewed, not copied, so they must outlive this object. A cursor past the end is
// moved to the last item.
SelectState::SelectState(std::span<const std::string> items, std::size_t cursor)
    : items_(items), cursor_item_(items.empty() ? 0 : std::min(cursor, items.size() - 1)) {
  refilter();
}

void SelectState::refilter() {
  rows_.clear();
  const std::string needle = text::to_lower(filter_);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (needle.empty() || text::contains(text::to_lower(items_[i]), needle)) rows_.push_back(i);
  }
  // The cursor belongs to an item, not to a row, so it stays put while its item is shown and
  // otherwise jumps to the first row. With no rows it is left alone, and can be found again once
  // the filter is shortened.
  if (!rows_.empty() && std::find(rows_.begin(), rows_.end(), cursor_item_) == rows_.end()) cursor_item_ = rows_[0];
}

std::optional<std::size_t> SelectState::cursor_row() const {
  auto it = std::find(rows_.begin(), rows_.end(), cursor_item_);
  if (it == rows_.end()) return std::nullopt;
  return static_cast<std::size_t>(it - rows_.begin());
}

Outcome SelectState::feed(const Key& key) {
  switch (key.kind) {
    case KeyKind::Char: filter_ += key.text; refilter(); return Outcome::Pending;
    case KeyKind::Backspace:
      pop_code_point(filter_);
      refilter();
      return Outcome::Pending;
    case KeyKind::Up:
    case KeyKind::Down: {
      auto row = cursor_row();
      if (!row) return Outcome::Pending;
      std::size_t count = rows_.size();
      // Adding `count` before taking one away keeps the unsigned value from going below zero: from
      // row 0 of 3, Up gives (0 + 3 - 1) % 3 = 2. `count` is not zero here, because the cursor was
      // found among the rows.
      std::size_t next = key.kind == KeyKind::Down ? (*row + 1) % count : (*row + count - 1) % count;
      cursor_item_ = rows_[next];
      return Outcome::Pending;
    }
    case KeyKind::Enter:
      // Enter is ignored while no row matches, so Done means that chosen_ is an item on show.
      if (!cursor_row()) return Outcome::Pending;
      chosen_ = cursor_item_;
      return Outcome::Done;
    case KeyKind::CtrlC:
    case KeyKind::Escape: return Outcome::Cancelled;
    case KeyKind::CtrlD: return Outcome::EndOfInput;
    default: return Outcome::Pending;
  }
}

std::optional<bool> confirm_answer(std::string_view line, bool default_yes) {
  std::string a = text::to_lower(text::trim_white_space(line));
  if (a.empty()) return default_yes;
  if (a == "y" || a == "yes") return true;
  if (a == "n" || a == "no") return false;
  return std::nullopt;
}

Result<std::string> text(std::string_view label, std::string_view default_value) {
  VORNEL_CHECK(require_terminal());
  RawMode raw;
  if (!raw.error().empty()) return failf("Failed to set up the terminal: {}", raw.error());
  KeyReader keys;
  std::string head = question(label);
  if (!default_value.empty()) head += fmt::format(" ({})", default_value);
  head += " › ";
  VORNEL_TRY(line, read_line(keys, head));
  // Only a wholly empty line takes the default; a line of spaces is returned as typed.
  std::string answer = line.empty() ? std::string(default_value) : line;
  draw(answered(label, answer));
  return answer;
}

Result<bool> confirm(std::string_view label, bool default_yes) {
  VORNEL_CHECK(require_terminal());
  RawMode raw;
  if (!raw.error().empty()) return failf("Failed to set up the terminal: {}", raw.error());
  KeyReader keys;
  const std::string head = fmt::format("{} ({}) › ", question(label), default_yes ? "Y/n" : "y/N");
  for (;;) {
    VORNEL_TRY(line, read_line(keys, head));
    if (auto yes = confirm_answer(line, default_yes)) {
      draw(answered(label, *yes ? "yes" : "no"));
      return *yes;
    }
    // The message keeps a line of its own, and read_line() then asks again with an empty editor.
    draw("\r\x1b[KInvalid answer, try typing 'y' for yes or 'n' for no\r\n");
  }
}

// Keeps the cursor near the middle of the page, except at the ends of the list. With 20 rows, row
// 10 starts the page at 10 - 3 = 7, while row 19 would give 16 and is held at 20 - 7 = 13 so that
// the last page is full.
std::size_t select_page_start(std::size_t count, std::size_t row) {
  if (count <= kSelectPage) return 0;
  std::size_t start = row > kSelectPage / 2 ? row - kSelectPage / 2 : 0;
  return std::min(start, count - kSelectPage);
}

Result<std::size_t> select(std::string_view label, std::span<const std::string> items, std::size_t cursor,
                           std::string_view help) {
  VORNEL_CHECK(require_terminal());
  if (items.empty()) return fail("nothing to select from");
  RawMode raw;
  if (!raw.error().empty()) return failf("Failed to set up the terminal: {}", raw.error());
  KeyReader keys;
  SelectState state(items, cursor);
  std::size_t drawn = 0;  // lines below the first one of the last drawing
  // Moves up to the first line of the last drawing, erases from there to the end of the screen and
  // writes `tail` in its place.
  auto redraw = [&](std::string_view tail) {
    std::string out = "\r";
    if (drawn) out += fmt::format("\x1b[{}A", drawn);
    out += "\x1b[J";
    out += tail;
    draw(out);
  };
  auto frame = [&] {
    std::string out = question(label) + " › " + state.filter();
    if (state.filter().empty()) out += style("(type to filter)", "2");
    auto row = state.cursor_row();
    const std::size_t count = state.rows().size();
    const std::size_t first = select_page_start(count, row.value_or(0));
    for (std::size_t i = first; i < count && i < first + kSelectPage; ++i) {
      const std::string& item = items[state.rows()[i]];
      out += row && *row == i ? "\r\n" + style("❯ " + item, "36") : "\r\n  " + item;
    }
    if (state.rows().empty()) out += "\r\n  " + style("no matches", "2");
    if (!help.empty()) out += "\r\n" + style(fmt::format("[{}]", help), "2");
    return out;
  };
  // Hides the terminal's cursor while the list is up; each way out of the loop below shows it
  // again.
  draw("\x1b[?25l");
  for (;;) {
    std::string f = frame();
    redraw(f);
    // The number of line breaks is how far the next redraw has to move up.
    drawn = static_cast<std::size_t>(std::count(f.begin(), f.end(), '\n'));
    auto key = keys.next();
    if (!key) {
      redraw("\x1b[?25h");
      return std::unexpected(std::move(key).error());
    }
    Outcome o = state.feed(*key);
    if (o == Outcome::Done) {
      // substr(4) drops the leading return and erase sequence of answered(), four bytes in all, as
      // redraw() has already cleared the place.
      redraw("\x1b[?25h" + answered(label, items[state.chosen()]).substr(4));
      return state.chosen();
    }
    if (o != Outcome::Pending) {
      redraw("\x1b[?25h" + question(label) + "\r\n");
      return fail(outcome_error(o));
    }
  }
}

}  // namespace vornel::prompt
