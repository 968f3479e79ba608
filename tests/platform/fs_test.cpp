/*
 * Exercises the file helpers on the real file system; a test that writes does so in a TempDir of
 * its own. Most tests look at the returned result first, then at its message or at what is left on
 * disk. The write tests count directory entries to find leftovers, and the lock test uses a second
 * thread that has to wait for the first holder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "platform/fs.hpp"

namespace stdfs = std::filesystem;
using namespace vornel;

namespace {

using vornel::testing::TempDir;

TEST(Fs, AtomicWriteReplacesAndLeavesNoTemporaries) {
  TempDir t;
  auto file = t.path() / "a.txt";
  ASSERT_TRUE(fs::write_file_atomic(file, "one"));
  ASSERT_TRUE(fs::write_file_atomic(file, "two"));
  EXPECT_EQ(*fs::read_file(file), "two");
  // The count covers entries of any name, so a leftover temporary would make it 2.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(t.path()), stdfs::directory_iterator()), 1);
}

TEST(Fs, FailedProducerKeepsOldFile) {
  TempDir t;
  auto file = t.path() / "a.txt";
  ASSERT_TRUE(fs::write_file_atomic(file, "old"));
  // The producer fails after some bytes are already written. They must not show under the final
  // name, and its message has to come through in the returned error.
  auto r = fs::write_file_atomic_with(file, [](int fd) -> Status {
    (void)fs::write_all(fd, "partial");
    return fail("disk full");
  });
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("disk full"), std::string::npos);
  EXPECT_EQ(*fs::read_file(file), "old");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(t.path()), stdfs::directory_iterator()), 1);
}

// A link in the written file's place is replaced, never written through; a
// missing directory is an error naming the file, with nothing made.
TEST(Fs, AtomicWriteReplacesALinkAndNeedsItsDirectory) {
  TempDir t;
  auto outside = t.path() / "outside.txt";
  ASSERT_TRUE(fs::write_file(outside, "kept"));
  stdfs::create_directories(t.path() / "out");
  auto file = t.path() / "out" / "a.js";
  // The target lies outside out/, so a write through the link would change outside.txt and leave
  // the link standing.
  stdfs::create_symlink(outside, file);
  ASSERT_TRUE(fs::write_file_atomic(file, "new"));
  EXPECT_FALSE(stdfs::is_symlink(file));
  EXPECT_EQ(*fs::read_file(file), "new");
  EXPECT_EQ(*fs::read_file(outside), "kept");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(t.path() / "out"), stdfs::directory_iterator()), 1);

  auto r = fs::write_file_atomic(t.path() / "missing" / "b.js", "x");
  ASSERT_FALSE(r);
  // The message names the path the caller asked for.
  EXPECT_NE(r.error().message().find("Failed to write " + (t.path() / "missing" / "b.js").string()), std::string::npos);
  EXPECT_FALSE(stdfs::exists(t.path() / "missing"));
}

TEST(Fs, ReadMissingFileIsAnError) {
  auto r = fs::read_file("/nonexistent/vornel/file");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("Failed to read /nonexistent/vornel/file"), std::string::npos);
}

TEST(Fs, WalkEndsOnLinkCycles) {
  TempDir t;
  stdfs::create_directories(t.path() / "a" / "b");
  ASSERT_TRUE(fs::write_file(t.path() / "a" / "b" / "f.js", "x"));
  // This link leads back to its own ancestor, so a walk that followed it blindly would report f.js
  // under ever longer paths.
  stdfs::create_directory_symlink(t.path() / "a", t.path() / "a" / "b" / "loop");
  stdfs::create_directory_symlink(t.path() / "a" / "b", t.path() / "side");  // not a cycle: entered once
  std::vector<std::string> seen;
  ASSERT_TRUE(fs::walk_files(t.path(), [&](const stdfs::path& p) -> Status {
    seen.push_back(p.lexically_relative(t.path()).string());
    return {};
  }));
  // Directory listings have no fixed order, so the result is sorted before it is compared.
  std::sort(seen.begin(), seen.end());
  // f.js appears once for each of its two plain paths, and not through loop from either side.
  EXPECT_EQ(seen, (std::vector<std::string>{"a/b/f.js", "side/f.js"}));
}

TEST(Fs, IsWithin) {
  EXPECT_TRUE(fs::is_within("/out/a/b.js", "/out"));
  EXPECT_TRUE(fs::is_within("/out", "/out/"));
  // The path is folded to /etc/passwd before it is compared.
  EXPECT_FALSE(fs::is_within("/out/../etc/passwd", "/out"));
  // Whole path components are compared; a shared string prefix is not enough.
  EXPECT_FALSE(fs::is_within("/outside", "/out"));
}

TEST(Fs, ReadsRegularFilesOnlyNeverWaitingOnAFifo) {
  TempDir t;
  auto fifo = t.path() / "pipe";
  // No writer opens the pipe, so an ordinary blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = fs::read_file(fifo);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("not a regular file"), std::string::npos) << r.error().message();
  // This device never reaches an end of file, so reading until the end would not return.
  EXPECT_FALSE(fs::read_file("/dev/zero"));
  EXPECT_FALSE(fs::read_file(t.path()));
}

// A directory that cannot be made is an error value: a name longer than the
// file system takes threw out of the check after the failed create (an
// out_dir of 5,000 characters ended the build as an internal error).
TEST(Fs, DirectoriesThatCannotBeMadeAreErrors) {
  TempDir t;
  EXPECT_TRUE(fs::create_dirs(t.path() / "a" / "b"));
  // A directory that already exists counts as success.
  EXPECT_TRUE(fs::create_dirs(t.path() / "a"));
  // Both names exceed the usual limit of 255 bytes for one component. In the second path the long
  // name is the parent, so the failure comes before the last part.
  for (const stdfs::path& bad : {t.path() / std::string(5000, 'n'), t.path() / std::string(300, 'n') / "x"}) {
    auto r = fs::create_dirs(bad);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("Failed to create directory ")) << r.error().message();
  }
  ASSERT_TRUE(fs::write_file(t.path() / "file", "x"));
  EXPECT_FALSE(fs::create_dirs(t.path() / "file" / "sub"));
}

TEST(Fs, PathsWithANulByteAreRefused) {
  EXPECT_TRUE(fs::check_no_nul("src/a", "x"));
  // The explicit length of 8 (three letters, the NUL, four more) keeps the string from ending at
  // the NUL. The message shows that byte as a visible backslash and zero.
  auto r = fs::check_no_nul(std::string("src\0/etc", 8), "The output directory");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "The output directory holds a NUL byte: src\\0/etc");
}

TEST(Fs, LockWaitsForTheHolderAndGoesWithIt) {
  TempDir t;
  auto path = t.path() / "build.lock";
  auto first = fs::lock_file(path);
  ASSERT_TRUE(first);
  // Atomic because the second thread writes them while this one reads.
  std::atomic<bool> waited{false}, got{false};
  std::thread second([&] {
    // The callback runs only when the lock is already taken, which is how the test knows that the
    // thread has met the holder.
    auto l = fs::lock_file(path, [&] { waited = true; });
    got = l.has_value() && l->held();
  });
  // The second one says it waits (polled, with a bound).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!waited && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(waited) << "never said it waits";
  EXPECT_FALSE(got);
  *first = fs::FileLock();  // released: the file goes, the waiter locks a fresh one
  // The thread's lock ends with its lambda, so after the join both the result and the removed file
  // are settled.
  second.join();
  EXPECT_TRUE(got);
  EXPECT_FALSE(stdfs::exists(path)) << "released again when the thread's lock ended";
}

}  // namespace
