#include "platform/log.hpp"

#include <cstdio>

namespace vornel::log {

// Minimal subscriber until the full filter and line format land.
void init_logging() {}
int max_level() { return static_cast<int>(Level::Info); }
bool enabled(Level level, std::string_view) { return static_cast<int>(level) <= max_level(); }
void emit(Level, std::string_view target, std::string_view message) {
  std::string line = fmt::format("{}: {}\n", target, message);
  std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace vornel::log
