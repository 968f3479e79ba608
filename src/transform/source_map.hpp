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
#include "transform/js_text.hpp"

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

// The replacements that turn a text into a later one, as they are made: the
// text passes record here what they replace, so that the printer's mappings
// follow the text without the two texts being compared. Replacements that
// come left to right (each at or after the end of the one before, in the
// text as it then is) form one round; one that goes back begins another.
class EditTrail {
 public:
  // `length` bytes at `offset` of the current text became `replacement_length` bytes.
  void replaced(std::size_t offset, std::size_t length, std::size_t replacement_length);
  // A set of replacements of the current text (sorted by offset, not
  // overlapping), as apply_edits makes them: a round of its own.
  void replaced(const std::vector<CodeEdit>& edits);
  // The replacements of `later`, made after these.
  void append(EditTrail&& later);
  bool empty() const { return rounds_.empty(); }
  // Moves `mappings` (in order of their generated offsets) from the text the
  // trail began with to the current text, and empties the trail. A mapping
  // inside replaced text goes, unless it stands at the start of a non-empty
  // replacement (the new text then maps to where the old one came from).
  void follow(std::vector<js::CodeMapping>& mappings);

 private:
  std::vector<std::vector<TextEdit>> rounds_;
  bool open_ = false;     // whether replaced(offset, ...) may join the last round
  std::size_t end_ = 0;   // the end of the last round's last replacement, in the current text
  long long delta_ = 0;   // what the last round changed the length by so far
};

// Mappings through a reprint: `outer` leads offsets of a reprinted text to
// offsets of the text it was printed from, `inner` (in order of generated
// offsets) leads those to the source. Each outer mapping whose place in the
// earlier text holds an inner mapping takes that mapping's source place and
// name; the others go. Comes out in the order of `outer`.
std::vector<js::CodeMapping> compose_mappings(const std::vector<js::CodeMapping>& outer,
                                              const std::vector<js::CodeMapping>& inner);

// The "mappings" text of a map with every segment decoded: per generated
// line, the segments' fields (1, 4 or 5 of them) as absolute values.
using MappingSegment = std::vector<long long>;
std::optional<std::vector<std::vector<MappingSegment>>> decode_mappings(std::string_view mappings);
std::string encode_mappings(const std::vector<std::vector<MappingSegment>>& lines);

}  // namespace vornel::transform
