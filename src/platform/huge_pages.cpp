/*
 * Rounds a buffer inward to 2 MiB boundaries and advises huge pages for what lies between.
 */
#include "platform/huge_pages.hpp"

#include <cstdint>

#include <sys/mman.h>

namespace vornel {

void advise_huge_pages(void* data, std::size_t size) noexcept {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
  if (!data || size < 2 * kHuge) return;
  auto begin = reinterpret_cast<std::uintptr_t>(data);
  // For a buffer from 3 MiB to 9 MiB, `first` is 4 MiB and `last` 8 MiB, so neighbouring memory is
  // untouched.
  std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  std::uintptr_t last = (begin + size) & ~(kHuge - 1);
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace vornel
