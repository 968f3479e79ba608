#pragma once
// Runs external programs: an argument vector, no shell, standard input from
// /dev/null, standard output and standard error captured, waited for until the
// program exits. The program is looked up on the search path unless its name
// contains a "/".
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace vornel::process {

struct RunOptions {
  // Working directory of the program; the caller's when absent.
  std::optional<std::filesystem::path> cwd;
  // Search path used instead of the PATH environment variable.
  std::optional<std::string> search_path;
  // Bytes given to the program on its standard input (else /dev/null); they
  // never appear on its command line.
  std::optional<std::string> input;
  // The program is killed when it runs longer (RunOutput::timed_out).
  std::optional<std::chrono::milliseconds> time_limit;
  // The program is killed when its standard output grows past this many
  // bytes (RunOutput::output_exceeded); what was read stays in `out`.
  std::optional<std::size_t> max_output;
  // Standard error is handed here piece by piece as it is read, while the
  // program runs, instead of being kept in RunOutput::err.
  std::function<void(std::string_view)> on_error_output;
};

struct RunOutput {
  // Exit status when the program exited; -1 when a signal ended it.
  int exit_code = -1;
  // The signal that ended the program, 0 when it exited.
  int signal = 0;
  std::string out;
  std::string err;
  bool timed_out = false;
  bool output_exceeded = false;

  bool success() const { return signal == 0 && exit_code == 0 && !timed_out && !output_exceeded; }
};

// Finds an executable file named `program` in the directories of the search
// path (PATH, or `search_path`). Empty path entries are skipped: the current
// directory is never searched implicitly. A name with a "/" is taken as is.
// Error: "program not found: {}".
Result<std::filesystem::path> find_program(std::string_view program,
                                           const std::optional<std::string>& search_path = std::nullopt);

// Starts `program` with `args` (argv[1..]) and waits for it. Errors are start
// failures only ("program not found: git", or the system's reason); a program
// that runs and fails gives a RunOutput with its status.
Result<RunOutput> run(std::string_view program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// A program started ahead of its input: it is given its standard input (the
// only input it gets) and waited for later, so its start-up goes on
// meanwhile. One dropped before finish() is killed and waited for.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  bool started() const { return pid_ > 0; }
  // Writes `input` to the program, closes its standard input and waits for
  // it as run() does; `time_limit`, `max_output` and `on_error_output` of
  // `options` count from here (its other fields were used by start()). Once
  // only.
  Result<RunOutput> finish(std::string_view input, const RunOptions& options = {});

 private:
  friend Result<Child> start(std::string_view program, const std::vector<std::string>& args,
                             const RunOptions& options);
  void kill_and_reap();
  std::string name_;
  int pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
};

// Starts `program` with `args` and its standard input open for
// Child::finish(). Errors as run()'s.
Result<Child> start(std::string_view program, const std::vector<std::string>& args, const RunOptions& options = {});

// "git ls-files -s" style text of a command line, for messages.
std::string describe(std::string_view program, const std::vector<std::string>& args);

}  // namespace vornel::process
