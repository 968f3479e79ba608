/*
 * Builds the report in one string: the message, then its causes, each passed through a helper that
 * keeps the later lines of a multi-line cause under its first.
 */
#include "platform/error_report.hpp"

#include <fmt/format.h>

namespace vornel {

namespace {

void append_indented(std::string& out, std::string_view text, std::string_view indent) {
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.append(text.substr(start));
      return;
    }
    out.append(text.substr(start, nl + 1 - start));
    out.append(indent);
    start = nl + 1;
  }
}

}  // namespace

std::string format_error_report(const Error& error) {
  std::string out = "Error: ";
  out += error.message();
  const auto& causes = error.causes();
  if (!causes.empty()) {
    out += "\n\nCaused by:";
    if (causes.size() == 1) {
      out += "\n    ";
      append_indented(out, causes[0], "    ");
    } else {
      for (std::size_t i = 0; i < causes.size(); ++i) {
        fmt::format_to(std::back_inserter(out), "\n{:>5}: ", i);
        // Seven spaces match the width of the numbered prefix, five for the number plus a colon
        // and a space.
        append_indented(out, causes[i], "       ");
      }
    }
  }
  out += '\n';
  return out;
}

}  // namespace vornel
