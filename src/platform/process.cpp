#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace vornel::process {

namespace {

std::string errno_text(int e) { return std::strerror(e); }

bool is_executable_file(const std::filesystem::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  return ::access(p.c_str(), X_OK) == 0;
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct FileActions {
  posix_spawn_file_actions_t fa;
  bool ok = false;
  FileActions() { ok = posix_spawn_file_actions_init(&fa) == 0; }
  ~FileActions() {
    if (ok) posix_spawn_file_actions_destroy(&fa);
  }
};

// Reads both pipes to their end without letting either fill up.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

Result<std::filesystem::path> find_program(std::string_view program, const std::optional<std::string>& search_path) {
  if (program.empty()) return fail("program not found: (empty name)");
  if (program.find('/') != std::string_view::npos) {
    std::filesystem::path p(program);
    if (is_executable_file(p)) return std::filesystem::absolute(p);
    return failf("program not found: {}", program);
  }
  std::string path;
  if (search_path) {
    path = *search_path;
  } else if (const char* env = std::getenv("PATH")) {
    path = env;
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string_view dir(path.data() + start, end - start);
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / program;
      if (is_executable_file(candidate)) return std::filesystem::absolute(candidate);
    }
    start = end + 1;
  }
  return failf("program not found: {}", program);
}

Result<RunOutput> run(std::string_view program, const std::vector<std::string>& args, const RunOptions& options) {
  auto exe = find_program(program, options.search_path);
  if (!exe) return std::unexpected(std::move(exe).error());

  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return failf("failed to start {}: {}", program, errno_text(errno));
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return failf("failed to start {}: {}", program, errno_text(errno));
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

  FileActions fa;
  if (!fa.ok) return failf("failed to start {}: out of memory", program);
  int rc = posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa.fa, out_w.fd, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa.fa, err_w.fd, 2);
  if (rc == 0 && options.cwd) rc = posix_spawn_file_actions_addchdir_np(&fa.fa, options.cwd->c_str());
  if (rc != 0) return failf("failed to start {}: {}", program, errno_text(rc));

  std::string name(program);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(name.data());
  std::vector<std::string> copies(args.begin(), args.end());
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, exe->c_str(), &fa.fa, nullptr, argv.data(), environ);
  if (rc != 0) {
    if (rc == ENOENT && options.cwd)
      return failf("failed to start {}: working directory {}: {}", program, options.cwd->string(), errno_text(rc));
    return failf("failed to start {}: {}", program, errno_text(rc));
  }
  out_w.reset();
  err_w.reset();

  RunOutput result;
  drain(out_r.fd, err_r.fd, result.out, result.err);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return failf("failed to wait for {}: {}", program, errno_text(errno));
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

std::string describe(std::string_view program, const std::vector<std::string>& args) {
  std::string s(program);
  for (const auto& a : args) {
    s += ' ';
    s += a;
  }
  return s;
}

}  // namespace vornel::process
