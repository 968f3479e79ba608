#pragma once
// Room `cli`: the program entry, the command line and the sixteen commands.
// The one room that may use every other.
//
// The program entry: runtime, logging, command line, dispatch, exit status.
#include <span>
#include <string>

#include "cli/cli.hpp"
#include "platform/error.hpp"

namespace vornel {
struct HeapSetup;
class HeapWarmer;
}
namespace vornel::runtime {
class Runtime;
}

namespace vornel::cli {

// The command body: loads the configuration of the parsed command line and
// dispatches the command; `heap` is the process's heap set-up, which the task
// pool's threads follow, and `heap_warmer` (when given) its warmer, which a
// command may ask for more. `ends_process` (when given) receives whether the
// command left nothing for an orderly end of the process to do.
Status run_command(runtime::Runtime& runtime, const Cli& cli, const HeapSetup& heap, HeapWarmer* heap_warmer,
                   bool* ends_process = nullptr);

// The whole program: returns the process exit status. Help, version and
// usage errors are answered with status 0 or 2.
int run_program(int argc, char** argv);

}  // namespace vornel::cli
