/*
 * Copies the C reader's malloc'd buffer into a vector and frees it; an empty path and a failed
 * read give the same error.
 */
#include "module_graph/native_read_file.hpp"

#include "module_graph/module_graph.h"

namespace vornel {

Result<std::vector<uint8_t>> native_read_file(std::string_view path) {
  uint8_t* data = nullptr;
  uint64_t len = 0;
  if (path.empty() ||
      fast_read_file(reinterpret_cast<const uint8_t*>(path.data()), path.size(), &data, &len) != 0)
    return failf("Failed to read file: {}", path);
  std::vector<uint8_t> bytes(data, data + len);
  fast_free_buffer(data, len);
  return bytes;
}

}  // namespace vornel
