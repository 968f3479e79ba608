#pragma once
// React's refresh runtime on dev pages: the project's react-refresh package,
// run as a classic script before the page's modules (React must find the
// runtime's hook when it starts), and the function that refreshes the
// components of a module's new version in place.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "platform/http_server.hpp"

namespace vornel::dev_server {

// The URL of the runtime script.
inline constexpr std::string_view kReactRefreshUrl = "/@vornel/react-refresh.js";

// The development runtime of the react-refresh package the project sees, for
// a React project, else the copy of that runtime that the React plugin of
// another dev server ships (projects made from its templates); nothing
// otherwise. Says once in the log which way React
// edits reach the page.
std::optional<std::filesystem::path> find_react_refresh(const VornelConfig& config);

// The text of the plugin's runtime module as a script that leaves the
// runtime in `module.exports`, as the package's own build does; empty when
// the module is not in the shape it is known in (a static import, or a
// function the page calls missing from its top level).
std::string module_runtime_script(std::string_view text);

// The classic script made of that runtime file.
http::Response react_refresh_script(const std::filesystem::path& runtime);

}  // namespace vornel::dev_server
