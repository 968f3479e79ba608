#pragma once
// The processor's vector instructions beyond the build's baseline (SSE2). A routine written for
// the wider ones is compiled for them alone (a `[[gnu::target(VORNEL_WIDE_VECTORS_TARGET)]]`
// function) and called only where has_wide_vectors() says they are there.

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VORNEL_WIDE_VECTORS 1
#define VORNEL_WIDE_VECTORS_TARGET "avx512f,avx512bw,avx512vl,avx512vbmi2,bmi2,popcnt"
#endif

namespace vornel {

// Whether the processor has AVX-512 (F, BW, VL, VBMI2), BMI2 and POPCNT. Asked of it once.
inline bool has_wide_vectors() noexcept {
#ifdef VORNEL_WIDE_VECTORS
  static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2") &&
                          __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  return yes;
#else
  return false;
#endif
}

}  // namespace vornel
