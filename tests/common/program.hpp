#pragma once
// What the tests that run the built program share: its path, and reading
// back a file it wrote.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vornel {

inline const std::string kBinary = std::string(VORNEL_BINARY_DIR) + "/bin/vornel";

// The whole file, as bytes; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vornel
