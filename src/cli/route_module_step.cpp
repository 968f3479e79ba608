#include "cli/route_module_step.hpp"

#include "config/config.hpp"
#include "config/discovery.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "transform/router.hpp"

namespace vornel::cli {

Result<bool> write_route_module(const VornelConfig& config, const std::filesystem::path& out_dir) {
  constexpr std::string_view kTarget = "vornel";
  auto app_dir = config::resolve_app_dir(config);
  if (!app_dir) return false;
  const std::filesystem::path root = config.root.empty() ? std::filesystem::path(".") : config.root;
  VORNEL_TRY(table, transform::scan_app_routes(root, *app_dir));
  if (table.routes.empty()) return false;
  log::info(kTarget, "App router: {} routes from {}/", table.routes.size(), *app_dir);
  for (const auto& r : table.routes) log::info(kTarget, "  {} → {}", r.pattern, r.file);
  VORNEL_CHECK(fs::create_dirs(out_dir));
  const auto path = out_dir / "__vornel_router.js";
  VORNEL_CHECK(fs::write_file_atomic(path, transform::generate_routes_module(table)));
  log::info(kTarget, "  Generated router: {}", path.string());
  return true;
}

}  // namespace vornel::cli
