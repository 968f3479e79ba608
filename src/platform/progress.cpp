/*
 * Shows progress as one terminal line that is drawn over itself. Changing the message or the
 * position updates the state under mu_ and calls draw(), which decides whether to redraw and hands
 * the text from render() to the sink. With colour the old line is cleared by an escape sequence,
 * without it by spaces. After finish_and_clear() nothing more is drawn, though the position can
 * still advance.
 */
#include "platform/progress.hpp"

#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "platform/terminal.hpp"
#include "platform/text.hpp"

namespace vornel {
namespace {

constexpr std::string_view kSpinner[] = {"⠁", "⠂", "⠄", "⡀", "⢀", "⠠", "⠐", "⠈"};
constexpr int kCells = 30;
constexpr auto kMinInterval = std::chrono::milliseconds(50);  // 20 redraws a second

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

ProgressBar::ProgressBar(std::uint64_t length)
    : ProgressBar(length, write_stderr, isatty(STDERR_FILENO) == 1, terminal::colour_enabled()) {}

ProgressBar::ProgressBar(std::uint64_t length, Sink sink, bool visible, bool colour)
    : length_(length), sink_(std::move(sink)), visible_(visible), colour_(colour) {}

ProgressBar::~ProgressBar() = default;

std::uint64_t ProgressBar::position() const {
  std::lock_guard lock(mu_);
  return pos_;
}

// Takes no lock, because draw() calls it with mu_ already held.
std::string ProgressBar::render() const {
  // A zero length shows a full bar, which also avoids dividing by zero; position 3 of 10 gives 3 *
  // 30 / 10 = 9 cells.
  std::uint64_t filled = length_ == 0 ? kCells : (pos_ >= length_ ? kCells : pos_ * kCells / length_);
  std::string bar;
  bar.reserve(kCells * 3 + 16);
  bar += "\x1b[36m";
  for (std::uint64_t i = 0; i < filled; ++i) bar += "█";
  bar += "\x1b[0m\x1b[34m";
  for (std::uint64_t i = filled; i < kCells; ++i) bar += "░";
  bar += "\x1b[0m";
  return fmt::format("  \x1b[32m{}\x1b[0m {} [{}] {}/{}", kSpinner[frame_ % std::size(kSpinner)], message_,
                     bar, pos_, length_);
}

void ProgressBar::draw(bool force) {
  if (!visible_ || finished_) return;
  auto now = Clock::now();
  // A change that comes too early stays in the state and shows at the next change that is allowed
  // to draw.
  if (!force && drawn_once_ && now - last_draw_ < kMinInterval) return;
  last_draw_ = now;
  drawn_once_ = true;
  ++frame_;
  if (colour_) {
    sink_("\r\x1b[2K" + render());
    return;
  }
  std::string line = terminal::strip_escapes(render());
  std::size_t width = text::code_point_count(line);
  // Spaces cover the tail of a longer previous line: 37 characters after 40 get 3 spaces.
  if (width < drawn_width_) line.append(drawn_width_ - width, ' ');
  drawn_width_ = width;
  sink_("\r" + line);
}

void ProgressBar::set_message(std::string message) {
  std::lock_guard lock(mu_);
  if (message == message_) return;
  message_ = std::move(message);
  draw(false);
}

void ProgressBar::inc(std::uint64_t delta) {
  std::lock_guard lock(mu_);
  if (delta == 0) return;
  pos_ = pos_ + delta > length_ ? length_ : pos_ + delta;
  draw(false);
}

void ProgressBar::finish_and_clear() {
  std::lock_guard lock(mu_);
  if (finished_) return;
  if (visible_ && drawn_once_) sink_(colour_ ? std::string("\r\x1b[2K") : "\r" + std::string(drawn_width_, ' ') + "\r");
  finished_ = true;
}

}  // namespace vornel
