#pragma once
// A fresh directory of a test's own under the system's temporary directory,
// removed with all it holds when the test is done (VORNEL_KEEP set: left
// there to look into).
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include <gtest/gtest.h>

namespace vornel::testing {

class TempDir {
 public:
  // The directory is named `tag` and a unique ending.
  explicit TempDir(std::string_view tag = "vornel-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
      ADD_FAILURE() << "cannot make a temporary directory " << pattern;
      return;
    }
    path_ = std::filesystem::canonical(pattern);
  }
  ~TempDir() {
    if (path_.empty() || std::getenv("VORNEL_KEEP")) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `text` to `rel` below the directory, making the folders on the way; the file's path.
  std::filesystem::path write(std::string_view rel, std::string_view text) const {
    auto p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
    if (!out.flush()) ADD_FAILURE() << "cannot write " << p;
    return p;
  }
  void mkdir(std::string_view rel) const { std::filesystem::create_directories(path_ / rel); }

 private:
  std::filesystem::path path_;
};

}  // namespace vornel::testing
