// Digests of the script transform's output, for comparing two builds of it byte for byte:
//
//   js_transform_digest <dir or file>...
//
// For every .js, .mjs and .cjs file under the arguments (sorted), in development and in production with
// source maps on, prints one line: the mode, the path, then the size and FNV-1a hash of the code and of
// the map, or the error's message hashed. bench/js/digest_diff.sh runs two builds over the corpora and
// compares the lines.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "platform/fs.hpp"
#include "platform/process_heap.hpp"
#include "transform/script.hpp"

namespace stdfs = std::filesystem;
using namespace vornel;

namespace {

std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

bool script_file(const stdfs::path& p) {
  const auto ext = p.extension();
  return ext == ".js" || ext == ".mjs" || ext == ".cjs";
}

}  // namespace

int main(int argc, char** argv) {
  prepare_process_heap();
  std::vector<stdfs::path> paths;
  for (int i = 1; i < argc; ++i) {
    const stdfs::path root(argv[i]);
    if (stdfs::is_directory(root)) {
      for (const auto& e : stdfs::recursive_directory_iterator(root))
        if (e.is_regular_file() && script_file(e.path())) paths.push_back(e.path());
    } else {
      paths.push_back(root);
    }
  }
  std::sort(paths.begin(), paths.end());
  for (bool production : {false, true}) {
    VornelConfig config;
    config.mode = production ? Mode::Production : Mode::Development;
    config.source_maps = true;
    for (const auto& p : paths) {
      auto source = fs::read_file(p);
      if (!source) {
        std::printf("%s %s unreadable\n", production ? "prod" : "dev", p.c_str());
        continue;
      }
      auto out = transform::transform_script(*source, ModuleKind::js, p.string(), production, config);
      if (!out) {
        std::printf("%s %s error %016llx\n", production ? "prod" : "dev", p.c_str(),
                    static_cast<unsigned long long>(fnv1a(out.error().message())));
        continue;
      }
      const std::string_view map = out->map ? std::string_view(*out->map) : std::string_view("-");
      std::printf("%s %s %zu %016llx %zu %016llx\n", production ? "prod" : "dev", p.c_str(), out->code.size(),
                  static_cast<unsigned long long>(fnv1a(out->code)), map.size(),
                  static_cast<unsigned long long>(fnv1a(map)));
    }
  }
  return 0;
}
