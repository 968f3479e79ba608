#pragma once
// Structured diagnostic logging: events with a level, a target and a message.
// The process-wide subscriber (filter, colour flag, line format) is the only
// global mutable state of the program.
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace vornel::log {

enum class Level : int { Trace = 5, Debug = 4, Info = 3, Warn = 2, Error = 1 };

// Installs the subscriber from NO_COLOR and VORNEL_LOG. Called once, first
// thing in the command body.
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

}  // namespace vornel::log
