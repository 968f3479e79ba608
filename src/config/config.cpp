/*
 * Supplies the written names of the enumerations, the configuration for a project without a file,
 * and the reading of JSON text into a record. The name functions index tables by enumerator value,
 * so table order and enumerator values must agree.
 */
#include "config/config.hpp"

#include <system_error>

#include "config/fields.hpp"

namespace vornel::config {

namespace stdfs = std::filesystem;

// The mask keeps the index at 0 or 1 whatever value was cast to Mode.
std::string_view mode_name(Mode m) { return detail::kModeNames[static_cast<std::size_t>(m) & 1]; }

std::string_view framework_name(Framework f) {
  auto i = static_cast<std::size_t>(f);
  return i < detail::kFrameworkNames.size() ? detail::kFrameworkNames[i] : "auto";
}

std::string_view output_format_name(OutputFormat f) {
  auto i = static_cast<std::size_t>(f);
  return i < detail::kOutputFormatNames.size() ? detail::kOutputFormatNames[i] : "esm";
}

VornelConfig default_config(const stdfs::path& root) {
  VornelConfig c;
  // The first of these that exists under the root (file or directory).
  static constexpr std::string_view kEntries[] = {"app/entry.tsx", "src/app/entry.tsx", "src/index.tsx",
                                                  "index.tsx"};
  std::string entry = "src/index.tsx";
  for (auto candidate : kEntries) {
    // With an error_code a failed lookup counts as absent instead of throwing.
    std::error_code ec;
    if (stdfs::exists(root / stdfs::path(candidate), ec)) {
      entry = std::string(candidate);
      break;
    }
  }
  c.entry = {entry};
  c.root = ".";
  c.extensions = standard_extensions();
  c.source_maps = true;
  c.conditions = {"browser", "import"};
  c.env_prefix = {"VORNEL_"};
  c.env_dts = true;
  return c;
}

Result<VornelConfig> parse_config_json(std::string_view text) {
  json::Reader r(text);
  VornelConfig c;
  // Text left over after the configuration is an error too.
  if (!detail::read_vornel_config(r, c) || !r.end()) return fail(r.error_message());
  return c;
}

}  // namespace vornel::config
