// Prints the byte size of the minified output of one stylesheet file.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "css/css.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  auto sheet = vornel::css::parse_stylesheet(s.str());
  if (!sheet) {
    std::fprintf(stderr, "%s\n", sheet.error().message().c_str());
    return 1;
  }
  (void)vornel::css::minify_stylesheet(*sheet);
  auto out = vornel::css::print_stylesheet(*sheet, {.minify = true});
  std::printf("%zu\n", out->size());
  return 0;
}
