#pragma once
// Source maps of script modules: a version-3 map that names the source file,
// carries its whole text and, where the printer said where its nodes came
// from, one segment per printed node.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "js/toolchain.hpp"
#include "json/json.hpp"

namespace vornel::transform {

// Compact JSON of the map for `path` and `source`, members in sorted order:
// file, mappings, names, sourceRoot, sources, sourcesContent, version.
std::string write_source_map_json(std::string_view path, std::string_view source);
// The same map without "sourcesContent".
std::string write_source_map_json_without_sources(std::string_view path);

// Sets "sourcesContent" of a map object to a list holding `text`, replacing
// any earlier value; a null value first becomes an empty object.
void set_sources_content(json::Value& map, std::string_view text);

// Applies the configured mode to a script with source maps on: "inline"
// appends the data-URL comment to `code` and gives no map; "nosources" gives
// the map without sources content; every other mode ("external", "hidden")
// gives the full map.
std::optional<std::string> apply_source_map(std::string& code, std::string_view path, std::string_view source,
                                            std::string_view mode);
// The same with segments: `mappings` are byte offsets into `code` (before
// the inline comment is added) and `source`.
std::optional<std::string> apply_source_map(std::string& code, std::string_view path, std::string_view source,
                                            std::string_view mode, const std::vector<js::CodeMapping>& mappings);

// One replacement in a generated text: the `length` bytes at `offset` became
// `replacement_length` bytes.
struct TextEdit {
  std::size_t offset = 0;
  std::size_t length = 0;
  std::size_t replacement_length = 0;
};

// The source map `map` of `before`, made to fit `after`: the same text with
// `edits` applied (sorted by offset, not overlapping). Every mapping's
// generated line and column (UTF-16 code units) moves with the text it
// points at; a mapping inside a replaced range moves to the start of the
// replacement. Everything else of the map stays. Nothing when `map` is not a
// map whose mappings can be read.
std::optional<std::string> shift_source_map(std::string_view map, std::string_view before, std::string_view after,
                                            const std::vector<TextEdit>& edits);

// How `after` differs from `before`, as replacements in offset order: a
// greedy alignment that resynchronises on runs of equal bytes near each
// difference. Made for texts that differ in a few places (substituted
// values, a folded branch); where it finds no common run again, the rest of
// the text is one replacement.
std::vector<TextEdit> diff_texts(std::string_view before, std::string_view after);

// Moves the generated offsets of `mappings` from a text to that text with
// `edits` applied; a mapping inside a replaced range is dropped unless it
// stands at the range's start.
void move_mappings(std::vector<js::CodeMapping>& mappings, const std::vector<TextEdit>& edits);

// The "mappings" text of a map with every segment decoded: per generated
// line, the segments' fields (1, 4 or 5 of them) as absolute values.
using MappingSegment = std::vector<long long>;
std::optional<std::vector<std::vector<MappingSegment>>> decode_mappings(std::string_view mappings);
std::string encode_mappings(const std::vector<std::vector<MappingSegment>>& lines);

}  // namespace vornel::transform
