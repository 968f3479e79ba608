// The Tailwind road of the style branch: a stylesheet with the @tailwind
// directives and @apply in a project whose PostCSS configuration lists the
// Tailwind plugin, over a generated content tree. Each run reads the
// configuration, walks and scans every content file, and builds the
// production stylesheet. Reported per run and per content file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "transform/style.hpp"

namespace {

namespace stdfs = std::filesystem;

// Generates a small project on disk and times transform_stylesheet against it. ContentTree writes
// the configuration files and the components, whose class names come from this table, and
// BM_tailwind_road passes the tree's root along with a fixed stylesheet. The tree is built before
// the timed loop and removed when the benchmark function returns, also after an error. The index
// arithmetic below uses a literal 20, the length of this table, so the two must change together.
constexpr const char* kClasses[] = {"flex",        "items-center", "p-4",       "px-2",        "bg-blue-500",
                                    "text-white",  "rounded-lg",   "shadow-md", "grid-cols-3", "gap-4",
                                    "font-bold",   "text-sm",      "mt-2",      "w-1/2",       "hover:bg-x",
                                    "md:flex",     "border",       "truncate",  "opacity-50",  "dark:text-white"};

// Owns the directory at root. The path depends only on the process id and the constructor clears
// it, so two trees alive in one process would destroy each other's files.
struct ContentTree {
  stdfs::path root;
  // Counts the generated components only; index.html, which the content setting also lists, is
  // left out.
  int files = 0;
  explicit ContentTree(int count) : files(count) {
    root = stdfs::temp_directory_path() / ("vornel-tailwind-bench-" + std::to_string(::getpid()));
    stdfs::remove_all(root);
    stdfs::create_directories(root / "src");
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before anything reads it.
    std::ofstream(root / "postcss.config.js") << "module.exports = { plugins: [require('tailwindcss'), require('autoprefixer')] };\n";
    std::ofstream(root / "tailwind.config.js") << "module.exports = { content: ['./index.html', './src/**/*.{js,jsx,tsx}'] };\n";
    std::ofstream(root / "index.html") << "<body class=\"min-h-screen bg-gray-50\"><div id=\"root\"></div></body>\n";
    for (int i = 0; i < count; ++i) {
      // Spreads the components over 20 directories: with 300 files, feature0 gets 0, 20, ... 280,
      // fifteen in total.
      stdfs::path dir = root / "src" / ("feature" + std::to_string(i % 20));
      stdfs::create_directories(dir);
      std::ofstream f(dir / ("Component" + std::to_string(i) + ".jsx"));
      f << "import { useState } from 'react';\n\nexport function Component" << i << "() {\n"
        << "  const [open, setOpen] = useState(false);\n  return (\n";
      for (int j = 0; j < 12; ++j) {
        // For i = 0, j = 1 the picks are 1, 3 and 11 (items-center, px-2, text-sm), with 5
        // (text-white) on the span. The picks depend on i only modulo 20, so files 0 and 20 differ
        // just in their component name.
        f << "    <div className=\"" << kClasses[(i + j) % 20] << ' ' << kClasses[(i * 7 + j * 3) % 20] << ' '
          << kClasses[(j * 11) % 20] << "\">\n      <span class='" << kClasses[(i + 5 * j) % 20]
          << "'>Item " << j << "</span>\n    </div>\n";
      }
      f << "  );\n}\n";
    }
  }
  ~ContentTree() {
    std::error_code ec;
    // The error_code form does not throw on a failed removal; an exception leaving a destructor
    // would end the process.
    stdfs::remove_all(root, ec);
  }
};

void BM_tailwind_road(benchmark::State& state) {
  const ContentTree tree(static_cast<int>(state.range(0)));
  const std::string sheet =
      "@tailwind base;\n@tailwind components;\n@tailwind utilities;\n\n"
      ".btn {\n  @apply px-4 py-2 font-bold rounded-lg;\n}\n.card {\n  @apply p-6 shadow-md bg-white;\n}\n";
  const vornel::transform::StyleSettings settings{tree.root.string(), false};
  // No file is written at this path; the stylesheet text is passed directly from sheet.
  const std::string path = (tree.root / "src/styles.css").string();
  for (auto _ : state) {
    auto out = vornel::transform::transform_stylesheet(sheet, path, true, settings);
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->code);
  }
  state.counters["files"] = tree.files;
  // Seconds per content file.
  state.counters["per_file"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * tree.files, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_tailwind_road)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace
