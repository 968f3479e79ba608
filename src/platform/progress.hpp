#pragma once
// A small progress bar drawn on standard error, only when it is a terminal.
// Layout: "  {spinner} {msg} [{bar}] {pos}/{len}" with a green spinner and a
// 30-cell bar (filled cells cyan "█", empty cells blue "░"). The bar is
// redrawn only when its message or position changes, at most 20 times a
// second; no ticker thread drives it. With NO_COLOR set it is drawn plain.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace vornel {

class ProgressBar {
 public:
  using Sink = std::function<void(std::string_view)>;
  using Clock = std::chrono::steady_clock;

  // Draws on standard error when it is a terminal; otherwise draws nothing.
  explicit ProgressBar(std::uint64_t length);
  // For tests: an explicit sink; `visible` says whether anything is drawn.
  // Without `colour` the bar has no escape sequences: it is drawn plain and
  // erased by overwriting it with spaces.
  ProgressBar(std::uint64_t length, Sink sink, bool visible, bool colour = true);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void set_message(std::string message);
  void inc(std::uint64_t delta = 1);
  // Draws the final state once more and then erases the bar's line.
  void finish_and_clear();

  std::uint64_t position() const;
  const std::string& message() const { return message_; }
  // The bar's line as drawn now (without the leading carriage return).
  std::string render() const;

 private:
  void draw(bool force);

  std::uint64_t length_;
  std::uint64_t pos_ = 0;
  std::string message_;
  Sink sink_;
  bool visible_;
  bool colour_;
  std::size_t drawn_width_ = 0;  // characters of the last plain drawing
  bool finished_ = false;
  unsigned frame_ = 0;
  Clock::time_point last_draw_{};
  bool drawn_once_ = false;
  mutable std::mutex mu_;
};

}  // namespace vornel
