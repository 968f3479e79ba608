#pragma once
// What a failed resolution tells the user: where the import is written, which
// file or package was looked for, and for an entry how to name another.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "platform/error.hpp"

namespace vornel::engine {

// The byte range of the specifier's text where `source` imports it (the
// quoted specifier, quotes excluded), or nullopt when it is not written there
// (an import the transform added).
struct TextRange {
  std::size_t start = 0;
  std::size_t end = 0;
};
std::optional<TextRange> find_import_specifier(std::string_view source, std::string_view specifier);

// Why nothing was found for the specifier, in words: the file probed for a
// relative path, or whether the package is missing from node_modules or
// lacks the requested subpath.
std::string unresolved_reason(const VornelConfig& config, std::string_view specifier,
                              const std::optional<std::filesystem::path>& importer);

// `error` (from resolving `specifier` imported by the module at
// `importer_path` with text `importer_source`) with a cause naming the
// importing file, the line and column of the import and its code frame; for
// "Cannot resolve module" errors also the reason.
Error import_error(Error error, const VornelConfig& config, std::string_view specifier,
                   const std::filesystem::path& importer_path, std::string_view importer_source);

// The error for an import of a file no branch can build (its extension has no
// kind and the import asks for neither ?raw nor ?url): "No loader for
// '<file>' (imported by <importer>)", with what to do instead. Without an
// importer the file is an entry of the build (a configured entry, or a module
// script or stylesheet of the page): "No loader for '<file>' (an entry of the
// build)".
Error no_loader_error(const VornelConfig& config, const std::filesystem::path& file,
                      const std::optional<std::filesystem::path>& importer);

// `error` (from resolving the configured entry `entry`) with a cause that
// says which entry was tried and how to name another, naming the module
// script of index.html when there is one.
Error entry_error(Error error, const VornelConfig& config, std::string_view entry);

}  // namespace vornel::engine
