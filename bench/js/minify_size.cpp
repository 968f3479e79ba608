// Prints the byte size of the production output (compressor + whitespace-free printer) of one
// script file; with a second argument, also writes that output there. Files ending in .cjs, or
// named with --script, are read as scripts, every other one as a module.
#include <cstdio>
#include <string_view>

#include "js/toolchain.hpp"
#include "platform/fs.hpp"

int main(int argc, char** argv) {
  bool script = false;
  int arg = 1;
  if (arg < argc && std::string_view(argv[arg]) == "--script") script = true, ++arg;
  if (arg >= argc || argc - arg > 2) {
    std::fprintf(stderr, "usage: js_minify_size [--script] <file> [<output file>]\n");
    return 2;
  }
  std::string_view path = argv[arg];
  auto text = vornel::fs::read_file(path);
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().message().c_str());
    return 1;
  }
  vornel::js::CompileOptions opts;
  opts.source_type = vornel::js::SourceType{vornel::js::Language::JavaScript, !script && !path.ends_with(".cjs"), false};
  opts.compress = true;
  opts.minify = true;
  auto r = vornel::js::compile(*text, opts);
  if (r.gave_up) {
    std::fprintf(stderr, "%s: %s\n", argv[arg],
                 r.parse_diagnostics.empty() ? "gave up" : r.parse_diagnostics[0].message.c_str());
    return 1;
  }
  if (arg + 1 < argc) {
    if (auto w = vornel::fs::write_file(argv[arg + 1], r.code); !w) {
      std::fprintf(stderr, "%s\n", w.error().message().c_str());
      return 1;
    }
  }
  std::printf("%zu\n", r.code.size());
  return 0;
}
