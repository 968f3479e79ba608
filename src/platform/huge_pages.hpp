#pragma once
// Big buffers that are about to be filled (a printed module, its source map)
// would otherwise be faulted in 4 KiB at a time, which costs more than writing
// them. This asks the system to back the part of [data, data + size) that
// covers whole 2 MiB pages with huge pages. A hint only: nothing changes when
// the system does not take it, and small ranges are left alone.
#include <cstddef>

namespace vornel {

void advise_huge_pages(void* data, std::size_t size) noexcept;

}  // namespace vornel
