/*
 * Reads files from a temporary directory through native_read_file and checks that bytes come back
 * unchanged, with an empty file as a success.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "module_graph/native_read_file.hpp"

namespace fs = std::filesystem;

TEST(NativeReadFile, OwnedBytesOrTheReadError) {
  fs::path dir = fs::temp_directory_path() / ("vornel_native_read_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "a.js", std::ios::binary) << "import x from 'y';\r\n";
  std::ofstream(dir / "empty.js", std::ios::binary);

  auto bytes = vornel::native_read_file((dir / "a.js").string());
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "import x from 'y';\r\n");

  auto empty = vornel::native_read_file((dir / "empty.js").string());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  std::string missing = (dir / "missing.js").string();
  // A missing file, a directory and an empty path fail alike. The message repeats the path as
  // given, so for the empty one it ends after the colon and space.
  for (const std::string& p : {missing, dir.string(), std::string()}) {
    auto r = vornel::native_read_file(p);
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_EQ(r.error().message(), "Failed to read file: " + p);
  }
  fs::remove_all(dir);
}
