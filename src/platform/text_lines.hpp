#pragma once
// The lines of a settings-style text (.env, .gitignore): each line trimmed of
// white space, blank lines and `#` comments passed over.
#include <string_view>

#include "platform/text.hpp"

namespace vornel::text {

template <class F>
void for_each_setting_line(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    line = trim_white_space(line);
    if (line.empty() || line.front() == '#') continue;
    f(line);
  }
}

}  // namespace vornel::text
