/*
 * Reads package.json once into a table of dependency names, then settles each question about the
 * project by walking a fixed priority list and taking the first hit. Marker files in the directory
 * serve as a second source. detect_project runs the helpers in turn, and the framework must be
 * settled before the entry file, because the entry candidates depend on it. The name functions use
 * the enum value as an array index, so their tables must keep the order of the enums in the
 * header.
 */
#include "cli/project_detect.hpp"

#include <array>
#include <initializer_list>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/project_output.hpp"
#include "config/discovery.hpp"
#include "json/json.hpp"

namespace vornel::cli {

namespace stdfs = std::filesystem;

namespace {

// Names of the string-valued members of dependencies and devDependencies.
class Dependencies {
 public:
  // An unreadable file, invalid JSON or a top level that is not an object leaves the table empty
  // without an error. A group that is missing or not an object is skipped alone, so the other
  // group still counts.
  explicit Dependencies(const stdfs::path& dir) {
    auto text = config::read_text_file(dir / "package.json");
    if (!text) return;
    auto doc = json::parse(*text);
    if (!doc || !doc->is_object()) return;
    for (std::string_view group : {"dependencies", "devDependencies"}) {
      const json::Value* deps = doc->get(group);
      if (!deps || !deps->is_object()) continue;
      for (const auto& member : *deps->as_object()) {
        // emplace keeps the first value, so a package listed in both groups keeps its version from
        // "dependencies". A member whose value is not a string is left out.
        if (const std::string* version = member.value.as_string()) names_.emplace(member.key, *version);
      }
    }
  }
  // True for a missing or broken package.json as well as for one that lists no dependencies;
  // callers cannot tell these apart.
  bool empty() const { return names_.empty(); }
  // The map uses the default hash, which has no lookup by string_view, so a temporary string is
  // built for the search.
  bool has(std::string_view name) const { return names_.contains(std::string(name)); }
  bool any(std::initializer_list<std::string_view> names) const {
    for (auto n : names) {
      if (has(n)) return true;
    }
    return false;
  }

 private:
  std::unordered_map<std::string, std::string> names_;
};

// The first match wins, so a framework built on a library has to stand before that library: a
// project with both "next" and "react" is Next, and would be React if the rows were swapped.
DetectedFramework detect_framework(const Dependencies& deps) {
  // The extent has to follow the rows. One row too many does not compile, but an extent set too
  // high adds rows with an empty name and the enum's zero value, React.
  static constexpr std::array<std::pair<std::string_view, DetectedFramework>, 12> kOrder = {{
      {"next", DetectedFramework::Next},
      {"@remix-run/react", DetectedFramework::Remix},
      {"astro", DetectedFramework::Astro},
      {"@builder.io/qwik", DetectedFramework::Qwik},
      {"nuxt", DetectedFramework::Nuxt},
      {"nuxt3", DetectedFramework::Nuxt},
      {"@angular/core", DetectedFramework::Angular},
      {"@tanstack/react-router", DetectedFramework::Tanstack},
      {"solid-js", DetectedFramework::Solid},
      {"svelte", DetectedFramework::Svelte},
      {"vue", DetectedFramework::Vue},
      {"react", DetectedFramework::React},
  }};
  for (const auto& [name, framework] : kOrder) {
    if (deps.has(name)) return framework;
  }
  return DetectedFramework::Vanilla;
}

// Works like detect_framework: with both "tailwindcss" and "sass" installed the answer is
// Tailwind, because its row comes first.
CssTool detect_css(const Dependencies& deps) {
  static constexpr std::array<std::pair<std::string_view, CssTool>, 9> kOrder = {{
      {"tailwindcss", CssTool::Tailwind},
      {"unocss", CssTool::Unocss},
      {"@unocss/core", CssTool::Unocss},
      {"@pandacss/dev", CssTool::PandaCss},
      {"@vanilla-extract/css", CssTool::VanillaExtract},
      {"sass", CssTool::Sass},
      {"node-sass", CssTool::Sass},
      {"less", CssTool::Less},
      {"stylus", CssTool::Stylus},
  }};
  for (const auto& [name, tool] : kOrder) {
    if (deps.has(name)) return tool;
  }
  return CssTool::None;
}

// The order of the tests decides mixed projects. Vite comes first, so a project with "next" and a
// vite.config.ts is Vite, and one that lists both "webpack" and "react-scripts" is Webpack.
BuildTool detect_build_tool(const Dependencies& deps, const stdfs::path& dir) {
  if (deps.has("vite")) return BuildTool::Vite;
  // Finds Vite even when package.json does not list it or could not be read.
  if (path_exists(dir / "vite.config.ts") || path_exists(dir / "vite.config.js")) return BuildTool::Vite;
  if (deps.has("next")) return BuildTool::Next;
  if (deps.has("@remix-run/dev")) return BuildTool::Remix;
  if (deps.has("astro")) return BuildTool::Astro;
  if (deps.any({"nuxt", "nuxt3"})) return BuildTool::Nuxt;
  if (deps.any({"@angular/cli", "@angular-devkit/build-angular"})) return BuildTool::Angular;
  if (deps.any({"webpack", "webpack-cli"})) return BuildTool::Webpack;
  // The overrides file of the usual rewiring tool marks a Create React App
  // project as well as the dependency does.
  if (path_exists(dir / "config-overrides.js")) return BuildTool::CreateReactApp;
  if (deps.has("react-scripts")) return BuildTool::CreateReactApp;
  return BuildTool::Unknown;
}

// Gives the first candidate that exists, as a path relative to `dir` with forward slashes.
std::string detect_entry(DetectedFramework framework, const stdfs::path& dir) {
  using F = DetectedFramework;
  std::vector<std::string_view> candidates;
  switch (framework) {
    case F::Next:
    case F::Remix:
      candidates = {"src/app/root.tsx", "src/app.tsx", "src/main.tsx", "pages/index.tsx", "src/index.tsx"};
      break;
    case F::Astro: candidates = {"src/pages/index.astro", "src/index.astro"}; break;
    case F::Nuxt: candidates = {"src/app.vue", "src/main.ts", "src/index.ts"}; break;
    case F::Angular: candidates = {"src/main.ts", "src/main.tsx"}; break;
    // Takes in the remaining frameworks, Vanilla included. The TypeScript names stand before the
    // JavaScript ones, so with src/main.ts and src/index.js both present the result is
    // src/main.ts.
    default:
      candidates = {"src/index.tsx", "src/index.ts", "src/main.tsx", "src/main.ts",
                    "src/index.jsx", "src/index.js", "src/main.jsx", "src/main.js"};
  }
  for (auto c : candidates) {
    if (path_exists(dir / c)) return std::string(c);
  }
  // The fallback has not been found on disk, so a caller must not take the result as proof that
  // the file exists.
  return "src/index.tsx";
}

}  // namespace

// Svelte has the value 2 and gives "svelte". A new enumerator needs its name at the same position,
// or later names shift and the last index runs past the array. The view points at a literal and
// stays valid for the whole run.
std::string_view framework_name(DetectedFramework f) {
  static constexpr std::array<std::string_view, 12> kNames = {"react", "vue",  "svelte", "solid",   "next",     "remix",
                                                              "astro", "qwik", "nuxt",   "angular", "tanstack", "vanilla"};
  return kNames[static_cast<std::size_t>(f)];
}

std::string_view css_tool_name(CssTool c) {
  static constexpr std::array<std::string_view, 8> kNames = {"none",     "sass",   "less",      "stylus",
                                                             "tailwind", "unocss", "panda-css", "vanilla-extract"};
  return kNames[static_cast<std::size_t>(c)];
}

std::string_view package_manager_name(PackageManager p) {
  static constexpr std::array<std::string_view, 4> kNames = {"npm", "yarn", "pnpm", "bun"};
  return kNames[static_cast<std::size_t>(p)];
}

std::string_view build_tool_name(BuildTool b) {
  static constexpr std::array<std::string_view, 9> kNames = {"vite", "webpack", "create-react-app", "next",   "remix",
                                                             "astro", "nuxt",   "angular",          "unknown"};
  return kNames[static_cast<std::size_t>(b)];
}

ProjectInfo detect_project(const stdfs::path& dir) {
  Dependencies deps(dir);
  ProjectInfo info;
  // With no dependencies the lists are not walked; they would give Vanilla and None as well.
  info.framework = deps.empty() ? DetectedFramework::Vanilla : detect_framework(deps);
  info.typescript = deps.has("typescript") || path_exists(dir / "tsconfig.json") || path_exists(dir / "jsconfig.json");
  info.css = deps.empty() ? CssTool::None : detect_css(deps);
  // With several lock files present, Bun wins over pnpm and pnpm over Yarn. No lock file among
  // these means npm.
  if (path_exists(dir / "bun.lockb") || path_exists(dir / "bun.lock")) {
    info.package_manager = PackageManager::Bun;
  } else if (path_exists(dir / "pnpm-lock.yaml")) {
    info.package_manager = PackageManager::Pnpm;
  } else if (path_exists(dir / "yarn.lock")) {
    info.package_manager = PackageManager::Yarn;
  } else {
    info.package_manager = PackageManager::Npm;
  }
  info.build_tool = detect_build_tool(deps, dir);
  info.entry = detect_entry(info.framework, dir);
  return info;
}

}  // namespace vornel::cli
