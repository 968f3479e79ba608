/*
 * Plain records whose member initializers are the defaults. EngineSettings holds the other groups
 * by value, RemoteSettings inside CacheSettings, so a default-constructed one is complete: the
 * local cache is on, while the remote store, i18n and encryption are off.
 */
#pragma once
// The configuration fields the build engine reads.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vornel::engine {

struct I18nSettings {
  bool enabled = false;
  std::vector<std::string> locales;
  std::string default_locale = "en";
  // C++ does not expand ${locale}; the placeholder stays in the string as written.
  std::string message_pattern = "./messages.${locale}.json";
};

struct EncryptSettings {
  bool enabled = false;
  std::vector<std::string> keys;  // names of environment variables
  std::optional<std::string> key;
};

struct RemoteSettings {
  bool enabled = false;
  std::string backend;
  std::string endpoint;
  std::optional<std::string> bucket;
  std::optional<std::string> region;
  std::optional<std::string> ns;
};

struct CacheSettings {
  bool enabled = true;
  // A relative path, as is the default root.
  std::filesystem::path dir = "node_modules/.vornel-cache";
  RemoteSettings remote;
};

struct EngineSettings {
  std::filesystem::path root = ".";
  std::vector<std::string> entry;
  std::vector<std::string> extensions{".tsx", ".ts", ".jsx", ".js", ".mjs", ".json", ".css"};
  bool production = false;
  CacheSettings cache;
  I18nSettings i18n;
  EncryptSettings encrypt;
};

}  // namespace vornel::engine
