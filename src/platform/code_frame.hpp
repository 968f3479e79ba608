#pragma once
// Locations and code frames for messages about a source file: where a byte
// offset sits (1-based line, column counted in characters) and the excerpt a
// user sees under an error:
//
//     2 | const a = 1;
//   > 3 | const b = (1, return 2);
//       |               ^^^^^^
//     4 | export { a, b };
//
// Lines end at "\n", "\r\n" or a lone "\r". Bytes that are not valid UTF-8
// count as one character each.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vornel::code_frame {

struct Location {
  std::size_t line = 1;    // 1-based
  std::size_t column = 1;  // 1-based, in characters
};

// The location of a byte offset (clamped to the text's end).
Location locate(std::string_view source, std::size_t offset);

// The byte offset of a 1-based line and a 1-based column counted in
// characters; past the end of its line the offset of the line's end, past the
// last line the text's end.
std::size_t offset_of(std::string_view source, std::size_t line, std::size_t column);

// The line before, the line holding `start` and the line after, numbered, with
// carets under [start, end) (at least one caret; a span that runs past its
// line is underlined to the line's end). Very long lines are cut to a window
// around the span. Every line of the frame ends with "\n".
std::string render(std::string_view source, std::size_t start, std::size_t end);

// "path:line:column: message", a line break and the frame of [start, end).
std::string describe(std::string_view path, std::string_view source, std::size_t start, std::size_t end,
                     std::string_view message);

// The path as messages show it: relative to `root` with "/" separators when
// it lies under the root, else as given.
std::string display_path(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace vornel::code_frame
