#pragma once
// The accessibility lint of the built entry page: plain, case-sensitive text
// searches for six common faults (not an HTML parser).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "platform/error.hpp"

namespace vornel::reports {

enum class A11ySeverity : std::uint8_t { Error = 0, Warning = 1 };

struct A11yViolation {
  std::string rule;
  std::string location;
  std::string message;
  A11ySeverity severity = A11ySeverity::Error;
  bool operator==(const A11yViolation&) const = default;
};

std::vector<A11yViolation> lint_a11y(std::string_view html, const A11yConfig& config);
std::string format_a11y_violations(const std::vector<A11yViolation>& violations);

// The build command's step over <out_dir>/index.html: prints the findings
// into `out`; an error when the page cannot be read or, with fail_on_error,
// when there are Error findings. A missing page skips the step.
Status check_accessibility(const A11yConfig& config, const std::filesystem::path& out_dir, std::string& out);

}  // namespace vornel::reports
