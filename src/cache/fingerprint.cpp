/*
 * Turns the settings that a transform's output depends on into a short hash, which becomes the
 * stage part of a cache key, so that changed settings lead to other keys. The configuration is
 * copied into a TransformShape, while further inputs are gathered separately as name and value
 * pairs: environment values, the texts of consulted files and the identity of the running binary.
 * transform_shape leaves `inputs` empty, so a caller that wants those pairs hashed must store them
 * there before asking for the stage. The shape is then encoded as one record, whose digest gives
 * the fingerprint.
 */
#include "cache/fingerprint.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "config/env.hpp"
#include "platform/fs.hpp"

#include "platform/hash.hpp"
#include "platform/record.hpp"

#ifndef VORNEL_PROGRAM_VERSION
#error "VORNEL_PROGRAM_VERSION must be defined by the build"
#endif

namespace vornel::cache {

std::string TransformShape::program_version() { return VORNEL_PROGRAM_VERSION; }

namespace {

// Every field is length-prefixed, so no two different shapes share an encoding.
std::string encode(const TransformShape& s) {
  // Sorted copies, so that the same pairs listed in another order encode to the same bytes and the
  // caller's shape stays untouched. Locales and encrypt keys are written in the order given, so
  // reordering those does change the fingerprint.
  auto define = s.define;
  std::sort(define.begin(), define.end());
  auto env = s.env;
  std::sort(env.begin(), env.end());

  // The terms follow the writes below: the 2 covers the booleans `production` and `source_maps`,
  // and each 8 is the count in front of a list of pairs. A field added to the record needs its
  // term here too.
  std::size_t size = record::text_size(s.version) + 2 + record::text_size(s.source_map_mode) + 8 +
                     record::text_size(s.framework) + 1 + record::text_list_size(s.i18n.locales) +
                     record::text_size(s.i18n.default_locale) + record::text_size(s.i18n.message_pattern) + 1 +
                     record::text_list_size(s.encrypt.keys) + record::option_text_size(s.encrypt.key) + 8;
  for (const auto& [k, v] : define) size += record::text_size(k) + record::text_size(v);
  for (const auto& [k, v] : env) size += record::text_size(k) + record::option_text_size(v);
  auto inputs = s.inputs;
  std::sort(inputs.begin(), inputs.end());
  size += 8;
  for (const auto& [k, v] : inputs) size += record::text_size(k) + record::text_size(v);

  record::RecordWriter w(size);
  w.text(s.version);
  w.boolean(s.production);
  w.boolean(s.source_maps);
  w.text(s.source_map_mode);
  w.count(define.size());
  for (const auto& [k, v] : define) {
    w.text(k);
    w.text(v);
  }
  w.text(s.framework);
  w.boolean(s.i18n.enabled);
  w.text_list(s.i18n.locales);
  w.text(s.i18n.default_locale);
  w.text(s.i18n.message_pattern);
  w.boolean(s.encrypt.enabled);
  w.text_list(s.encrypt.keys);
  w.option_text(s.encrypt.key);
  w.count(env.size());
  for (const auto& [k, v] : env) {
    w.text(k);
    w.option_text(v);
  }
  // Appended only when present: a shape without inputs keeps its fingerprint.
  if (!inputs.empty()) {
    w.count(inputs.size());
    for (const auto& [k, v] : inputs) {
      w.text(k);
      w.text(v);
    }
  }
  return std::move(w).take();
}

}  // namespace

std::string transform_fingerprint(const TransformShape& shape) {
  auto d = hash::blake3(encode(shape));
  // The first 8 digest bytes give the 16 digits, two for each byte.
  return hash::to_hex(d.data(), 8);
}

std::string transform_stage(const TransformShape& shape) { return "transform:" + transform_fingerprint(shape); }

TransformShape transform_shape(const VornelConfig& config,
                               std::vector<std::pair<std::string, std::optional<std::string>>> env) {
  TransformShape s;
  s.production = config.mode == Mode::Production;
  s.source_maps = config.source_maps;
  s.source_map_mode = config.build.source_map_mode;
  s.define.assign(config.define.begin(), config.define.end());
  s.framework = std::string(config::framework_name(config.framework));
  s.i18n.enabled = config.i18n.enabled;
  s.i18n.locales = config.i18n.locales;
  s.i18n.default_locale = config.i18n.default_locale;
  s.i18n.message_pattern = config.i18n.message_pattern;
  s.encrypt.enabled = config.encrypt.enabled;
  s.encrypt.keys = config.encrypt.keys;
  s.encrypt.key = config.encrypt.key;
  s.env = std::move(env);
  return s;
}

std::vector<std::pair<std::string, std::string>> transform_inputs(const VornelConfig& config) {
  namespace stdfs = std::filesystem;
  std::vector<std::pair<std::string, std::string>> in;
  const stdfs::path root = config.root.empty() ? stdfs::path(".") : config.root;
  std::error_code ec;
  // An absolute path, so the same project in another directory gets other keys. It is tidied as
  // text only: "/w/x/../app" becomes "/w/app".
  in.emplace_back("root", stdfs::absolute(root, ec).lexically_normal().string());
  in.emplace_back("env_inline", config.build.env_inline ? "1" : "0");
  in.emplace_back("assets_inline_limit", std::to_string(config.build.assets_inline_limit));
  // The newline after each prefix keeps the boundaries: "A", "BC" gives "A\nBC\n" and "AB", "C"
  // gives "AB\nC\n", which would be equal if simply joined.
  std::string prefixes;
  for (const auto& p : config.env_prefix) prefixes += p + '\n';
  in.emplace_back("env_prefix", prefixes);
  std::string conditions;
  for (const auto& c : config.conditions) conditions += c + '\n';
  in.emplace_back("conditions", conditions);
  // import.meta.env and the prefixed process.env values of the mode.
  for (auto& [k, v] : config::load_env(root, config.mode == Mode::Production, config.env_prefix))
    in.emplace_back("env:" + k, v);
  // Images and WebAssembly modules are encoded by these.
  in.emplace_back("image", fmt::format("{}:{}:{}:{}", config.image.enabled ? 1 : 0, config.image.webp ? 1 : 0,
                                       config.image.avif ? 1 : 0, config.image.quality));
  in.emplace_back("wasm_simd", config.build.wasm_simd);
  for (const char* name : {"tsconfig.json", "package.json", ".browserslistrc", "browserslist", "postcss.config.js",
                           "postcss.config.ts", "postcss.config.mjs", "postcss.config.cjs", ".postcssrc.json",
                           ".postcssrc.js"}) {
    auto text = fs::read_file(root / name);
    // The marker makes a file that cannot be read differ from an empty one, so creating an empty
    // config file also changes the fingerprint.
    in.emplace_back(std::string("file:") + name, text ? *text : std::string("\x01" "absent"));
  }
  // The configs a solution-style tsconfig.json references (tsconfig.app.json
  // and the like) set the JSX runtime and decorators too.
  std::vector<std::string> more_configs;
  // Uses the error-code forms, so a directory that cannot be listed ends the loop instead of
  // throwing. tsconfig.json itself is skipped because the fixed list above has already recorded
  // it.
  for (stdfs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name != "tsconfig.json" && name.starts_with("tsconfig") && name.ends_with(".json")) more_configs.push_back(name);
  }
  std::sort(more_configs.begin(), more_configs.end());
  for (const std::string& name : more_configs) {
    auto text = fs::read_file(root / name);
    in.emplace_back("file:" + name, text ? *text : std::string("\x01" "absent"));
  }
  // A rebuilt program may transform differently under the same version.
  if (auto stamp = program_stamp(); !stamp.empty()) in.emplace_back("program", std::move(stamp));
  return in;
}

std::string program_stamp() {
  namespace stdfs = std::filesystem;
  std::error_code ec;
  // This link to the running executable is provided by Linux. Where it cannot be read, the stamp
  // is empty and transform_inputs adds no "program" pair.
  auto exe = stdfs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  auto size = stdfs::file_size(exe, ec);
  if (ec) return {};
  auto time = stdfs::last_write_time(exe, ec);
  if (ec) return {};
  return fmt::format("{}:{}:{}", exe.string(), size, time.time_since_epoch().count());
}

}  // namespace vornel::cache
