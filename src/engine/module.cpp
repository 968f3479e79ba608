#include "engine/module.hpp"

#include <cstring>

#include "cache/cache.hpp"
#include "platform/utf8_check.hpp"

namespace vornel::engine {

bool valid_utf8(std::string_view s) { return !utf8::validate(s).has_value(); }

bool cacheable_kind(ModuleKind k) {
  return k != ModuleKind::css && k != ModuleKind::asset && k != ModuleKind::wasm && k != ModuleKind::worker;
}

std::string path_text(const std::filesystem::path& path) {
  const std::string& s = path.native();
  return valid_utf8(s) ? s : std::string();
}

std::uint64_t module_path_hash(std::string_view text) { return cache::path_hash(text); }

OutputKey output_key(std::uint64_t content_hash, const std::filesystem::path& path) {
  return OutputKey{content_hash, module_path_hash(path_text(path))};
}

std::optional<std::string> path_extension(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  if (name.empty() || name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

ModuleKind module_kind_of_path(const std::filesystem::path& path) {
  auto ext = path_extension(path);
  if (!ext || !valid_utf8(*ext)) return ModuleKind::unknown;
  return module_kind_from_extension("." + *ext);
}

}  // namespace vornel::engine
