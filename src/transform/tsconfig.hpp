#pragma once
// What the build reads of the project's tsconfig.json: the JSX import
// source, the decorator settings, whether imports are kept as written and the
// path mappings. The file may hold comments and trailing commas; "extends" with a
// relative path is followed, and a solution-style file takes what it does not
// set from the configs it lists under "references".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vornel::transform {

struct TsconfigOptions {
  std::optional<std::string> jsx_import_source;
  bool experimental_decorators = false;
  bool emit_decorator_metadata = false;
  std::optional<bool> use_define_for_class_fields;
  // verbatimModuleSyntax or preserveValueImports.
  bool keep_imports_as_written = false;
  // "paths": each pattern (at most one "*") with its targets, and the directory the targets are relative to ("baseUrl", else the
  // directory of the file that sets "paths").
  std::vector<std::pair<std::string, std::vector<std::string>>> paths;
  std::filesystem::path paths_base;
  // Set when the project's config (tsconfig.json or jsconfig.json, named by
  // `config_name`), or a config it extends or references, is a file that
  // cannot be read as JSON: its name, line and column, the reader's message
  // and the code frame. The settings above are then not to be used.
  std::optional<std::string> problem;
  std::string config_name = "tsconfig.json";
};

// The options of <root>/tsconfig.json, else of <root>/jsconfig.json (nothing
// set when there is neither; a file that is there and cannot be read as JSON
// sets `problem`). Reads the file on each call; safe on any thread.
TsconfigOptions project_tsconfig(const std::filesystem::path& root);

// The files a bare specifier maps to through "paths", in the order to try
// them: the pattern with the longest text before its "*" that matches (an
// exact pattern first), its targets with the "*" filled in, under
// `paths_base`. Empty when no pattern matches.
std::vector<std::filesystem::path> tsconfig_path_targets(const TsconfigOptions& ts, std::string_view specifier);

// The options of one tsconfig text (no "extends" followed).
TsconfigOptions parse_tsconfig_text(std::string_view text);

// The text with comments and trailing commas removed (strings kept).
std::string strip_jsonc(std::string_view text);

}  // namespace vornel::transform
