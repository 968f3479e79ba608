#pragma once
// Edge-runtime bundles: a request handler that serves the app shell, and the
// runtime's configuration file beside it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/error.hpp"

namespace vornel::engine {

enum class EdgeTarget : std::uint8_t { Cloudflare = 0, Vercel = 1, Deno = 2 };

std::optional<EdgeTarget> parse_edge_target(std::string_view name);
std::string_view edge_display_name(EdgeTarget target);
std::string edge_handler_text(EdgeTarget target);
std::string edge_config_text(EdgeTarget target);
Status write_edge_bundle(EdgeTarget target, const std::filesystem::path& out_dir);

}  // namespace vornel::engine
