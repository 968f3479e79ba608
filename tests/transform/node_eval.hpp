#pragma once
// Runs a small ES module in node and returns what it printed; the tests that
// need node skip when it is not installed.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace vornel::testing {

inline bool have_node() { return std::system("node --version >/dev/null 2>&1") == 0; }

// Writes `files` (name, text) into a fresh directory and runs `main` there
// with node; the standard output, or nothing when node failed.
inline std::optional<std::string> run_node(const std::vector<std::pair<std::string, std::string>>& files,
                                           const std::string& main) {
  namespace fs = std::filesystem;
  auto dir = fs::temp_directory_path() / ("vornel-node-" + std::to_string(::getpid()) + "-" +
                                          std::to_string(reinterpret_cast<std::uintptr_t>(&files)));
  fs::create_directories(dir);
  for (const auto& [name, text] : files) {
    fs::create_directories((dir / name).parent_path());
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  std::string cmd = "cd '" + dir.string() + "' && node '" + main + "' 2>&1";
  std::string out;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return std::nullopt;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  int rc = ::pclose(pipe);
  fs::remove_all(dir);
  if (rc != 0) {
    std::fprintf(stderr, "node failed:\n%s\n", out.c_str());
    return std::nullopt;
  }
  return out;
}

}  // namespace vornel::testing
