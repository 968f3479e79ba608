#pragma once
// What emission keeps of each module between builds: the inputs its files
// were made from (as one hash), the files it wrote and their stamps, and what
// emission reads of the module's output. A module whose inputs are the same
// and whose files are all still as written is not rendered, read or written
// again, and a module the walk took unread does not need its output loaded.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <map>
#include <vector>

#include "engine/output_files.hpp"

namespace vornel::engine {

// What a file is to the module that wrote it.
enum class EmittedRole : std::uint8_t { code = 0, map = 1, extracted = 2, rtl = 3, proxy = 4, asset = 5 };

struct EmittedFile {
  std::string rel;      // relative to the output directory, "/" separated
  EmittedRole role = EmittedRole::code;
  FileStamp stamp;
  std::string digest;   // assets: the short hash of the bytes
  bool operator==(const EmittedFile&) const = default;
};

// What emission reads of a module's output besides its bytes, for the output
// made under `output_key` (cache stage, content hash, kind and path): the
// same key gives the same output, so its summary stands for it.
struct OutputSummary {
  std::string output_key;  // empty: nothing to stand for the output
  std::string base;        // hash of the module's own output
  bool is_css = false;
  bool commonjs = false;
  std::vector<std::string> specifiers;  // what the output names, in order
  std::vector<std::string> dynamic_imports;
  bool operator==(const OutputSummary&) const = default;
};

struct ModuleEmitRecord {
  std::string inputs;        // hash of everything the module's files are made from
  std::string output_path;   // the code file
  std::uint64_t code_size = 0;
  std::vector<EmittedFile> files;  // the code file first
  OutputSummary summary;
  bool operator==(const ModuleEmitRecord&) const = default;
};

struct EmitRecords {
  std::string settings;  // hash of the build settings the records hold for
  std::map<std::string, ModuleEmitRecord> modules;  // by source path
  // Files of the build as a whole (manifest.json, index.html): rel → the
  // stamp and the short hash of the bytes written.
  std::map<std::string, EmittedFile> pages;
};

std::string encode_emit_records(const EmitRecords& records);
// Nothing for bytes that are not a whole record file of this version.
std::optional<EmitRecords> decode_emit_records(std::string_view bytes);

}  // namespace vornel::engine
