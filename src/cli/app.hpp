#pragma once
// The program entry: runtime, logging, command line, dispatch, exit status.
#include <span>
#include <string>

#include "platform/error.hpp"

namespace vornel::runtime {
class Runtime;
}

namespace vornel::cli {

// The command body: installs logging, parses `args` (without the program
// path), dispatches the command and returns its result. Help, version and
// usage errors end the process from here with status 0 or 2.
Status async_main(runtime::Runtime& runtime, std::span<const std::string> args);

// The whole program: returns the process exit status.
int run_program(int argc, char** argv);

}  // namespace vornel::cli
