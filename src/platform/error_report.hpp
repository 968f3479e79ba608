#pragma once
// The report the program entry writes on standard error when a command fails.
#include <string>

#include "platform/error.hpp"

namespace vornel {

// "Error: <message>", then, when there are causes, an empty line,
// "Caused by:" and the causes (indented by four spaces when there is one,
// numbered from 0 in a five-wide field when there are several, further lines
// of a cause indented to match), and a final line break.
std::string format_error_report(const Error& error);

}  // namespace vornel
