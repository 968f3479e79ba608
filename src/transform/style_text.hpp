#pragma once
// Text helpers shared by the stylesheet passes that work on plain text.
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.hpp"

namespace vornel::transform {

// The pieces of `s` between runs of Unicode white space, empty pieces left out.
inline std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0, start = std::string_view::npos;
  while (pos < s.size()) {
    std::size_t at = pos;
    const bool space = text::is_white_space(text::next_code_point(s, pos));
    if (space) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

// Every occurrence of `from` in `s` replaced by `to`, left to right; the
// inserted text is not searched again.
inline void replace_every(std::string& s, std::string_view from, std::string_view to) {
  if (s.find(from) != std::string::npos) s = text::replace_all(s, from, to);
}

}  // namespace vornel::transform
