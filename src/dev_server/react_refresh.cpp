#include "dev_server/react_refresh.hpp"

#include "dev_server/dev_server.hpp"
#include "dev_server/imports.hpp"
#include "dev_server/serving.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"

namespace vornel::dev_server {

namespace stdfs = std::filesystem;

std::optional<stdfs::path> find_react_refresh(const VornelConfig& config) {
  if (config.framework != Framework::React) return std::nullopt;
  for (const auto& dir : package_dirs(config.root)) {
    stdfs::path file = dir / "react-refresh" / "cjs" / "react-refresh-runtime.development.js";
    std::error_code ec;
    if (stdfs::is_regular_file(file, ec)) {
      log::info(kLogTarget, "React Fast Refresh: component edits keep their state (react-refresh in {})",
                (dir / "react-refresh").string());
      return file;
    }
  }
  log::info(kLogTarget,
            "React Fast Refresh is off: react-refresh is not installed, so component edits reload the page "
            "(npm install -D react-refresh)");
  return std::nullopt;
}

http::Response react_refresh_script(const stdfs::path& runtime) {
  auto text = fs::read_file(runtime);
  if (!text) return http::Response::text(404, "Module not found");
  std::string body = "(function () {\nvar module = { exports: {} };\nvar exports = module.exports;\n"
                     "var process = { env: { NODE_ENV: 'development' } };\n";
  body += *text;
  body += R"JS(
var runtime = module.exports;
runtime.injectIntoGlobalHook(window);
window.__vornel_react_refresh = runtime;
var pending = false;
// The new version of a module whose exports are all components refreshes
// them in place (once for the modules of one update); any other export
// cannot be swapped under its importers, so the page reloads.
window.__vornel_react_refresh_update = function (hot, next) {
  for (var key in next) {
    if (!runtime.isLikelyComponentType(next[key])) {
      hot.invalidate();
      return;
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
