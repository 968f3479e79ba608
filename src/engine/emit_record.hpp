#pragma once
// What emission keeps of each module between builds: the inputs its files
// were made from (as one hash), the files it wrote and their stamps, and what
// emission reads of the module's output. A module whose inputs are the same
// and whose files are all still as written is not rendered, read or written
// again, and a module the walk took unread does not need its output loaded.
//
// The record file is read in place: what decoding gives points into the
// bytes it was given, so a build that keeps most modules copies nothing of
// their records, and writes a kept record back as the bytes it read.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// An EmittedFile as the record file holds it.
struct EmittedFileView {
  std::string_view rel;
  EmittedRole role = EmittedRole::code;
  FileStamp stamp;
  std::string_view digest;
  bool operator==(const EmittedFileView&) const = default;
};

// What emission reads of a module's output besides its bytes, for the output
// made under `output_key` (cache stage, content hash, kind and path): the
// same key gives the same output, so its summary stands for it.
struct OutputSummary {
  std::string_view output_key;  // empty: nothing to stand for the output
  std::string_view base;        // hash of the module's own output
  bool is_css = false;
  bool commonjs = false;
  std::span<const std::string_view> specifiers;  // what the output names, in order
  std::span<const std::string_view> dynamic_imports;
};

// One module's record as read from a record file.
struct ModuleEmitView {
  std::string_view source;       // the module's source path (the key)
  std::string_view inputs;       // hash of everything the module's files are made from
  std::string_view output_path;  // the code file
  std::uint64_t code_size = 0;
  std::span<const EmittedFileView> files;  // the code file first
  OutputSummary summary;
  std::string_view head;   // the encoded record up to its summary
  std::string_view bytes;  // the whole encoded record
};

// A decoded record file; it points into the bytes it was decoded from, which
// must outlive it.
class EmitRecordsView {
 public:
  // Nothing for bytes that are not a whole record file of this version.
  static std::optional<EmitRecordsView> decode(std::string_view bytes);
  EmitRecordsView() = default;
  // Moves keep what the spans point into; a copy would not.
  EmitRecordsView(EmitRecordsView&&) noexcept = default;
  EmitRecordsView& operator=(EmitRecordsView&&) noexcept = default;
  EmitRecordsView(const EmitRecordsView&) = delete;
  EmitRecordsView& operator=(const EmitRecordsView&) = delete;
  std::string_view settings() const { return settings_; }
  // By source path; modules are kept in ascending order of it.
  const ModuleEmitView* find(std::string_view source) const;
  const std::vector<ModuleEmitView>& modules() const { return modules_; }
  const EmittedFileView* page(std::string_view rel) const;
  const std::vector<EmittedFileView>& pages() const { return pages_; }

 private:
  std::string_view settings_;
  std::vector<ModuleEmitView> modules_;
  std::vector<EmittedFileView> pages_;
  // What the spans of modules_ point into.
  std::vector<EmittedFileView> files_;
  std::vector<std::string_view> texts_;
};

// The encoded record of one module up to its summary, and its summary: a
// module's record is the two joined.
std::string encode_module_head(std::string_view source, std::string_view inputs, std::string_view output_path,
                               std::uint64_t code_size, std::span<const EmittedFile> files);
std::string encode_summary(const OutputSummary& summary);

// The record file: the settings hash, the module records (each encoded as
// above, in ascending order of source path, each source once) and the pages.
std::string encode_emit_records(std::string_view settings, std::span<const std::string_view> module_records,
                                std::span<const EmittedFileView> pages);

}  // namespace vornel::engine
