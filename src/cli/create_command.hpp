#pragma once
// `vornel create [TEMPLATE] [NAME]`: scaffolds a new project in a new
// directory (relative to a base directory, the current one for the command).
// Without a template an interactive wizard asks for the name and framework
// when prompts are available; otherwise the template comes from project
// detection of the base directory.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/project_output.hpp"
#include "platform/error.hpp"

namespace vornel::cli {

// The prompts the wizard asks; empty functions mean no wizard.
struct Prompts {
  std::function<Result<std::string>(std::string_view label, std::string_view default_value)> text;
  std::function<Result<std::size_t>(std::string_view label, std::span<const std::string> items, std::size_t cursor)>
      select;
  std::function<Result<bool>(std::string_view label, bool default_yes)> confirm;
  bool colour = false;  // style the wizard's few words
  explicit operator bool() const { return text && select && confirm; }
};

// The files of a template key with a project name, in writing order, as
// paths relative to the project directory.
struct TemplateFile {
  std::string path;
  std::string content;
};
std::vector<TemplateFile> template_files(std::string_view key, std::string_view name);

// The command body. An existing target is reported and fails the command
// without writing anything.
Status run_create_command(const std::optional<std::string>& template_key, const std::optional<std::string>& name,
                          const std::filesystem::path& base, const Print& print, const Prompts& prompts);

}  // namespace vornel::cli
