#pragma once
// The configuration's JSON form and the validator used by `vornel config`.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "json/json.hpp"

namespace vornel::config {

struct ConfigIssue {
  std::string path;     // "devServer.prt", "framework", ...
  std::string message;  // "Unknown devServer field: 'prt'"
  std::optional<std::string> suggestion;
  bool operator==(const ConfigIssue&) const = default;
};

// Every field of the record, and of each section, under its snake_case name.
// Nothing when a path has no UTF-8 form.
std::optional<json::Value> config_to_value(const VornelConfig& config);

// Findings for unknown keys and enumerated values not in their lists; keys
// are known in camelCase and in snake_case. Never fails.
std::vector<ConfigIssue> validate_config(const json::Value& value);

// The candidate closest to `input` (case-insensitive edit distance in code
// points) when within max(2, bytes / 2) edits; ties keep the earlier one.
std::optional<std::string> suggest_closest(std::string_view input, std::span<const std::string_view> candidates);
std::optional<std::string> suggest_closest(std::string_view input, std::span<const std::string> candidates);

// Console text of the findings (yellow marks, cyan suggestions).
std::string format_config_issues(const std::vector<ConfigIssue>& issues);

}  // namespace vornel::config
