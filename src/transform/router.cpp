#include "transform/router.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/text.hpp"

namespace vornel::transform {

namespace stdfs = std::filesystem;

namespace {

using Names = std::array<std::string_view, 4>;
constexpr Names kPage = {"page.tsx", "page.ts", "page.jsx", "page.js"};
constexpr Names kLayout = {"layout.tsx", "layout.ts", "layout.jsx", "layout.js"};
constexpr Names kNotFound = {"not-found.tsx", "not-found.ts", "not-found.jsx", "not-found.js"};
constexpr Names kLoading = {"loading.tsx", "loading.ts", "loading.jsx", "loading.js"};
constexpr Names kError = {"error.tsx", "error.ts", "error.jsx", "error.js"};

std::optional<stdfs::path> find_special_file(const stdfs::path& dir, const Names& names) {
  for (auto name : names) {
    std::error_code ec;
    stdfs::path p = dir / name;
    if (stdfs::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

// The path relative to the root ("/" separated), or the whole path when it lies outside.
std::string to_forward_slashes(const stdfs::path& root, const stdfs::path& path) {
  stdfs::path rel = path.lexically_relative(root);
  std::string s = (rel.empty() || *rel.begin() == "..") ? path.string() : rel.generic_string();
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::optional<std::string> special_file(const stdfs::path& root, const stdfs::path& dir, const Names& names) {
  if (auto p = find_special_file(dir, names)) return to_forward_slashes(root, *p);
  return std::nullopt;
}

RouteSegment segment_of(std::string_view c) {
  if (c.size() >= 2 && c.front() == '[' && c.back() == ']') {
    if (c.size() > 4 && c.starts_with("[...")) return {RouteSegment::Kind::CatchAll, std::string(c.substr(4, c.size() - 5))};
    return {RouteSegment::Kind::Dynamic, std::string(c.substr(1, c.size() - 2))};
  }
  return {RouteSegment::Kind::Static, std::string(c)};
}

std::string pattern_of(const std::vector<RouteSegment>& segments) {
  if (segments.empty()) return "/";
  std::string out;
  for (const auto& s : segments) {
    out += '/';
    if (s.kind == RouteSegment::Kind::Dynamic) out += ':';
    if (s.kind == RouteSegment::Kind::CatchAll) out += '*';
    out += s.name;
  }
  return out;
}

struct Scan {
  const stdfs::path& root;
  const stdfs::path& app;
  std::vector<Route>& routes;
  std::set<std::pair<dev_t, ino_t>> seen;  // directories already scanned (links followed)
};

Status collect_routes(Scan& scan, const stdfs::path& dir, std::uint32_t depth) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  if (!scan.seen.insert({st.st_dev, st.st_ino}).second) return {};  // a link back into the walk

  if (auto page = find_special_file(dir, kPage)) {
    std::vector<RouteSegment> segments;
    for (const auto& c : dir.lexically_relative(scan.app)) {
      std::string name = c.string();
      if (name.empty() || name == ".") continue;
      segments.push_back(segment_of(name));
    }
    Route r;
    r.pattern = pattern_of(segments);
    r.file = to_forward_slashes(scan.root, *page);
    r.segments = std::move(segments);
    r.depth = depth;
    scan.routes.push_back(std::move(r));
  }

  std::error_code ec;
  std::vector<stdfs::path> subdirs;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return failf("Failed to list {}: {}", dir.string(), ec.message());
  for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return failf("Failed to list {}: {}", dir.string(), ec.message());
    std::string name = it->path().filename().string();
    if (name.starts_with('_') || name.starts_with('.')) continue;
    std::error_code se;
    bool is_dir = it->is_directory(se);  // links followed
    if (se && se != std::errc::no_such_file_or_directory)
      return failf("Failed to read {}: {}", it->path().string(), se.message());
    if (is_dir) subdirs.push_back(it->path());
  }
  // Names in byte order, so the table does not depend on the file system's listing order.
  std::sort(subdirs.begin(), subdirs.end());
  for (const auto& sub : subdirs) VORNEL_CHECK(collect_routes(scan, sub, depth + 1));
  return {};
}

}  // namespace

void sort_routes(std::vector<Route>& routes) {
  std::stable_sort(routes.begin(), routes.end(), [](const Route& a, const Route& b) {
    std::size_t n = std::min(a.segments.size(), b.segments.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (a.segments[i].kind != b.segments[i].kind) return a.segments[i].kind < b.segments[i].kind;
    }
    return a.segments.size() < b.segments.size();
  });
}

Result<AppRouteTable> scan_app_routes(const stdfs::path& root, const std::string& app_dir) {
  AppRouteTable table;
  table.app_dir = app_dir;
  const stdfs::path app = root / app_dir;
  std::error_code ec;
  if (!stdfs::is_directory(app, ec)) return table;
  table.root_layout = special_file(root, app, kLayout);
  table.not_found = special_file(root, app, kNotFound);

  Scan scan{root, app, table.routes, {}};
  VORNEL_CHECK(collect_routes(scan, app, 0));
  sort_routes(table.routes);

  const stdfs::path app_norm = app.lexically_normal();
  for (Route& r : table.routes) {
    stdfs::path page_dir = (root / r.file).parent_path();
    if (page_dir.empty()) page_dir = app;
    for (stdfs::path dir = page_dir;;) {
      if (auto l = special_file(root, dir, kLayout)) {
        r.layout = std::move(l);
        break;
      }
      stdfs::path norm = dir.lexically_normal();
      if (norm == app_norm || !dir.has_parent_path() || dir.parent_path() == dir) break;
      stdfs::path parent = dir.parent_path();
      // Never above the app directory.
      auto rel = parent.lexically_normal().lexically_relative(app_norm);
      if (rel.empty() || *rel.begin() == "..") break;
      dir = parent;
    }
    if (!r.layout) r.layout = table.root_layout;
    r.loading = special_file(root, page_dir, kLoading);
    r.error = special_file(root, page_dir, kError);
  }
  return table;
}

namespace {

// The matcher of the route module: every parameter becomes one capturing
// group; static text is escaped, so "(group)" or "a.b" match only themselves.
constexpr std::string_view kModuleTail = R"JS(// Simple path matcher: converts "/blog/:slug" to a regex
function matchRoute(pattern, pathname) {
  if (pattern === "/" && pathname === "/") return {};
  const paramNames = [];
  const regexStr = pattern
    .split("/")
    .map((seg) => {
      if (seg.startsWith(":")) { paramNames.push(seg.slice(1)); return "([^/]+)"; }
      if (seg.startsWith("*")) { paramNames.push(seg.slice(1)); return "(.*)"; }
      return seg.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    })
    .join("/");
  const regex = new RegExp("^" + regexStr + "$");
  const match = pathname.match(regex);
  if (!match) return null;
  const params = {};
  paramNames.forEach((name, i) => { params[name] = match[i + 1]; });
  return params;
}

export function render(pathname) {
  for (const route of routes) {
    const params = matchRoute(route.pattern, pathname);
    if (params) {
      const element = React.createElement(route.component, params);
      if (route.layout) {
        return React.createElement(route.layout, { children: element, params });
      }
      return element;
    }
  }
  if (notFound) return React.createElement(notFound);
  return null;
}

export { routes };
)JS";

// An import specifier or pattern as a string literal: a quote or backslash
// in a file name cannot end it early.
std::string lit(std::string_view s) { return text::js_string_literal(s); }

}  // namespace

std::string generate_routes_module(const AppRouteTable& table) {
  std::string imports;
  std::string entries;
  for (std::size_t i = 0; i < table.routes.size(); ++i) {
    const Route& r = table.routes[i];
    imports += fmt::format("import Page{} from {};\n", i, lit("/" + r.file));
    if (r.layout) imports += fmt::format("import Layout{} from {};\n", i, lit("/" + *r.layout));
    entries += fmt::format("  {{ pattern: {}, component: Page{}, layout: {} }},\n", lit(r.pattern), i,
                           r.layout ? fmt::format("Layout{}", i) : std::string("null"));
  }
  if (table.not_found) imports += fmt::format("import NotFound from {};\n", lit("/" + *table.not_found));

  std::string out;
  out += "// Auto-generated by Vornel — do not edit\n";
  out += "// File-based routing from app/ directory\n";
  out += "\n";
  out += "import React from \"react\";\n";
  out += imports;
  out += "\n\n";
  out += "const routes = [\n";
  out += entries;
  out += "];\n\n";
  out += "const notFound = ";
  out += table.not_found ? "NotFound" : "null";
  out += ";\n\n";
  out += kModuleTail;
  return out;
}

}  // namespace vornel::transform
