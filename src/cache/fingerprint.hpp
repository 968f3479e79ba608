#pragma once
// The stage text of a transform cache key: "transform:" followed by 16
// hexadecimal digits that fingerprint every setting shaping a transform
// output, so entries made under other settings are never reused.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config.hpp"

namespace vornel::cache {

struct TransformShape {
  bool production = false;
  bool source_maps = true;
  std::string source_map_mode = "external";
  // `define` replacements; order does not matter.
  std::vector<std::pair<std::string, std::string>> define;
  std::string framework;
  struct I18n {
    bool enabled = false;
    std::vector<std::string> locales;
    std::string default_locale = "en";
    std::string message_pattern = "./messages.${locale}.json";
  } i18n;
  struct Encrypt {
    bool enabled = false;
    std::vector<std::string> keys;
    std::optional<std::string> key;
  } encrypt;
  // Environment variables the transform reads, with their values (absent when
  // unset); order does not matter.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // Every other input a transform output depends on, by name: settings the
  // passes read, the project's environment values, the texts of the files
  // they consult (tsconfig.json, package.json, .browserslistrc) and the
  // identity of the program binary. Order does not matter.
  std::vector<std::pair<std::string, std::string>> inputs;
  // The program version; outputs of another version are never reused.
  std::string version = program_version();

  static std::string program_version();
};

// 16 lowercase hexadecimal digits.
std::string transform_fingerprint(const TransformShape& shape);
// "transform:" + transform_fingerprint(shape).
std::string transform_stage(const TransformShape& shape);

// The shape of the configuration's transforms: production from `mode`,
// `source_maps`, `build.source_map_mode`, `define`, `framework`, the `i18n`
// and `encrypt` sections, and the program version. `env` holds the
// environment values the transforms read (the engine gathers them).
TransformShape transform_shape(const VornelConfig& config,
                               std::vector<std::pair<std::string, std::optional<std::string>>> env = {});

// The `inputs` of a shape for the configuration: the settings the passes
// read beyond the fields above, the project environment of the mode, the
// consulted files' texts and the running binary's identity.
std::vector<std::pair<std::string, std::string>> transform_inputs(const VornelConfig& config);

// The running program's path, size and modification time: a rebuilt program
// may give other bytes under the same version. Empty when unknown.
std::string program_stamp();

}  // namespace vornel::cache
