#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs.hpp"

namespace stdfs = std::filesystem;
using namespace vornel;

namespace {

struct TempDir {
  stdfs::path path;
  TempDir() {
    path = stdfs::temp_directory_path() / ("vornel-fs-" + fs::random_suffix());
    stdfs::create_directories(path);
  }
  ~TempDir() { stdfs::remove_all(path); }
};

TEST(Fs, AtomicWriteReplacesAndLeavesNoTemporaries) {
  TempDir t;
  auto file = t.path / "a.txt";
  ASSERT_TRUE(fs::write_file_atomic(file, "one"));
  ASSERT_TRUE(fs::write_file_atomic(file, "two"));
  EXPECT_EQ(*fs::read_file(file), "two");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(t.path), stdfs::directory_iterator()), 1);
}

TEST(Fs, FailedProducerKeepsOldFile) {
  TempDir t;
  auto file = t.path / "a.txt";
  ASSERT_TRUE(fs::write_file_atomic(file, "old"));
  auto r = fs::write_file_atomic_with(file, [](int fd) -> Status {
    (void)fs::write_all(fd, "partial");
    return fail("disk full");
  });
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("disk full"), std::string::npos);
  EXPECT_EQ(*fs::read_file(file), "old");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(t.path), stdfs::directory_iterator()), 1);
}

TEST(Fs, ReadMissingFileIsAnError) {
  auto r = fs::read_file("/nonexistent/vornel/file");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("Failed to read /nonexistent/vornel/file"), std::string::npos);
}

TEST(Fs, WalkEndsOnLinkCycles) {
  TempDir t;
  stdfs::create_directories(t.path / "a" / "b");
  ASSERT_TRUE(fs::write_file(t.path / "a" / "b" / "f.js", "x"));
  stdfs::create_directory_symlink(t.path / "a", t.path / "a" / "b" / "loop");
  stdfs::create_directory_symlink(t.path / "a" / "b", t.path / "side");  // not a cycle: entered once
  std::vector<std::string> seen;
  ASSERT_TRUE(fs::walk_files(t.path, [&](const stdfs::path& p) -> Status {
    seen.push_back(p.lexically_relative(t.path).string());
    return {};
  }));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"a/b/f.js", "side/f.js"}));
}

TEST(Fs, IsWithin) {
  EXPECT_TRUE(fs::is_within("/out/a/b.js", "/out"));
  EXPECT_TRUE(fs::is_within("/out", "/out/"));
  EXPECT_FALSE(fs::is_within("/out/../etc/passwd", "/out"));
  EXPECT_FALSE(fs::is_within("/outside", "/out"));
}

}  // namespace
