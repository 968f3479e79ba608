#pragma once
// Internal failures: a broken invariant ends the process at once with one
// line on standard error and a non-zero status, from any thread.
#include <string_view>

namespace vornel {

// Status of a process ended by an internal failure.
inline constexpr int kInternalFailureStatus = 101;

// Writes "vornel: internal error: <message>" (and the current thread's name)
// on standard error and ends the process with kInternalFailureStatus.
// Nothing unwinds and no clean-up runs.
[[noreturn]] void panic(std::string_view message);

// A fatal condition of the environment (not a program fault): writes
// "vornel: <message>" on standard error and ends the process the same way.
[[noreturn]] void fatal(std::string_view message);

// Routes std::terminate (an exception that escaped a thread, a broken
// noexcept) and fatal signals of the process into the same one-line report.
// Called once by the program entry.
void install_failure_handlers();

// Gives the calling thread its own signal stack, so a stack overflow there is
// still reported. The runtime calls it on each thread it starts.
void arm_thread_failure_report();

}  // namespace vornel
