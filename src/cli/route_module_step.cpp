/*
 * Turns the app directory's routes into a module before the build, and after it writes a small
 * file with a fixed name that re-exports the built module. engine::kRouteModuleFile ties the two
 * steps together: the first writes that file under the root and returns it as an entry, the second
 * looks up the same name as a key in the manifest. The returned entry must therefore be part of
 * the build, and write_route_module must run after manifest.json has been written.
 */
#include "cli/route_module_step.hpp"

#include "config/config.hpp"
#include "config/discovery.hpp"
#include "engine/engine.hpp"
#include "json/json.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "transform/router.hpp"

namespace vornel::cli {

namespace {
constexpr std::string_view kTarget = "vornel";
}

Result<std::optional<std::string>> prepare_route_module(const VornelConfig& config) {
  auto app_dir = config::resolve_app_dir(config);
  if (!app_dir) return std::optional<std::string>();
  const std::filesystem::path root = config.root.empty() ? std::filesystem::path(".") : config.root;
  VORNEL_TRY(table, transform::scan_app_routes(root, *app_dir));
  if (table.routes.empty()) return std::optional<std::string>();
  log::info(kTarget, "App router: {} routes from {}/", table.routes.size(), *app_dir);
  for (const auto& r : table.routes) log::info(kTarget, "  {} → {}", r.pattern, r.file);
  const auto path = root / std::string(engine::kRouteModuleFile);
  // The folder has to exist before the module can be written into it.
  VORNEL_CHECK(fs::create_dirs(path.parent_path()));
  const std::string text = transform::generate_routes_module(table);
  // Written only when it changes, so that an unchanged app rebuilds nothing.
  if (auto old = fs::read_file(path); !old || *old != text) VORNEL_CHECK(fs::write_file_atomic(path, text));
  return std::optional<std::string>("./" + std::string(engine::kRouteModuleFile));
}

Result<bool> write_route_module(const VornelConfig& config, const std::filesystem::path& out_dir) {
  auto manifest_text = fs::read_file(out_dir / "manifest.json");
  // No readable manifest gives false and not an error, as do a manifest without the route module
  // and one that does not parse.
  if (!manifest_text) return false;
  // The manifest of a large build is big: it is parsed only when it can name
  // the route module (whose file name has nothing JSON would escape).
  const std::string_view route = engine::kRouteModuleFile;
  // The search is for the bare file name. Without a slash, rfind gives npos and adding 1 wraps to
  // 0, so the whole name is used.
  if (manifest_text->find(route.substr(route.rfind('/') + 1)) == std::string::npos) return false;
  auto manifest = json::parse(*manifest_text);
  if (!manifest || !manifest->is_object()) return false;
  const json::Value* entry = manifest->get(engine::kRouteModuleFile);
  const json::Value* file = entry && entry->is_object() ? entry->get("file") : nullptr;
  if (!file || !file->as_string()) return false;
  (void)config;
  const auto path = out_dir / "__vornel_router.js";
  // The leading slash makes the import start at the site root: a manifest file "assets/r.js" is
  // re-exported from "/assets/r.js".
  VORNEL_CHECK(fs::write_file_atomic(path, "export * from " + text::js_string_literal("/" + *file->as_string()) + ";\n"));
  log::info(kTarget, "  Generated router: {}", path.string());
  return true;
}

}  // namespace vornel::cli
