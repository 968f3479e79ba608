#pragma once
// Terminal styling switch. User-facing lines carry fixed ANSI colours; with
// NO_COLOR set to a non-empty value no line the program writes carries an
// escape sequence, whatever part of the program wrote it.
#include <string>
#include <string_view>

namespace vornel::terminal {

// False when NO_COLOR is set to a non-empty value.
bool colour_enabled();

// Removes escape sequences as a stream would: control sequences (ESC "[" ...
// final byte), operating-system commands (ESC "]" ... BEL or ESC "\") and
// two-byte escapes. Keeps state across calls, so a sequence split between two
// writes is still removed whole.
class EscapeFilter {
 public:
  void filter(std::string_view in, std::string& out);

 private:
  enum class State { Text, Escape, Control, Command, CommandEscape };
  State state_ = State::Text;
};

std::string strip_escapes(std::string_view text);

// With colours off, replaces standard output and standard error by streams
// that drop escape sequences (standard output stays line-buffered, standard
// error unbuffered). Called once at process start, before anything is written.
void plain_streams_if_no_colour();

}  // namespace vornel::terminal
