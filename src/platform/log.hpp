#pragma once
// Structured diagnostic logging: events with a level, a target and a message.
// The process-wide subscriber (filter, colour flag, line format) is the only
// global mutable state of the program.
//
// Filter (environment variable VORNEL_LOG): comma-separated directives, each
// a level ("debug", "warn", 0..5), a target ("vornel", lets every level of it
// through) or "target=level". An event's target matches a directive when it
// begins with the directive's target text; the longest matching target
// decides. Unset or unparsable gives "info"; the empty text logs nothing.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace vornel::log {

enum class Level : int { Trace = 5, Debug = 4, Info = 3, Warn = 2, Error = 1 };

// Name of the environment variable that holds the filter.
inline constexpr const char* kFilterEnv = "VORNEL_LOG";

// Installs the subscriber from NO_COLOR and VORNEL_LOG. Called once, first
// thing in the command body; a second installation is fatal.
void init_logging();

// The most verbose level any directive lets through (0 = nothing).
int max_level();
bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void event(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (static_cast<int>(level) > max_level()) return;
  if (!enabled(level, target)) return;
  emit(level, target, fmt::format(f, std::forward<Args>(args)...));
}

template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  event(Level::Trace, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  event(Level::Debug, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  event(Level::Info, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  event(Level::Warn, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  event(Level::Error, target, f, std::forward<Args>(args)...);
}

// ---- The pieces of the subscriber, usable on their own (tests, tools). ----

struct Directive {
  std::string target;  // empty: every target
  int level = 0;       // 0 = off .. 5 = trace
};

class Filter {
 public:
  // The filter for a value of VORNEL_LOG (nullopt = unset).
  static Filter parse(std::optional<std::string_view> value);
  // Parses a value strictly; nullopt when any directive is invalid.
  static std::optional<Filter> try_parse(std::string_view value);

  bool enabled(Level level, std::string_view target) const;
  int max_level() const { return max_level_; }
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;  // most specific first
  int max_level_ = 0;
};

// The colour decision for a value of NO_COLOR (nullopt = unset).
bool colour_from_no_color(std::optional<std::string_view> value);

using TimePoint = std::chrono::system_clock::time_point;

// RFC 3339 UTC with six fractional digits and "Z", e.g. 2025-03-04T05:06:07.089012Z.
void append_timestamp(std::string& out, TimePoint t);

// One complete log line, line break included, appended to `out`.
void format_line(std::string& out, TimePoint t, Level level, std::string_view target,
                 std::string_view message, bool colour);

class Subscriber {
 public:
  using Clock = std::function<TimePoint()>;
  // Receives one complete line; returns false when it could not be written.
  using Sink = std::function<bool(std::string_view line)>;

  // Defaults: the system clock and standard output.
  Subscriber(Filter filter, bool colour, Clock clock = {}, Sink sink = {});

  bool enabled(Level level, std::string_view target) const { return filter_.enabled(level, target); }
  int max_level() const { return filter_.max_level(); }
  void emit(Level level, std::string_view target, std::string_view message) const;

 private:
  Filter filter_;
  bool colour_;
  Clock clock_;
  Sink sink_;
  bool to_stdout_ = false;  // the default sink: lines may be batched
};

// Installs a subscriber as the process-wide one; false when one is installed.
bool install(std::unique_ptr<Subscriber> subscriber);

// For a loop that logs a line per file: while a batch lives, the lines this
// thread logs to standard output are kept and written together, in order,
// when it finishes (or once many are kept); a batch inside another hands
// its lines to that one. Lines to another sink, and other threads' lines,
// go out as they come.
class LineBatch {
 public:
  LineBatch();
  ~LineBatch() { finish(); }
  LineBatch(const LineBatch&) = delete;
  LineBatch& operator=(const LineBatch&) = delete;
  // Writes what is kept and ends the batch.
  void finish();

 private:
  std::string lines_;
  LineBatch* outer_;
  bool open_ = true;
};

}  // namespace vornel::log
