/*
 * Starts programs with posix_spawn, moves their standard streams through pipes and turns their end
 * into a RunOutput. run() does this in one go, while start() stops after the spawn and leaves the
 * process id and pipe ends in a Child, whose finish() does the rest. Both ways go through
 * spawn_child() and collect_child(); the latter lets drain() serve all pipes in one poll loop and
 * then reaps the program. Descriptors and process ids have one owner at a time, and -1 marks one
 * that was handed on.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <algorithm>
#include <utility>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace vornel::process {

namespace {

std::string errno_text(int e) { return std::strerror(e); }

bool is_executable_file(const std::filesystem::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return false;
  // Directories can carry the execute permission too, so access() alone would accept them.
  if (!S_ISREG(st.st_mode)) return false;
  return ::access(p.c_str(), X_OK) == 0;
}

// Owns one descriptor, with -1 for none. Code that passes the descriptor on has to swap in -1, or
// the destructor would close it under its new owner.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct FileActions {
  posix_spawn_file_actions_t fa;
  // Destroying is valid only after a successful init, so the result is kept for the destructor.
  bool ok = false;
  FileActions() { ok = posix_spawn_file_actions_init(&fa) == 0; }
  ~FileActions() {
    if (ok) posix_spawn_file_actions_destroy(&fa);
  }
};

// Feeds `input` to the program and reads both pipes to their end without
// letting either fill up. Stops early (returning why) when the deadline
// passes or standard output grows past `max_out`.
// A write to a pipe whose reader is gone fails with EPIPE here instead of
// raising SIGPIPE: the signal is blocked on this thread for the write and a
// pending one taken back.
ssize_t write_without_sigpipe(int fd, std::string_view data) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t n = ::write(fd, data.data(), data.size());
  // drain() judges a failed write by errno, which the signal calls below may overwrite, so it is
  // saved here and put back before returning.
  int err = errno;
  if (n < 0 && err == EPIPE) {
    // The zero timeout only collects a signal that is already pending and never waits for one.
    timespec zero{0, 0};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return n;
}

enum class DrainEnd { Done, TimedOut, TooMuchOutput };
DrainEnd drain(int in_fd, std::string_view input, int out_fd, int err_fd, std::string& out, std::string& err,
               std::optional<std::chrono::steady_clock::time_point> deadline, std::optional<std::size_t> max_out,
               const std::function<void(std::string_view)>& on_err) {
  // poll() ignores entries with a negative descriptor, so a stream is retired by setting its fd to
  // -1.
  pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
  std::string* sinks[2] = {&out, &err};
  // Counts the two output pipes only: once both have ended the loop stops, and input not yet fed
  // is dropped.
  int open_count = 2;
  std::size_t fed = 0;
  if (in_fd >= 0 && input.empty()) {
    ::close(in_fd);
    fds[2].fd = -1;
  }
  char buf[65536];
  while (open_count > 0) {
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return DrainEnd::TimedOut;
      // The cast above truncates, so one millisecond is added: with 5.7 ms left it gives 5 and the
      // wait is 6, which avoids waking just short of the deadline. The cap keeps the value within
      // an int; after a wait that long the loop polls again.
      wait_ms = static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
    }
    int r = ::poll(fds, 3, wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (r == 0) continue;  // the deadline is checked above
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a closed pipe can report POLLHUP alone, and
      // the read then returns 0 and retires it.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0 && i == 1 && on_err) {
        on_err(std::string_view(buf, static_cast<std::size_t>(n)));
      } else if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
        // Checked after the append, so the read that crosses the limit stays whole in `out`. With
        // a limit of 100, exactly 100 bytes pass and a total of 101 stops the loop.
        if (i == 0 && max_out && out.size() > *max_out) return DrainEnd::TooMuchOutput;
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;
        --open_count;
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      ssize_t n = (fds[2].revents & POLLOUT) ? write_without_sigpipe(fds[2].fd, input.substr(fed)) : -1;
      // A write may take only part of the input, so `fed` marks where the next one resumes: if
      // 65536 of 100000 bytes went in, 34464 remain.
      if (n > 0) fed += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || fed == input.size()) {
        ::close(fds[2].fd);  // all given, or the program stopped reading
        fds[2].fd = -1;
      }
    }
  }
  if (fds[2].fd >= 0) ::close(fds[2].fd);
  return DrainEnd::Done;
}

}  // namespace

Result<std::filesystem::path> find_program(std::string_view program, const std::optional<std::string>& search_path) {
  if (program.empty()) return fail("program not found: (empty name)");
  if (program.find('/') != std::string_view::npos) {
    std::filesystem::path p(program);
    // Made absolute because the child changes to options.cwd before it executes the file; a
    // relative path would be resolved there instead.
    if (is_executable_file(p)) return std::filesystem::absolute(p);
    return failf("program not found: {}", program);
  }
  std::string path;
  // A given search path replaces PATH even when it is empty, in which case nothing is found.
  if (search_path) {
    path = *search_path;
  } else if (const char* env = std::getenv("PATH")) {
    path = env;
  }
  std::size_t start = 0;
  // For "/bin:/usr/bin" (13 characters) the entries start at 0 and 5; after the last one `start`
  // becomes 14, past the size, and the loop ends.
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

namespace {

// A started program: its id and our ends of its pipes (standard input only
// when `piped_input`, else it reads /dev/null).
struct Spawned {
  pid_t pid = -1;
  Fd in, out, err;
};

// The Fd guards close the pipe ends on each early return. On success our ends move into the result
// and the child's ends close when this function returns. drain() relies on that: while this
// process held a write end, the output pipes would never reach their end.
Result<Spawned> spawn_child(std::string_view program, const std::vector<std::string>& args, const RunOptions& options,
                      bool piped_input) {
  auto exe = find_program(program, options.search_path);
  if (!exe) return std::unexpected(std::move(exe).error());

  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the new program; the copies made by dup2 on
  // 0, 1 and 2 stay open. A program that inherited the write end of its own input would never see
  // that input end.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return failf("failed to start {}: {}", program, errno_text(errno));
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return failf("failed to start {}: {}", program, errno_text(errno));
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);
  Fd in_r, in_w;
  if (piped_input) {
    int in_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) return failf("failed to start {}: {}", program, errno_text(errno));
    in_r.fd = in_pipe[0];
    in_w.fd = in_pipe[1];
    // A program that exits without reading must not end us with SIGPIPE.
    ::fcntl(in_w.fd, F_SETFL, ::fcntl(in_w.fd, F_GETFL) | O_NONBLOCK);
  }

  FileActions fa;
  if (!fa.ok) return failf("failed to start {}: out of memory", program);
  int rc = piped_input ? posix_spawn_file_actions_adddup2(&fa.fa, in_r.fd, 0)
                       : posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa.fa, out_w.fd, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa.fa, err_w.fd, 2);
  if (rc == 0 && options.cwd) rc = posix_spawn_file_actions_addchdir_np(&fa.fa, options.cwd->c_str());
  // The posix_spawn family returns the error number instead of setting errno, so the text is made
  // from `rc`.
  if (rc != 0) return failf("failed to start {}: {}", program, errno_text(rc));

  std::string name(program);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(name.data());
  // argv takes pointers to non-const characters, hence the copies; they must stay alive and
  // unchanged until posix_spawn returns.
  std::vector<std::string> copies(args.begin(), args.end());
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  Spawned s;
  rc = ::posix_spawn(&s.pid, exe->c_str(), &fa.fa, nullptr, argv.data(), environ);
  if (rc != 0) {
    // find_program() has just seen the executable, so with a working directory set, ENOENT is
    // reported against that directory.
    if (rc == ENOENT && options.cwd)
      return failf("failed to start {}: working directory {}: {}", program, options.cwd->string(), errno_text(rc));
    return failf("failed to start {}: {}", program, errno_text(rc));
  }
  s.in.fd = std::exchange(in_w.fd, -1);
  s.out.fd = std::exchange(out_r.fd, -1);
  s.err.fd = std::exchange(err_r.fd, -1);
  return s;
}

// Feeds and drains a spawned program, then waits for it (the pipes are
// closed on return).
Result<RunOutput> collect_child(std::string_view program, pid_t pid, int in_fd, Fd& out_r, Fd& err_r, std::string_view input,
                          const RunOptions& options) {
  RunOutput result;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (options.time_limit) deadline = std::chrono::steady_clock::now() + *options.time_limit;
  auto end = drain(in_fd, input, out_r.fd, err_r.fd, result.out, result.err, deadline, options.max_output,
                   options.on_error_output);
  out_r.reset();
  err_r.reset();
  if (end != DrainEnd::Done) {
    ::kill(pid, SIGKILL);
    result.timed_out = end == DrainEnd::TimedOut;
    result.output_exceeded = end == DrainEnd::TooMuchOutput;
  }

  int status = 0;
  // Also runs after a kill, so that no zombie is left; the two flags set above then tell why the
  // program was ended.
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

}  // namespace

Result<RunOutput> run(std::string_view program, const std::vector<std::string>& args, const RunOptions& options) {
  VORNEL_TRY(s, spawn_child(program, args, options, options.input.has_value()));
  int in_fd = std::exchange(s.in.fd, -1);  // drain closes it
  return collect_child(program, s.pid, in_fd, s.out, s.err,
                 options.input ? std::string_view(*options.input) : std::string_view(), options);
}

Result<Child> start(std::string_view program, const std::vector<std::string>& args, const RunOptions& options) {
  // Standard input is a pipe here whatever options.input holds, since the bytes come with
  // finish().
  VORNEL_TRY(s, spawn_child(program, args, options, true));
  Child c;
  c.name_ = std::string(program);
  c.pid_ = s.pid;
  c.in_ = std::exchange(s.in.fd, -1);
  c.out_ = std::exchange(s.out.fd, -1);
  c.err_ = std::exchange(s.err.fd, -1);
  return c;
}

// The members start at their defaults, so the kill_and_reap() in the assignment finds nothing to
// end.
Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // Ends the program held so far; overwriting the members first would lose its id and
    // descriptors.
    kill_and_reap();
    name_ = std::move(other.name_);
    pid_ = std::exchange(other.pid_, -1);
    in_ = std::exchange(other.in_, -1);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
  }
  return *this;
}

Child::~Child() { kill_and_reap(); }

void Child::kill_and_reap() {
  for (int* fd : {&in_, &out_, &err_})
    if (*fd >= 0) ::close(std::exchange(*fd, -1));
  // kill() with -1 would signal every process the caller may signal, so only a real id may pass.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

Result<RunOutput> Child::finish(std::string_view input, const RunOptions& options) {
  if (pid_ <= 0) return failf("{} was not started", name_.empty() ? "program" : name_);
  // The id and descriptors leave the object before the wait. A second finish() therefore gets the
  // error above, and the destructor cannot signal an id that was already reaped and perhaps
  // reused.
  pid_t pid = std::exchange(pid_, -1);
  Fd out_r(std::exchange(out_, -1)), err_r(std::exchange(err_, -1));
  return collect_child(name_, pid, std::exchange(in_, -1), out_r, err_r, input, options);
}

// Joins with single spaces and no quoting, so one argument "a b" reads like two; the text cannot
// be split back into arguments.
std::string describe(std::string_view program, const std::vector<std::string>& args) {
  std::string s(program);
  for (const auto& a : args) {
    s += ' ';
    s += a;
  }
  return s;
}

}  // namespace vornel::process
