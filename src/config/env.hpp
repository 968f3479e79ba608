#pragma once
// Environment variables of a project and mode: the process environment,
// .env files and the built-in VORNEL_DEV / VORNEL_PROD / VORNEL_MODE, and the
// TypeScript declarations of import.meta.env rendered from them.
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace vornel {

// Variable name to value; each name once. Walked in byte order of names.
using EnvMap = std::map<std::string, std::string>;

namespace config {

// An expansion that would make a value longer than this stops, and so does
// one that leads back to itself without end (a process variable whose value
// names itself): the value stays as written, and load_env_checked fails
// naming the variable.
inline constexpr std::size_t kMaxEnvValueBytes = std::size_t(1) << 20;

// Prefixed process variables, then ".env", ".env.local", ".env.<mode>",
// ".env.<mode>.local" under `root` (missing, unreadable or non-UTF-8 files
// are skipped), then the built-in names. Never fails.
EnvMap load_env(const std::filesystem::path& root, bool production, std::span<const std::string> prefixes);
// The same for a mode of another name (the test runner's "test"): its files
// ".env.<mode>" and ".env.<mode>.local", VORNEL_MODE the name, and
// VORNEL_DEV/VORNEL_PROD as in development.
EnvMap load_env_for_mode(const std::filesystem::path& root, std::string_view mode, std::span<const std::string> prefixes);

// The same, failing with "Environment variable {name} in {file}: its expanded
// value would pass 1 MiB" when an expansion passes kMaxEnvValueBytes, or
// "...: its expansion leads back to itself without end". The commands check
// this before they use the environment.
Result<EnvMap> load_env_checked(const std::filesystem::path& root, bool production,
                                std::span<const std::string> prefixes);

// True when `name` starts with one of the prefixes (an empty prefix selects
// every name; no prefixes select none).
bool env_name_selected(std::string_view name, std::span<const std::string> prefixes);

// The declared type of a value: "boolean", "number" or "string".
std::string_view env_value_type(std::string_view value);
std::pair<std::string, std::string> env_type_entry(std::string_view name, std::string_view value);

// The text of vornel-env.d.ts.
std::string render_env_dts(const EnvMap& env, std::span<const std::string> prefixes);

// Reads the lines of one environment file into `env` (exposed for tests).
// `unexpanded` receives the names whose expansion stopped, with the reason.
void apply_env_text(EnvMap& env, std::string_view text,
                    std::vector<std::pair<std::string, std::string>>* unexpanded = nullptr);

}  // namespace config
}  // namespace vornel
