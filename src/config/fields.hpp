#pragma once
// Field tables of the configuration records and their readers.
#include <array>
#include <string_view>

#include "config/config.hpp"
#include "json/reader.hpp"

namespace vornel::config::detail {

inline constexpr std::array<std::string_view, 2> kModeNames = {"development", "production"};
inline constexpr std::array<std::string_view, 5> kFrameworkNames = {"react", "vue", "svelte", "solid", "auto"};
inline constexpr std::array<std::string_view, 3> kOutputFormatNames = {"esm", "cjs", "iife"};

// Reads a whole configuration record at the cursor (the record starts at its
// absent-key defaults).
bool read_vornel_config(json::Reader& r, VornelConfig& out);

}  // namespace vornel::config::detail
