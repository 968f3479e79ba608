#pragma once
// What the tests that run the built program share: its path, running it,
// and reading back a file it wrote.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace vornel {

inline const std::string kBinary = std::string(VORNEL_BINARY_DIR) + "/bin/vornel";

// Runs the program with `args` in `cwd`, under env(1) with `env` ("NAME=value",
// or "-u", "NAME") and with VORNEL_WORKER_THREADS unset; a run that cannot
// start fails the test and gives an empty output.
inline process::RunOutput run_vornel(const std::filesystem::path& cwd, const std::vector<std::string>& env,
                                     const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"-u", "VORNEL_WORKER_THREADS"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(kBinary);
  argv.insert(argv.end(), args.begin(), args.end());
  process::RunOptions options;
  options.cwd = cwd;
  auto r = process::run("env", argv, options);
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : process::RunOutput{};
}

// The whole file, as bytes; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vornel
