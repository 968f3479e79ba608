#pragma once
// The program's reader over the module graph library: a whole file as owned
// bytes, or an error. Safe to call from any number of threads at once; every
// call returns a buffer of its own.
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace vornel {

// The file's bytes exactly as stored (an empty vector for an empty file), or
// "Failed to read file: {path}" when it cannot be read (missing, a directory,
// unreadable, or an empty path).
Result<std::vector<uint8_t>> native_read_file(std::string_view path);

}  // namespace vornel
