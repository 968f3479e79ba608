#pragma once
// The file-based router: the scan of an app directory (one route per
// directory that holds a page file; directory names give the URL pattern)
// and the route module generated from it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace vornel::transform {

struct RouteSegment {
  enum class Kind : std::uint8_t { Static = 0, Dynamic = 1, CatchAll = 2 };
  Kind kind = Kind::Static;
  std::string name;  // the text of a static segment, else the parameter name

  bool operator==(const RouteSegment&) const = default;
};

struct Route {
  std::string pattern;  // "/blog/:slug", "/docs/*path", "/"
  std::string file;     // root-relative, "/" separated
  std::vector<RouteSegment> segments;
  std::optional<std::string> layout;   // the nearest layout file up to the app directory
  std::optional<std::string> loading;  // in the page's own directory
  std::optional<std::string> error;    // in the page's own directory
  std::uint32_t depth = 0;             // directories below the app directory

  bool operator==(const Route&) const = default;
};

struct AppRouteTable {
  std::vector<Route> routes;
  std::string app_dir;  // as given, relative to the root
  std::optional<std::string> root_layout;
  std::optional<std::string> not_found;
};

// Scans `app_dir` (relative to `root`). A missing app directory gives an
// empty table; a listing error fails the scan. Directories whose names begin
// with "_" or "." are not entered, and a directory reached again (through a
// link) is not scanned twice.
Result<AppRouteTable> scan_app_routes(const std::filesystem::path& root, const std::string& app_dir);

// Static kinds before dynamic before catch-all, position by position; a
// prefix first; stable.
void sort_routes(std::vector<Route>& routes);

// The ES module that imports every page and layout, matches a pathname
// against the patterns and renders the page in its layout with React.
std::string generate_routes_module(const AppRouteTable& table);

}  // namespace vornel::transform
