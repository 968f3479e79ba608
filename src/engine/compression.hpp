#pragma once
// Pre-compressed gzip (".gz") and Brotli (".br") copies of the output's text
// and WebAssembly files.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace vornel::engine {

struct CompressionStats {
  std::uint64_t files = 0;
  std::uint64_t input_bytes = 0;
  std::uint64_t gzip_bytes = 0;
  std::uint64_t brotli_bytes = 0;
};

// html, json, wasm, mjs, css, svg or js (case-sensitive); never a .gz/.br copy.
bool is_compressible(const std::filesystem::path& path);

// Appends the compressible files under `dir` at any depth (walk order).
Status collect_compressible_files(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out);

Result<CompressionStats> compress_output(const std::filesystem::path& dir, bool gzip, bool brotli);

// "1023B", "1.0KB", "1.0MB".
std::string format_size(std::uint64_t bytes);

}  // namespace vornel::engine
