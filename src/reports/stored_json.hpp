#pragma once

// Pieces shared by the JSON files the reports keep under .vornel/ (build
// history, benchmark results): strict number and string readers and the
// set-aside of a file that does not parse.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "platform/error.hpp"

namespace vornel::reports::stored {

bool read_u64(json::Reader& r, std::uint64_t& out);
bool read_string(json::Reader& r, std::string& out);
// Digits only, any length that fits 128 bits.
bool read_u128(json::Reader& r, unsigned __int128& out);

// The members of the object at the cursor, which `expected` names in the
// error when it is no object: each member named in `names` is read by
// `read_one` with its index, others are skipped; a repeated member is an
// error, and so is a missing one among the first `required` names.
bool read_members(json::Reader& r, std::string_view expected, std::span<const std::string_view> names,
                  std::size_t required, const std::function<bool(std::size_t)>& read_one);

// The items of the list at the cursor, each read by `read_item`.
bool read_items(json::Reader& r, std::string_view expected, const std::function<bool()>& read_item);

// Renames a file that does not parse to a free name beside it ("<name>.corrupt", then ".corrupt.1", ...), so an
// older corrupt copy is never overwritten. Gives the new name, or nothing when the rename failed.
std::optional<std::filesystem::path> set_aside(const std::filesystem::path& file);

// The whole of a stored file read by `read`: anything after the value, or a
// value `read` refuses, is an error at its line and column.
template <class T>
Result<T> parse(std::string_view text, bool (*read)(json::Reader&, T&)) {
  json::Reader r(text);
  T value{};
  if (!read(r, value) || !r.end()) {
    r.fix_position();
    return fail(r.error_message());
  }
  return value;
}

// How a stored file is named in the warning given when it does not parse:
// "<subject> <path> <verb> not parse (<why>); starting <fresh>".
struct StoredFile {
  std::string_view log_target;
  std::string_view subject;  // "Build history"
  std::string_view verb;     // "does"
  std::string_view fresh;    // "a new one"
};

// The text of a stored file: nothing when it does not exist, an error when it
// cannot be read or is not UTF-8.
Result<std::optional<std::string>> read_text(const std::filesystem::path& file);

// Sets aside a stored file that did not parse and says so; the caller starts
// afresh.
void set_aside_unparsed(const std::filesystem::path& file, const StoredFile& what, const Error& why);

}  // namespace vornel::reports::stored
