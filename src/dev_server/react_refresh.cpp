#include "dev_server/react_refresh.hpp"

#include "dev_server/dev_server.hpp"
#include "dev_server/imports.hpp"
#include "dev_server/serving.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"

namespace vornel::dev_server {

namespace stdfs = std::filesystem;

namespace {

// The runtime that the React plugins of another dev server ship inside
// themselves (the Babel one and the SWC one): a module holding
// react-refresh's runtime, which projects made from that server's React
// templates have instead of the react-refresh package.
constexpr std::string_view kPluginRuntimes[] = {"@vitejs/plugin-react/dist/refresh-runtime.js",
                                                "@vitejs/plugin-react-swc/refresh-runtime.js"};

// The functions of the runtime that the page needs, by their names.
constexpr std::string_view kRuntimeFunctions[] = {"injectIntoGlobalHook", "register",
                                                  "createSignatureFunctionForTransform", "isLikelyComponentType",
                                                  "performReactRefresh"};

bool is_module_runtime(const stdfs::path& file) { return file.filename() == "refresh-runtime.js"; }

}  // namespace

std::optional<stdfs::path> find_react_refresh(const VornelConfig& config) {
  if (config.framework != Framework::React) return std::nullopt;
  const auto dirs = package_dirs(config.root);
  for (const auto& dir : dirs) {
    stdfs::path file = dir / "react-refresh" / "cjs" / "react-refresh-runtime.development.js";
    std::error_code ec;
    if (stdfs::is_regular_file(file, ec)) {
      log::info(kLogTarget, "React Fast Refresh: component edits keep their state (react-refresh in {})",
                (dir / "react-refresh").string());
      return file;
    }
  }
  for (const auto& dir : dirs) {
    for (std::string_view runtime : kPluginRuntimes) {
      stdfs::path file = dir / stdfs::path(runtime);
      std::error_code ec;
      if (!stdfs::is_regular_file(file, ec)) continue;
      // Taken only in the shape it is known in: every function the page calls
      // defined at its top level, and nothing imported.
      auto text = fs::read_file(file);
      if (!text || module_runtime_script(*text).empty()) continue;
      log::info(kLogTarget, "React Fast Refresh: component edits keep their state (the runtime in {})", file.string());
      return file;
    }
  }
  log::info(kLogTarget,
            "React Fast Refresh is off: react-refresh is not installed, so component edits reload the page "
            "(npm install -D react-refresh)");
  return std::nullopt;
}

std::string module_runtime_script(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 512);
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    text.remove_prefix(line.size());
    // A static import would need a module; the runtime has none.
    if (line.starts_with("import ") || line.starts_with("import{") || line.starts_with("export *") ||
        line.starts_with("export {"))
      return {};
    // The module's default export is an object of its own, unused.
    if (line.starts_with("export default ")) {
      out += "var __vornel_default = ";
      out += line.substr(15);
      continue;
    }
    if (line.starts_with("export function ") || line.starts_with("export async function ") ||
        line.starts_with("export const ") || line.starts_with("export let ") || line.starts_with("export class "))
      line.remove_prefix(7);
    out += line;
  }
  for (std::string_view name : kRuntimeFunctions) {
    std::string decl = "\nfunction " + std::string(name) + "(";
    if (out.find(decl) == std::string::npos && !out.starts_with(decl.substr(1))) return {};
  }
  if (!out.ends_with('\n')) out += '\n';
  out += "module.exports = {";
  for (std::string_view name : kRuntimeFunctions) out += " " + std::string(name) + ": " + std::string(name) + ",";
  out += " };\n";
  return out;
}

http::Response react_refresh_script(const stdfs::path& runtime) {
  auto text = fs::read_file(runtime);
  if (text && is_module_runtime(runtime)) *text = module_runtime_script(*text);
  if (!text || text->empty()) return http::Response::text(404, "Module not found");
  std::string body = "(function () {\nvar module = { exports: {} };\nvar exports = module.exports;\n"
                     "var process = { env: { NODE_ENV: 'development' } };\n";
  body += *text;
  body += R"JS(
var runtime = module.exports;
runtime.injectIntoGlobalHook(window);
window.__vornel_react_refresh = runtime;
var pending = false;
// The new version of a module whose exports are components refreshes them
// in place (once for the modules of one update). Its other exports cannot be
// swapped under its importers: one whose value is not the same as before
// (or one added or taken away) reloads the page.
window.__vornel_react_refresh_update = function (hot, next) {
  var prev = hot.__vornel_exports;
  var key;
  for (key in next) {
    if (runtime.isLikelyComponentType(next[key])) continue;
    if (prev && key in prev && prev[key] === next[key]) continue;
    hot.invalidate();
    return;
  }
  if (prev) {
    for (key in prev) {
      if (!(key in next)) {
        hot.invalidate();
        return;
      }
    }
  }
  if (pending) return;
  pending = true;
  Promise.resolve().then(function () {
    pending = false;
    runtime.performReactRefresh();
  });
};
})();
)JS";
  return script_response(std::move(body));
}

}  // namespace vornel::dev_server
