/*
 * Tests the C file-reading functions, one file at a time, in batches and from several threads. A
 * successful read returns 0 and fills two out slots with a buffer and its length; the caller then
 * owns the buffer and must hand both back to fast_free_buffer. A failure returns -1 and leaves
 * that entry's slots alone, which the tests prove with preset values. Each test works in its own
 * temporary directory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::string_literals;

#include "module_graph/module_graph.h"

namespace fs = std::filesystem;

namespace {

class Reader : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time out of each other's
    // files.
    dir_ = fs::temp_directory_path() / ("vornel_reader_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& bytes) {
    std::string p = (dir_ / name).string();
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  static const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

  fs::path dir_;
};

TEST_F(Reader, ReturnsBytesUnchangedAndEmptyFilesAsValidBuffers) {
  // The s suffix keeps the embedded NUL, where a plain C string would stop.
  std::string crlf = "line one\r\nline two\r\n\0binary\xff"s;
  std::string p = write("crlf.txt", crlf);
  uint8_t* data = nullptr;
  uint64_t len = 99;
  ASSERT_EQ(fast_read_file(u8(p), p.size(), &data, &len), 0);
  ASSERT_EQ(len, crlf.size());
  EXPECT_EQ(std::memcmp(data, crlf.data(), len), 0);
  fast_free_buffer(data, len);

  std::string empty = write("empty.txt", "");
  data = nullptr;
  len = 99;
  ASSERT_EQ(fast_read_file(u8(empty), empty.size(), &data, &len), 0);
  // An empty file still yields a real pointer, so callers can tell it from a slot that was never
  // filled.
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(len, 0u);
  fast_free_buffer(data, len);
  fast_free_buffer(nullptr, 0);
}

TEST_F(Reader, FailuresLeaveTheOutSlotsUntouched) {
  std::string present = write("a.txt", "abc");
  // The part before the NUL names an existing file, so a reader that stopped at the NUL would
  // wrongly succeed.
  std::string with_nul = present + std::string(1, '\0') + "junk";
  std::vector<std::string> bad = {(dir_ / "missing.txt").string(), dir_.string(), "", with_nul};
  for (const auto& p : bad) {
    uint8_t sentinel = 0;
    uint8_t* data = &sentinel;
    uint64_t len = 42;
    EXPECT_EQ(fast_read_file(u8(p), p.size(), &data, &len), -1) << p;
    EXPECT_EQ(data, &sentinel);
    EXPECT_EQ(len, 42u);
  }
}

TEST_F(Reader, BatchesReadEveryEntryAndReportAnyFailure) {
  for (size_t count : {0u, 1u, 8u, 9u, 16u, 20u, 33u}) {
    for (bool with_failure : {false, true}) {
      std::vector<std::string> paths;
      for (size_t i = 0; i < count; ++i) paths.push_back(write("f" + std::to_string(i), "content " + std::to_string(i)));
      // Breaks the middle entry, such as 16 of 33, so that good entries stand on both sides of it.
      // An empty batch has nothing to break and must succeed.
      size_t broken = count / 2;
      if (with_failure && count > 0) paths[broken] = (dir_ / "nope").string();
      std::vector<const uint8_t*> ptrs;
      std::vector<uint64_t> lens;
      for (auto& p : paths) {
        ptrs.push_back(u8(p));
        lens.push_back(p.size());
      }
      std::vector<uint8_t*> data(count, nullptr);
      std::vector<uint64_t> out_lens(count, 7);
      int32_t r = fast_read_files(ptrs.data(), lens.data(), count, data.data(), out_lens.data());
      bool failed = with_failure && count > 0;
      EXPECT_EQ(r, failed ? -1 : 0) << count;
      for (size_t i = 0; i < count; ++i) {
        // One failure makes the whole call return -1, yet the other entries are still filled, and
        // their buffers have to be freed even then.
        if (failed && i == broken) {
          EXPECT_EQ(data[i], nullptr);
          EXPECT_EQ(out_lens[i], 7u);
          continue;
        }
        std::string want = "content " + std::to_string(i);
        ASSERT_NE(data[i], nullptr) << count << " entry " << i;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data[i]), out_lens[i]), want);
        fast_free_buffer(data[i], out_lens[i]);
      }
    }
  }
}

TEST_F(Reader, ConcurrentReadersGetBuffersOfTheirOwn) {
  std::string p = write("shared.txt", std::string(4096, 'x'));
  std::vector<std::thread> threads;
  std::vector<uint8_t*> seen(8, nullptr);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while threads run; the rest is shared by
    // reference and lives until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        uint8_t* data = nullptr;
        uint64_t len = 0;
        ASSERT_EQ(fast_read_file(u8(p), p.size(), &data, &len), 0);
        ASSERT_EQ(len, 4096u);
        // Writing to the buffer must not be seen by any other reader.
        std::memset(data, 'a' + t, len);
        // Another reader's letter showing up here would mean that two threads were given the same
        // memory.
        for (uint64_t k = 0; k < len; ++k) ASSERT_EQ(data[k], 'a' + t);
        fast_free_buffer(data, len);
      }
    });
  }
  for (auto& th : threads) th.join();
}

}  // namespace
