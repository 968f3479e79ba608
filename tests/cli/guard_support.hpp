#pragma once
// Fixtures for the tests that check what a command may delete, read or leave
// behind: a scratch directory, the program run in a directory, and a listing
// of a whole tree (links listed as links, never followed) to compare before
// and after.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/program.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace vornel::guard_test {

namespace stdfs = std::filesystem;

struct Scratch {
  stdfs::path path;
  Scratch() {
    path = stdfs::temp_directory_path() / ("vornel-guard-" + fs::random_suffix());
    stdfs::create_directories(path);
    path = stdfs::canonical(path);
  }
  ~Scratch() {
    std::error_code ec;
    stdfs::permissions(path, stdfs::perms::owner_all, stdfs::perm_options::add, ec);
    stdfs::remove_all(path, ec);
  }
};

inline void write(const stdfs::path& p, std::string_view text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read(const stdfs::path& p) {
  auto r = fs::read_file(p);
  return r ? *r : std::string("<unreadable>");
}

// Every entry below `dir`: path relative to `dir` → "d" for a directory,
// "l:<target>" for a link, "f:<content>" for a file.
inline std::map<std::string, std::string> tree(const stdfs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (stdfs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    auto rel = it->path().lexically_relative(dir).generic_string();
    auto st = it->symlink_status();
    if (stdfs::is_symlink(st)) out[rel] = "l:" + stdfs::read_symlink(it->path()).string();
    else if (stdfs::is_directory(st)) out[rel] = "d";
    else out[rel] = "f:" + read(it->path());
  }
  return out;
}

// The entries of `a` and `b` that differ, for messages.
inline std::string tree_diff(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::string out;
  for (const auto& [k, v] : a)
    if (!b.contains(k)) out += "  gone: " + k + "\n";
    else if (b.at(k) != v) out += "  changed: " + k + "\n";
  for (const auto& [k, v] : b)
    if (!a.contains(k)) out += "  new: " + k + "\n";
  return out;
}

// The entries of a listing that do not start with one of `prefixes`.
inline std::map<std::string, std::string> without(std::map<std::string, std::string> t,
                                                  const std::vector<std::string>& prefixes) {
  std::erase_if(t, [&](const auto& kv) {
    for (const auto& p : prefixes)
      if (kv.first == p || kv.first.starts_with(p + "/")) return true;
    return false;
  });
  return t;
}

// Runs the program in `cwd` with `env` added (VORNEL_LOG defaults to info).
inline process::RunOutput run_in(const stdfs::path& cwd, std::vector<std::string> args,
                                 std::vector<std::string> env = {}) {
  std::vector<std::string> argv = {"-u", "VORNEL_WORKER_THREADS", "VORNEL_LOG=warn",
                                   "NO_COLOR=1"};
  for (auto& e : env) argv.push_back(e);
  argv.push_back(kBinary);
  for (auto& a : args) argv.push_back(a);
  process::RunOptions options;
  options.cwd = cwd;
  auto r = process::run("env", argv, options);
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : process::RunOutput{};
}

}  // namespace vornel::guard_test
