#pragma once
// Ends the process for a failure inside the library: "thread <tid> panic:
// <message>", a stack trace, exit code 3. Callers never see an error value.
#include <cstdint>

namespace module_graph {

[[noreturn]] void panic(const char* message);
[[noreturn]] void panic_index(uint64_t index, uint64_t len);

}  // namespace module_graph
