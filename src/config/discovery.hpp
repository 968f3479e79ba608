#pragma once
// Finding and reading a project's configuration file. Script configurations
// (vornel.config.ts/js/mjs) are never executed: their object literal is cut
// out of the text, turned into JSON and read like a JSON configuration.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "platform/error.hpp"

namespace vornel::config {

// The configuration file names, in probe order; the first three are scripts.
inline constexpr std::array<std::string_view, 6> kConfigFileNames = {
    "vornel.config.ts", "vornel.config.js", "vornel.config.mjs",
    "vornel.json",      "vornel.config.json", ".vornel.json"};

// True for the names read by the script reader.
bool is_script_config_name(std::string_view file_name);

// The first of kConfigFileNames that exists under `dir` (file or directory).
std::optional<std::filesystem::path> find_config_file(const std::filesystem::path& dir);

// Reads the configuration found under `root`, or the no-file configuration
// (entry detected under `root`) when there is none. Errors are returned as
// they come: the system's read error, the script reader's or the JSON
// reader's message.
Result<VornelConfig> load_config(const std::filesystem::path& root);

// Reads a script configuration's text.
Result<VornelConfig> load_config_from_script(std::string_view text);

// The JSON text the script reader makes of a script configuration's object
// literal; the error "Could not find config object in vornel.config.ts/js"
// when there is none.
Result<std::string> script_object_json(std::string_view text);

// Reads a whole file as UTF-8 text. Errors are the system's description with
// its error number ("No such file or directory (os error 2)") or "stream did
// not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path);

// The configuration a command runs with: the file named by `config_file`
// (read as JSON whatever its name, relative to the current directory) or
// discovery under `root` (default "."); then `root` is replaced by the
// canonical project root, or the given root when that fails.
Result<VornelConfig> load_command_config(const std::optional<std::filesystem::path>& root,
                                         const std::optional<std::filesystem::path>& config_file);

// The configured app directory, else "app" or "src/app" under the
// configuration's root when that is a directory.
std::optional<std::string> resolve_app_dir(const VornelConfig& config);
// "app", "src/app" or "src": the first that is a directory under `root`.
std::optional<std::string> detect_app_dir(const std::filesystem::path& root);

}  // namespace vornel::config
