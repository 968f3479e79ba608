#pragma once
// Classifies an existing front-end project from its package.json and a few
// marker files: framework, CSS tooling, package manager, current build tool,
// TypeScript use and the likely entry file. Never fails; what cannot be read
// counts as absent.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vornel::cli {

enum class DetectedFramework : std::uint8_t {
  React, Vue, Svelte, Solid, Next, Remix, Astro, Qwik, Nuxt, Angular, Tanstack, Vanilla
};
enum class CssTool : std::uint8_t { None, Sass, Less, Stylus, Tailwind, Unocss, PandaCss, VanillaExtract };
enum class PackageManager : std::uint8_t { Npm, Yarn, Pnpm, Bun };
enum class BuildTool : std::uint8_t { Vite, Webpack, CreateReactApp, Next, Remix, Astro, Nuxt, Angular, Unknown };

struct ProjectInfo {
  std::string entry;
  bool typescript = false;
  PackageManager package_manager = PackageManager::Npm;
  CssTool css = CssTool::None;
  BuildTool build_tool = BuildTool::Unknown;
  DetectedFramework framework = DetectedFramework::Vanilla;
};

// The printed names ("tanstack", "panda-css", "create-react-app", ...).
std::string_view framework_name(DetectedFramework f);
std::string_view css_tool_name(CssTool c);
std::string_view package_manager_name(PackageManager p);
std::string_view build_tool_name(BuildTool b);

// Detects the project in `dir` (the commands pass the current directory).
ProjectInfo detect_project(const std::filesystem::path& dir = ".");

}  // namespace vornel::cli
