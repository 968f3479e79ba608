#pragma once

// Pieces shared by the JSON files the reports keep under .vornel/ (build
// history, benchmark results): strict number readers and the set-aside of a
// file that does not parse.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "json/reader.hpp"

namespace vornel::reports::stored {

bool read_u64(json::Reader& r, std::uint64_t& out);
// Digits only, any length that fits 128 bits.
bool read_u128(json::Reader& r, unsigned __int128& out);

// Renames a file that does not parse to a free name beside it ("<name>.corrupt", then ".corrupt.1", ...), so an
// older corrupt copy is never overwritten. Gives the new name, or nothing when the rename failed.
std::optional<std::filesystem::path> set_aside(const std::filesystem::path& file);

}  // namespace vornel::reports::stored
