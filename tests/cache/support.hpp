/*
 * Tests check what was logged by searching for substrings in lines gathered behind one mutex, and
 * set up their inputs as files written byte for byte. The captured lines last for the whole
 * process, so a test that counts them clears them first.
 */
#pragma once
// Shared test helpers: captured log lines, temporary directories, files.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "platform/log.hpp"

namespace vornel::cache::testing {

// Installs (once per process) a subscriber that keeps every line.
class LogCapture {
 public:
  static LogCapture& get() {
    static LogCapture* capture = [] {
      // The object is never deleted, so the raw pointer held by the subscriber stays valid for
      // lines logged while the process exits.
      auto* c = new LogCapture;
      log::install(std::make_unique<log::Subscriber>(
          log::Filter::parse("trace"), false, log::Subscriber::Clock{},
          [c](std::string_view line) {
            std::lock_guard lock(c->mutex_);
            c->lines_.emplace_back(line);
            return true;
          }));
      return c;
    }();
    return *capture;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // Lines that contain `text`.
  int count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }
  bool has(std::string_view text) const { return count(text) > 0; }
  std::string all() const {
    std::lock_guard lock(mutex_);
    std::string s;
    for (const auto& l : lines_) s += l;
    return s;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

using ::vornel::testing::TempDir;

inline void write_text(const std::filesystem::path& p, std::string_view s) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(s.data(), static_cast<std::streamsize>(s.size()));
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  // The empty braces are the end-of-stream iterator. A file that cannot be opened reads as an
  // empty string, not as an error.
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// An executable shell script.
inline void write_script(const std::filesystem::path& p, std::string_view body) {
  write_text(p, "#!/bin/sh\n" + std::string(body));
  // This replaces the whole mode with 0700; without the execute bit the script could not be
  // started by its path.
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);
}

}  // namespace vornel::cache::testing
