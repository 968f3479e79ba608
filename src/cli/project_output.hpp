#pragma once
// Shared pieces of the project commands (create, init, doctor, migrate):
// where their printed text goes, and small file probes.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vornel::cli {

// Receives each piece of a command's printed text, in order.
using Print = std::function<void(std::string_view)>;

// Writes to standard output and flushes, so text shows before a prompt.
void print_stdout(std::string_view text);

// True when the file system reports metadata for the path (through links;
// a failed probe counts as missing).
bool path_exists(const std::filesystem::path& path);


}  // namespace vornel::cli

namespace vornel::cli {

// `text` inside a JavaScript template literal: backslash, backtick and "${"
// escaped.
std::string template_literal_escaped(std::string_view text);

}  // namespace vornel::cli
