// Coverage for libFuzzer from GCC's -fsanitize-coverage=trace-pc: the driver no longer takes
// those calls itself (its own handler is renamed away when the driver is copied in), so each
// call counts its caller's address in a table of 8-bit counters that the driver reads.
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);

namespace {
alignas(64) std::uint8_t counters[1 << 16];
}

extern "C" __attribute__((no_sanitize_address, no_sanitize_undefined, no_sanitize_coverage)) void
__sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  counters[(pc ^ (pc >> 16)) & (sizeof counters - 1)]++;
}

__attribute__((constructor)) static void register_counters() {
  __sanitizer_cov_8bit_counters_init(counters, counters + sizeof counters);
}

// GCC also traces floating-point comparisons, which the driver has no use for.
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
