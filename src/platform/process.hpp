#pragma once
// Runs external programs: an argument vector, no shell, standard input from
// /dev/null, standard output and standard error captured, waited for until the
// program exits. The program is looked up on the search path unless its name
// contains a "/".
#include <chrono>
#include <filesystem>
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

// "git ls-files -s" style text of a command line, for messages.
std::string describe(std::string_view program, const std::vector<std::string>& args);

}  // namespace vornel::process
