#pragma once
// Character references of HTML markup, decoded as browsers decode them.
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace vornel::transform {

// The longest named reference that `after_amp` (the text after an "&")
// starts with: its length and its text; nothing when none does.
std::optional<std::pair<std::size_t, std::string_view>> longest_named_reference(std::string_view after_amp);

}  // namespace vornel::transform
