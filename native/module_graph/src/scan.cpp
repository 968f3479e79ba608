// The scan for the keyword "import". Every implementation tests every
// position with no word boundary; the vector ones take 32 positions per step
// and compare the whole keyword only where the first and last bytes match.
#include <immintrin.h>

#include <cstring>

#include "module_graph/module_graph.h"

namespace {

constexpr char kNeedle[] = "import";
constexpr uint64_t kNeedleLen = 6;

inline bool match_at(const uint8_t* text, uint64_t pos) {
  return std::memcmp(text + pos, kNeedle, kNeedleLen) == 0;
}

// Positions [from, last] one at a time; `n` is the count written so far.
inline uint64_t scan_tail(const uint8_t* text, uint64_t from, uint64_t candidates, uint64_t* out, uint64_t cap,
                          uint64_t n) {
  for (uint64_t p = from; p < candidates && n < cap; ++p)
    if (text[p] == 'i' && match_at(text, p)) out[n++] = p;
  return n;
}

inline uint64_t emit_lanes(uint32_t mask, const uint8_t* text, uint64_t base, uint64_t* out, uint64_t cap,
                           uint64_t n) {
  while (mask != 0 && n < cap) {
    uint64_t p = base + static_cast<uint64_t>(__builtin_ctz(mask));
    if (match_at(text, p)) out[n++] = p;
    mask &= mask - 1;
  }
  return n;
}

uint64_t scan_scalar(const uint8_t* text, uint64_t len, uint64_t* out, uint64_t cap) {
  if (len < kNeedleLen) return 0;
  return scan_tail(text, 0, len - kNeedleLen + 1, out, cap, 0);
}

// The block stage runs while more than 32 candidate positions remain from the
// block's start, so the 32 bytes at p + 5 that hold the last needle byte of
// each lane are always inside the text.
uint64_t scan_sse2(const uint8_t* text, uint64_t len, uint64_t* out, uint64_t cap) {
  if (len < kNeedleLen) return 0;
  const uint64_t candidates = len - kNeedleLen + 1;
  const __m128i first = _mm_set1_epi8('i');
  const __m128i last = _mm_set1_epi8('t');
  uint64_t n = 0, p = 0;
  for (; candidates - p > 32 && n < cap; p += 32) {
    const auto* a = reinterpret_cast<const __m128i*>(text + p);
    const auto* b = reinterpret_cast<const __m128i*>(text + p + kNeedleLen - 1);
    __m128i lo = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(a), first), _mm_cmpeq_epi8(_mm_loadu_si128(b), last));
    __m128i hi =
        _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(a + 1), first), _mm_cmpeq_epi8(_mm_loadu_si128(b + 1), last));
    uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(lo)) |
                    (static_cast<uint32_t>(_mm_movemask_epi8(hi)) << 16);
    if (mask) n = emit_lanes(mask, text, p, out, cap, n);
  }
  return scan_tail(text, p, candidates, out, cap, n);
}

__attribute__((target("avx2"))) uint64_t scan_avx2(const uint8_t* text, uint64_t len, uint64_t* out, uint64_t cap) {
  if (len < kNeedleLen) return 0;
  const uint64_t candidates = len - kNeedleLen + 1;
  const __m256i first = _mm256_set1_epi8('i');
  const __m256i last = _mm256_set1_epi8('t');
  uint64_t n = 0, p = 0;
  for (; candidates - p > 32 && n < cap; p += 32) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + p));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + p + kNeedleLen - 1));
    uint32_t mask = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
    if (mask) n = emit_lanes(mask, text, p, out, cap, n);
  }
  return scan_tail(text, p, candidates, out, cap, n);
}

bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace

extern "C" {

int32_t import_scan_supported(uint32_t impl) {
  switch (impl) {
    case IMPORT_SCAN_SCALAR:
    case IMPORT_SCAN_SSE2:  // part of every x86-64 processor
      return 1;
    case IMPORT_SCAN_AVX2:
      return cpu_has_avx2() ? 1 : 0;
    default:
      return 0;
  }
}

uint64_t find_import_offsets_with(uint32_t impl, const uint8_t* text, uint64_t len, uint64_t* out, uint64_t cap) {
  switch (impl) {
    case IMPORT_SCAN_SSE2:
      return scan_sse2(text, len, out, cap);
    case IMPORT_SCAN_AVX2:
      if (cpu_has_avx2()) return scan_avx2(text, len, out, cap);
      return scan_scalar(text, len, out, cap);
    default:
      return scan_scalar(text, len, out, cap);
  }
}

uint64_t find_import_offsets(const uint8_t* text, uint64_t len, uint64_t* out, uint64_t cap) {
  if (cpu_has_avx2()) return scan_avx2(text, len, out, cap);
  return scan_sse2(text, len, out, cap);
}

}  // extern "C"
