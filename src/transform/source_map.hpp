#pragma once
// Source maps of script modules: a version-3 map that names the source file
// and carries its whole text (no segment mappings).
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace vornel::transform
