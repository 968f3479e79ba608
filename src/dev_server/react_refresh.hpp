#pragma once
// React's refresh runtime on dev pages: the project's react-refresh package,
// run as a classic script before the page's modules (React must find the
// runtime's hook when it starts), and the function that refreshes the
// components of a module's new version in place.
#include <filesystem>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "platform/http_server.hpp"

namespace vornel::dev_server {

// The URL of the runtime script.
inline constexpr std::string_view kReactRefreshUrl = "/@vornel/react-refresh.js";

// The development runtime of the react-refresh package the project sees, for
// a React project; nothing otherwise. Says once in the log which way React
// edits reach the page.
std::optional<std::filesystem::path> find_react_refresh(const VornelConfig& config);

// The classic script made of that runtime file.
http::Response react_refresh_script(const std::filesystem::path& runtime);

}  // namespace vornel::dev_server
