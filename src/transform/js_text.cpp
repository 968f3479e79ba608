#include "transform/js_text.hpp"

namespace vornel::transform {

std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  auto b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = text.find_last_not_of(ws);
  return text.substr(b, e - b + 1);
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  if (from.empty()) return std::string(text);
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    auto hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text, pos);
  return out;
}


std::optional<BraceSpan> find_balanced_object(std::string_view text, std::size_t start) {
  std::size_t i = start;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\f' || text[i] == '\r'))
    ++i;
  if (i >= text.size() || text[i] != '{' || i + 1 == text.size()) return std::nullopt;
  std::size_t open = i;
  int depth = 1;
  for (std::size_t k = open + 1; k < text.size(); ++k) {
    char c = text[k];
    if (c == '"' || c == '\'') {
      ++k;
      while (k < text.size() && text[k] != c) {
        if (text[k] == '\\') ++k;
        ++k;
      }
      if (k >= text.size()) return std::nullopt;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) return BraceSpan{open, k};
    }
  }
  return std::nullopt;
}

bool is_ident_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' || u >= 0x80;
}

}  // namespace vornel::transform
