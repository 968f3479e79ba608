/*
 * Spawns the program through env(1) and gathers its output in one growing string, so a test can
 * wait for texts in order. Each successful read_until moves a mark past its match, and the next
 * call searches only from there. The pipe is read only inside read_until, so later output stays
 * unread until the next call.
 */
#pragma once
// The built program running in the background with its standard output on a
// pipe (standard input /dev/null); `read_until` polls the output with a
// bound. The process is killed when the object goes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/program.hpp"

extern char** environ;

namespace vornel {

class Running {
 public:
  // `log` is the VORNEL_LOG value.
  Running(const std::filesystem::path& cwd, std::vector<std::string> args, std::string log = "") {
    int fds[2];
    // Close-on-exec keeps both original pipe ends out of the program; the copy that adddup2 makes
    // on descriptor 1 stays open.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> full = {"env", "-u", "NO_COLOR", "VORNEL_LOG=" + log, kBinary};
    for (auto& a : args) full.push_back(a);
    std::vector<char*> argv;
    // These pointers refer into `full`, which must not change before the spawn.
    for (auto& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    // env replaces itself with the program, so this pid is the one the destructor must kill.
    if (::posix_spawnp(&pid_, "env", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ~Running() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  bool read_until(std::string_view text, std::chrono::seconds bound = std::chrono::seconds(60)) {
    auto until = std::chrono::steady_clock::now() + bound;
    // Searching again from the mark finds a text split across two reads.
    while (out_.find(text, seen_) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      out_.append(buf, static_cast<std::size_t>(n));
    }
    // With seen_ 0 and output "ready\nport", finding "ready" sets the mark to 0 + 5 = 5.
    seen_ = out_.find(text, seen_) + text.size();
    return true;
  }
  // What came after the last text read_until found.
  std::string since(std::size_t from) const { return out_.substr(from); }
  std::size_t seen() const { return seen_; }
  const std::string& out() const { return out_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string out_;
  std::size_t seen_ = 0;
};

}  // namespace vornel
