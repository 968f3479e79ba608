#pragma once
// The parsed command line: global options and the chosen command with its
// option fields.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "cli/parser.hpp"

namespace vornel::cli {

// One record per command, in declaration order (also the order of the help
// listing and of the dispatch).
namespace cmd {
struct Dev {
  std::optional<std::uint16_t> port;
  std::optional<std::string> host;
  bool open = false;
};
struct Build {
  std::optional<std::filesystem::path> out_dir;
  bool no_sourcemap = false;
  bool profile = false;
  bool watch = false;
  bool verify = false;
  bool check_budgets = false;
};
struct Preview {
  std::optional<std::uint16_t> port;
};
struct Serve {
  std::optional<std::uint16_t> port;
};
struct Create {
  std::optional<std::string> template_name;  // the TEMPLATE positional
  std::optional<std::string> name;
};
struct Init {
  bool force = false;
  std::optional<std::string> framework;
};
struct Doctor {};
struct Migrate {
  bool dry_run = false;
};
struct Config {};
struct Analyze {
  std::optional<std::uint16_t> port;
  bool graph = false;
};
struct Test {
  std::optional<std::string> pattern;
  bool watch = false;
  bool ui = false;
};
enum class CacheAction { Clear, Stats };
struct Cache {
  CacheAction action = CacheAction::Clear;
};
struct Bench {
  std::optional<std::string> baseline;
  std::optional<double> threshold;
};
struct Dashboard {
  std::optional<std::uint16_t> port;
};
struct GenerateEnvTypes {};
struct Completions {
  std::optional<std::string> shell;
};
}  // namespace cmd

using CacheAction = cmd::CacheAction;

using Commands = std::variant<cmd::Dev, cmd::Build, cmd::Preview, cmd::Serve, cmd::Create, cmd::Init, cmd::Doctor,
                              cmd::Migrate, cmd::Config, cmd::Analyze, cmd::Test, cmd::Cache, cmd::Bench,
                              cmd::Dashboard, cmd::GenerateEnvTypes, cmd::Completions>;

struct Cli {
  std::optional<std::filesystem::path> root;
  std::optional<std::filesystem::path> config;
  Commands command;
};

// The command word of a Commands value ("generate-env-types", ...).
std::string_view command_word(const Commands& command);

// Reads the Cli out of a successful parse. A value that the parser did not
// check against its kind is a program defect and stops the process.
Cli cli_from_matches(const Matches& matches);

// Parses the process arguments (without the program path) with cli_command().
std::variant<Cli, ParseExit> parse_cli(std::span<const std::string> args);

}  // namespace vornel::cli
