#pragma once
// Edge-runtime bundles: a request handler that serves the built app (every
// output file, and the page for the app's routes), and the runtime's
// configuration file beside it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace vornel::engine {

enum class EdgeTarget : std::uint8_t { Cloudflare = 0, Vercel = 1, Deno = 2 };

std::optional<EdgeTarget> parse_edge_target(std::string_view name);
// One file the handler serves: its URL path, Content-Type and bytes.
struct EdgeFile {
  std::string url;
  std::string content_type;
  std::string bytes;
};
std::string edge_handler_text(EdgeTarget target, const std::vector<EdgeFile>& files);
// The handler with no files: the app shell for every request.
std::string edge_handler_text(EdgeTarget target);
// The files of the output directory the handler serves (its own files aside).
std::vector<EdgeFile> edge_files(const std::filesystem::path& out_dir);
std::string edge_config_text(EdgeTarget target);
Status write_edge_bundle(EdgeTarget target, const std::filesystem::path& out_dir);

}  // namespace vornel::engine
