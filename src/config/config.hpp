#pragma once
// Room `config`: the configuration record, its discovery, reading and
// validation, and the `.env` files. Uses `platform` and `json`.
//
// The project configuration: the record `VornelConfig` with its sections and
// enumerations, their defaults, and the reading of a configuration from JSON
// text.
//
// Every member initializer below is the value a field takes when a
// configuration file leaves its key out. The configuration used when a
// project has no configuration file at all is `config::default_config`.
// The record is built once per command and read-only afterwards; copies are
// deep copies.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace vornel {

enum class Mode : std::uint8_t { Development = 0, Production = 1 };
enum class Framework : std::uint8_t { React = 0, Vue = 1, Svelte = 2, Solid = 3, Auto = 4 };
enum class OutputFormat : std::uint8_t { Esm = 0, Cjs = 1, Iife = 2 };

// Maps keep unique names; their walk order is the names' byte order.
using StringMap = std::map<std::string, std::string>;
using ChunkMap = std::map<std::string, std::vector<std::string>>;
using SizeMap = std::map<std::string, std::uint64_t>;

struct PathAlias {
  std::string from;  // required
  std::string to;    // required
  bool operator==(const PathAlias&) const = default;
};

struct RemoteCacheSettings {
  bool enabled = false;     // required once `remote` is written
  std::string backend;      // required: "http", "s3" or "gcs"
  std::string endpoint;     // required
  std::optional<std::string> bucket;
  std::optional<std::string> region;
  std::optional<std::string> namespace_;  // key "namespace"
  bool operator==(const RemoteCacheSettings&) const = default;
};

struct CacheConfig {
  bool enabled = true;
  std::filesystem::path dir = "node_modules/.vornel-cache";
  RemoteCacheSettings remote;
  bool operator==(const CacheConfig&) const = default;
};

struct DevServerConfig {
  std::uint16_t port = 3000;
  std::string host = "localhost";
  bool hmr = true;
  bool open = false;
  bool https = false;
  std::string public_dir = "public";
  std::vector<std::string> middleware;
  bool operator==(const DevServerConfig&) const = default;
};

struct ProxyConfig {
  std::string path;    // required
  std::string target;  // required
  bool rewrite = false;
  StringMap headers;
  bool ws = false;
  bool operator==(const ProxyConfig&) const = default;
};

struct ImageConfig {
  bool enabled = false;
  std::uint32_t quality = 80;
  bool webp = true;
  bool avif = false;
  std::uint32_t max_width = 1920;
  std::uint32_t max_height = 1080;
  bool operator==(const ImageConfig&) const = default;
};

struct LibraryConfig {
  std::string entry;                  // required
  std::vector<OutputFormat> formats;  // required
  std::optional<std::string> name;
  std::vector<std::string> external;  // required
  bool declarations = false;          // required
  bool operator==(const LibraryConfig&) const = default;
};

struct HttpsConfig {
  std::filesystem::path cert;  // required
  std::filesystem::path key;   // required
  bool operator==(const HttpsConfig&) const = default;
};

struct WatchConfig {
  bool enabled = false;
  std::uint64_t debounce_ms = 100;
  bool operator==(const WatchConfig&) const = default;
};

struct BuildConfig {
  ChunkMap manual_chunks;
  bool inline_dynamic_imports = false;
  std::string source_map_mode = "external";  // "external", "inline", "hidden", "nosources"
  std::uint64_t assets_inline_limit = 4096;
  bool json_minify = true;
  bool module_preload = true;
  bool preload = false;
  bool prefetch = false;
  bool module_preload_polyfill = false;
  bool font_subsetting = false;
  bool svg_sprite = false;
  bool env_inline = true;
  std::string preload_strategy = "lazy";  // "eager", "lazy", "manual"
  bool verify_output = false;
  bool incremental_output = true;
  std::string wasm_simd = "auto";  // "auto", "always", "never"
  bool operator==(const BuildConfig&) const = default;
};

struct TestConfig {
  std::string environment = "node";
  std::vector<std::string> setup_files;
  bool globals = false;
  std::string isolation = "file";
  bool coverage = false;
  std::string coverage_reporter = "text";
  bool snapshot = true;
  std::string snapshot_dir = "__snapshots__";
  bool update_snapshots = false;
  std::vector<std::string> include = {"**/*.{test,spec}.{js,ts,jsx,tsx}"};
  std::vector<std::string> exclude = {"**/node_modules/**", "**/target/**", "**/.vornel/**"};
  bool operator==(const TestConfig&) const = default;
};

struct WebhookConfig {
  bool enabled = false;
  std::optional<std::string> on_build;
  std::optional<std::string> on_error;
  StringMap headers;
  bool operator==(const WebhookConfig&) const = default;
};

struct I18nConfig {
  bool enabled = false;
  std::vector<std::string> locales;
  std::string default_locale = "en";
  std::string message_pattern = "./messages.${locale}.json";
  bool operator==(const I18nConfig&) const = default;
};

struct CssConfig {
  std::string rtl = "off";  // "auto", "manual", "off"
  bool operator==(const CssConfig&) const = default;
};

struct A11yConfig {
  bool enabled = false;
  bool fail_on_error = true;
  bool check_alt = true;
  bool check_aria = true;
  bool check_contrast = false;
  bool operator==(const A11yConfig&) const = default;
};

struct EncryptConfig {
  bool enabled = false;
  std::vector<std::string> keys;
  std::optional<std::string> key;
  bool operator==(const EncryptConfig&) const = default;
};

struct BudgetConfig {
  bool enabled = false;
  std::uint64_t max_bundle_size = 0;  // bytes, 0 = no limit
  std::uint64_t max_chunk_size = 0;   // bytes, 0 = no limit
  std::uint64_t max_chunk_count = 0;  // 0 = no limit
  SizeMap entry_budgets;
  bool operator==(const BudgetConfig&) const = default;
};

// Fields in declaration order (the order of the array form).
struct VornelConfig {
  std::vector<std::string> entry;
  std::filesystem::path out_dir = ".vornel";
  std::filesystem::path root;
  Mode mode = Mode::Development;
  Framework framework = Framework::Auto;
  std::vector<PathAlias> alias;
  std::vector<std::string> extensions;
  CacheConfig cache;
  DevServerConfig dev_server;
  bool source_maps = false;
  std::vector<PathAlias> resolve_alias;
  std::vector<ProxyConfig> proxy;
  bool profile = false;
  OutputFormat output_format = OutputFormat::Esm;
  std::vector<std::string> conditions;
  std::vector<std::string> env_prefix;
  bool env_dts = false;
  std::optional<std::string> html_entry;
  bool compress_gzip = false;
  bool compress_brotli = false;
  ImageConfig image;
  std::optional<std::string> edge_target;
  std::vector<std::string> plugins;
  std::optional<LibraryConfig> library;
  std::optional<HttpsConfig> https;
  bool node_polyfills = false;
  StringMap define;
  WatchConfig watch;
  BuildConfig build;
  TestConfig test;
  std::optional<std::string> app_dir;
  WebhookConfig webhooks;
  I18nConfig i18n;
  CssConfig css;
  A11yConfig a11y;
  EncryptConfig encrypt;
  BudgetConfig budgets;
  bool operator==(const VornelConfig&) const = default;
};

namespace config {

// Names as written in configuration files.
std::string_view mode_name(Mode m);                  // "development", "production"
std::string_view framework_name(Framework f);        // "react", ... "auto"
std::string_view output_format_name(OutputFormat f);  // "esm", "cjs", "iife"

// The extensions resolution probes without a configuration file, in order.
inline std::vector<std::string> standard_extensions() { return {".tsx", ".ts", ".jsx", ".js", ".mjs", ".json", ".css"}; }

// The configuration of a project without a configuration file: entry
// detected under `root` (app/entry.tsx, src/app/entry.tsx, src/index.tsx,
// index.tsx, else src/index.tsx), root ".", source maps on, env_dts on, the
// standard extensions, conditions "browser" and "import", prefix "VORNEL_".
VornelConfig default_config(const std::filesystem::path& root = ".");

// Reads one configuration from JSON text (an object keyed by field name, in
// snake_case or camelCase, or an array of the fields in declaration order).
// Errors read "<message> at line {} column {}".
Result<VornelConfig> parse_config_json(std::string_view text);

}  // namespace config
}  // namespace vornel
