// One measurement per call, for run.sh to interleave with the npm peers' (bench/js/side_by_side.mjs)
// and take medians of. Prints milliseconds (after one unmeasured warm-up run): of wall time, or with
// BENCH_CLOCK=cpu of the process's CPU time (every thread's), which a busy machine inflates less.
//
//   js_side_by_side env-module <file>             writes the generated module with 4,000
//                                                 process.env.NODE_ENV references
//   js_side_by_side env-map <file> maps|nomaps    the production transform of that module
//   js_side_by_side transform-maps <dir or file>  the development transform with source maps of every
//                                                 .js file under the directory (or of the one file)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "config/config.hpp"
#include "platform/fs.hpp"
#include "platform/process_heap.hpp"
#include "transform/script.hpp"

namespace stdfs = std::filesystem;
using namespace vornel;

namespace {

struct File {
  std::string path;
  std::string source;
};

// About 350 KB of module code, one process.env.NODE_ENV reference in each of 4,000 functions: a
// development-only check, a branch that folds away in production, and plain code around it.
std::string env_module() {
  std::string out = "import { check, warn } from \"./util.js\";\n";
  for (int i = 0; i < 4000; ++i) {
    if (i % 2 == 0)
      out += fmt::format(
          "export function f{0}(a, b) {{\n  if (process.env.NODE_ENV !== \"production\") check(a, \"f{0}\");\n"
          "  return a * {0} + b;\n}}\n",
          i);
    else
      out += fmt::format("export const v{0} = process.env.NODE_ENV === \"test\" ? warn({0}) : [{0}, \"v{0}\"];\n",
                         i);
  }
  return out;
}

std::vector<File> gather(const stdfs::path& root) {
  std::vector<stdfs::path> paths;
  if (stdfs::is_directory(root)) {
    for (const auto& e : stdfs::recursive_directory_iterator(root))
      if (e.is_regular_file() && e.path().extension() == ".js") paths.push_back(e.path());
  } else {
    paths.push_back(root);
  }
  std::sort(paths.begin(), paths.end());
  std::vector<File> files;
  for (const auto& p : paths) {
    auto text = fs::read_file(p);
    if (!text) {
      std::fprintf(stderr, "%s\n", text.error().message().c_str());
      std::exit(1);
    }
    files.push_back({p.string(), std::move(*text)});
  }
  return files;
}

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

template <typename F>
double time_ms(F&& run) {
  run();  // warm-up
  const char* clock = std::getenv("BENCH_CLOCK");
  if (clock && std::string_view(clock) == "cpu") {
    const double start = cpu_ms();
    run();
    return cpu_ms() - start;
  }
  auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int usage() {
  std::fprintf(stderr, "usage: js_side_by_side env-module <file> | env-map <file> maps|nomaps | "
                       "transform-maps <dir or file>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The heap set up as the program sets up its own, so the transform runs as it does in a build.
  prepare_process_heap();
  if (argc < 3) return usage();
  std::string_view mode = argv[1];
  if (mode == "env-module") {
    if (auto w = fs::write_file(argv[2], env_module()); !w) {
      std::fprintf(stderr, "%s\n", w.error().message().c_str());
      return 1;
    }
    return 0;
  }
  if (mode == "env-map" && argc == 4) {
    auto files = gather(argv[2]);
    VornelConfig config;
    config.mode = Mode::Production;
    config.source_maps = std::string_view(argv[3]) == "maps";
    bool ok = true;
    double ms = time_ms([&] {
      auto out = transform::transform_script(files[0].source, ModuleKind::js, files[0].path, true, config);
      ok = ok && out && (out->map.has_value() == config.source_maps);
    });
    if (!ok) return 1;
    std::printf("%.2f\n", ms);
    return 0;
  }
  if (mode == "transform-maps") {
    auto files = gather(argv[2]);
    VornelConfig config;
    config.mode = Mode::Development;
    config.source_maps = true;
    bool ok = true;
    double ms = time_ms([&] {
      for (const auto& f : files) {
        auto out = transform::transform_script(f.source, ModuleKind::js, f.path, false, config);
        ok = ok && out && out->map;
      }
    });
    if (!ok) return 1;
    std::printf("%.2f\n", ms);
    return 0;
  }
  return usage();
}
