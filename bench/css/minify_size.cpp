// Prints the byte size of the minified output of one stylesheet file.
#include <cstdio>

#include "css/css.hpp"
#include "platform/fs.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto text = vornel::fs::read_file(argv[1]);
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().message().c_str());
    return 1;
  }
  auto sheet = vornel::css::parse_stylesheet(*text);
  if (!sheet) {
    std::fprintf(stderr, "%s\n", sheet.error().message().c_str());
    return 1;
  }
  (void)vornel::css::minify_stylesheet(*sheet);
  auto out = vornel::css::print_stylesheet(*sheet, {.minify = true});
  std::printf("%zu\n", out->size());
  return 0;
}
