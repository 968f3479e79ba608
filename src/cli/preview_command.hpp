#pragma once
// `vornel preview` and `vornel serve`: the output directory as it is, served
// file by file on 127.0.0.1 until the process is stopped.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "cli/project_output.hpp"
#include "config/config.hpp"
#include "platform/error.hpp"
#include "platform/http_server.hpp"

namespace vornel::cli {

// The static directory service over `dir` as a router: GET and HEAD of any
// path; a directory answers with its index.html; no compression and no
// fallback to index.html. Nothing outside `dir` is served: a path with a
// "..", backslash or NUL segment is refused, and so is a file that a link
// leads out of `dir`. Each request opens its file when it arrives.
http::Router static_dir_router(const std::filesystem::path& dir);

// The command body; `command_word` is "preview" or "serve".
Status run_preview_command(std::optional<std::uint16_t> port, const VornelConfig& config,
                           std::string_view command_word, const Print& print);

}  // namespace vornel::cli
