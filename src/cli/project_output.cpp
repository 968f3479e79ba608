/*
 * Holds the output, file probe and escaping helpers of the project commands; they keep no state of
 * their own.
 */
#include "cli/project_output.hpp"

#include <cstdio>
#include <system_error>

namespace vornel::cli {

void print_stdout(std::string_view text) {
  // An empty view may carry a null pointer, so the write is skipped, but the flush still happens.
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

bool path_exists(const std::filesystem::path& path) {
  // The error_code overload turns a failed probe into false instead of an exception.
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

}  // namespace vornel::cli

namespace vornel::cli {


std::string template_literal_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' || c == '`') {
      out.push_back('\\');
      // A "$" is escaped just before "{": "$5" stays as it is and "${a}" becomes "\${a}". The
      // length test keeps a "$" at the very end from looking past the text.
      out.push_back(c);
    } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '{') {
      out += "\\$";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace vornel::cli
