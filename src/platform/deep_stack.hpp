#pragma once
// Runs work that recurses as deep as its input nests (parsers, tree walks) on
// a thread whose stack is sized for it. The stack is reserved address space:
// only the pages the work touches are ever committed.
#include <cstddef>
#include <functional>

namespace vornel {

// The stack that toolchain passes run on when their input may nest deeply.
inline constexpr std::size_t kDeepStackBytes = std::size_t(1) << 30;  // 1 GiB

// Runs `work` to its end on a thread with a stack of `bytes`, and returns when
// it has finished; an exception `work` throws comes back to the caller. Each
// calling thread keeps one such helper thread for its next calls (work that a
// helper starts gets a new thread). When no such thread can be made, runs
// `work` in place.
void run_with_stack(std::size_t bytes, const std::function<void()>& work);

// Bytes of stack left below the caller's frame on the calling thread (its
// guard area not counted); 0 when the thread's stack cannot be told. Work that
// bounds its own recursion can run in place when this is enough.
std::size_t stack_left() noexcept;

// Input this small cannot nest deeply enough to need more than any thread's stack.
inline constexpr std::size_t kShallowInputBytes = 2048;

// Runs `work` over an input of `input_bytes`: in place when the input is small, else on the deep stack.
inline void run_deep(std::size_t input_bytes, const std::function<void()>& work) {
  if (input_bytes <= kShallowInputBytes) work();
  else run_with_stack(kDeepStackBytes, work);
}

}  // namespace vornel
