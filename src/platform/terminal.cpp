/*
 * Decides whether coloured output is wanted and, when it is not, puts filtering streams in the
 * place of stdout and stderr. What the program prints then reaches plain_write, passes through the
 * EscapeFilter kept for that descriptor, and the rest goes out with write. The filter is a
 * byte-by-byte state machine whose state outlives a call, so each descriptor has its own.
 */
#include "platform/terminal.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vornel::terminal {

bool colour_enabled() {
  const char* v = std::getenv("NO_COLOR");
  return v == nullptr || *v == '\0';
}

void EscapeFilter::filter(std::string_view in, std::string& out) {
  for (char ch : in) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::Text:
        if (c == 0x1B) state_ = State::Escape;
        else out.push_back(ch);
        break;
      case State::Escape:
        if (c == '[') state_ = State::Control;
        else if (c == ']') state_ = State::Command;
        else state_ = State::Text;  // a two-byte escape: both bytes dropped
        break;
      case State::Control:
        // Parameter and intermediate bytes continue it; a final byte closes
        // it. A control character ends a malformed sequence and is kept.
        if (c >= 0x20 && c <= 0x3F) break;
        state_ = State::Text;
        if (c < 0x20) out.push_back(ch);
        break;
      case State::Command:
        if (c == 0x07) state_ = State::Text;
        else if (c == 0x1B) state_ = State::CommandEscape;
        break;
      case State::CommandEscape:
        state_ = c == '\\' ? State::Text : State::Command;
        break;
    }
  }
}

std::string strip_escapes(std::string_view text) {
  EscapeFilter f;
  std::string out;
  out.reserve(text.size());
  f.filter(text, out);
  return out;
}

namespace {

struct PlainStream {
  int fd;
  EscapeFilter filter;
};

ssize_t plain_write(void* cookie, const char* data, size_t size) {
  auto* s = static_cast<PlainStream*>(cookie);
  std::string out;
  out.reserve(size);
  // One call may end in the middle of a sequence; the filter in the cookie remembers that for the
  // next call.
  s->filter.filter(std::string_view(data, size), out);
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::write(s->fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  // Reports the size taken in, not the filtered size: stdio would read a smaller count as a failed
  // write, although the missing bytes were dropped on purpose.
  return static_cast<ssize_t>(size);
}

FILE* open_plain(PlainStream* s) {
  cookie_io_functions_t io{};
  io.write = plain_write;
  return fopencookie(s, "w", io);
}

}  // namespace

void plain_streams_if_no_colour() {
  if (colour_enabled()) return;
  // The streams live as long as the process.
  static PlainStream out{STDOUT_FILENO, {}};
  static PlainStream err{STDERR_FILENO, {}};
  // Text still buffered in the old streams must go out first, or it would appear after text
  // written to the new ones.
  std::fflush(stdout);
  std::fflush(stderr);
  if (FILE* f = open_plain(&out)) {
    std::setvbuf(f, nullptr, _IOLBF, 0);
    stdout = f;
  }
  if (FILE* f = open_plain(&err)) {
    std::setvbuf(f, nullptr, _IONBF, 0);
    stderr = f;
  }
}

}  // namespace vornel::terminal
