#pragma once
// The command-line parser: tokenises arguments against a CommandSpec, renders
// help pages and usage errors. Pure: it never prints or exits; the caller
// writes the texts and picks the exit code.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/definition.hpp"

namespace vornel::cli {

// What the parser found for one command level. Values are the raw texts,
// already checked against their kind; flags hold the empty text.
struct Matches {
  std::vector<std::pair<std::string, std::string>> values;
  std::string subcommand;  // empty: none
  std::shared_ptr<Matches> sub;

  const std::string* get(std::string_view id) const;
  bool has(std::string_view id) const { return get(id) != nullptr; }
};

// The parse ended without a command: help or version (code 0, text for
// standard output) or a usage error (code 2, text for standard error).
struct ParseExit {
  int code = 0;
  std::string out;
  std::string err;
};

using ParseOutcome = std::variant<Matches, ParseExit>;

// `args` excludes the program path. Global options land in the top-level
// Matches wherever they were given.
ParseOutcome parse_args(const CommandSpec& top, std::span<const std::string> args);

// The help page of the command at `path` (the top level first, then the
// nested commands down to the one shown).
std::string render_help(std::span<const CommandSpec* const> path);
// "vornel build [OPTIONS]" and the like (without "Usage: ").
std::string render_usage(std::span<const CommandSpec* const> path);
// "error: <message>", an optional tip, the usage line and the closing line.
std::string render_usage_error(std::span<const CommandSpec* const> path, std::string_view message,
                               std::string_view tip = {});

// The value forms of the U16 and F64 kinds (one leading "+" allowed);
// nullopt when the text is not one.
std::optional<std::uint16_t> parse_u16(std::string_view text);
std::optional<double> parse_f64(std::string_view text);

// How an option is named in messages: "--port <PORT>", "--open", "[TEMPLATE]".
std::string display_name(const ArgSpec& arg);

}  // namespace vornel::cli
