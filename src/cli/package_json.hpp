#pragma once
// In-place edits of package.json text: only the touched values change, so
// member order, number spellings, spacing and everything else of the file
// stay as they were.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vornel::cli {

// Sets the scripts "dev", "build" and "preview" to the given commands:
// existing values are replaced where they stand, missing scripts are added
// after the last one, and a missing "scripts" object is added after the
// last top-level member. Nothing (nullopt) when the text is not valid JSON,
// its top level is not an object, or "scripts" is there but not an object.
std::optional<std::string> with_scripts(std::string_view text,
                                        const std::vector<std::pair<std::string, std::string>>& scripts);

}  // namespace vornel::cli
