#pragma once
// Strict UTF-8 validation with the error position and length of the first bad
// sequence, and lossy decoding that replaces each bad sequence with U+FFFD.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vornel::utf8 {

struct Utf8Error {
  std::size_t valid_up_to = 0;
  // Length of the invalid sequence (1 to 3 bytes); absent when the input ends
  // in the middle of an otherwise valid sequence.
  std::optional<std::size_t> error_len;
  // "invalid utf-8 sequence of {} bytes from index {}" or
  // "incomplete utf-8 byte sequence from index {}".
  std::string message() const;
};

// The first error, or none when the whole text is valid UTF-8.
std::optional<Utf8Error> validate(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each maximal invalid sequence with U+FFFD.
std::string decode_lossy(std::string_view bytes);

}  // namespace vornel::utf8
