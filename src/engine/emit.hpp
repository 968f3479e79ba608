#pragma once
// Emission: turns the engine's state after a production build into the output
// directory: one hashed file per module (imports rewritten to the files they
// name, CommonJS wrapped as ES modules), source maps, the files modules name
// (assets, image copies), stylesheets, manifest.json, index.html, and, when
// asked, the verification of the result.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "engine/engine.hpp"
#include "engine/emit_record.hpp"
#include "engine/output_files.hpp"
#include "platform/mapped_file.hpp"
#include "platform/error.hpp"

namespace vornel::engine {

// What emission knows of the directory it left.
struct EmitReport {
  // The bytes of every regular file in the output directory once emission
  // is done, counted the way reports::measure_output_size walks it (links
  // left out, data files at the top included). Nothing when emission did
  // not see the whole directory (one outside the root keeps what it held).
  std::optional<std::uint64_t> output_size;
};

// What emission reads before it starts: the output directory's listing and
// the records of the last emission into it. Both only read, so they may be
// made while the modules are built; emission checks that they are of its
// directory and settings before it takes them.
struct EmissionAhead {
  std::optional<OutputListing> listing;  // nothing: the listing failed (it is made again)
  std::filesystem::path records_file;
  fs::MappedFile mapped;
  std::optional<EmitRecordsView> records;  // points into `mapped`
  // Worked out from the two above while the modules are built, for a build
  // that may leave the directory as it is: the digest of the record file's
  // bytes, the record of what the last build was made from (nothing when it
  // could not be read), and whether the listing holds exactly the files the
  // records name, each as written.
  std::string records_digest;
  std::optional<std::string> unchanged;
  bool holds_recorded = false;
};
std::unique_ptr<EmissionAhead> read_ahead_of_emission(const VornelConfig& config, const std::filesystem::path& out_dir);

// What of this build's imported names may differ from those the build of
// the last emission into the directory `ahead` read checked (emission follows
// the check, so they passed), when the walk has the same digest, settings and
// page: the modules whose bytes changed since then, less those whose output
// exports and imports the same names as the previous graph recorded of their
// old bytes (empty: every name is as checked). Nothing when that cannot be
// told: the whole check is needed.
std::optional<std::vector<ModuleId>> names_changed_since_checked(const BuildEngine& engine, const OutputSettings& settings,
                                                                const EmissionAhead& ahead);

// `out_dir` is the one output directory of the build (the root joined with
// `out_dir`; an absolute `out_dir` stands alone). `ahead`, when given, is
// read_ahead_of_emission of it made since the build began: emission takes
// it instead of reading the directory and the records itself.
Status emit_output(BuildEngine& engine, const OutputSettings& settings, const std::filesystem::path& out_dir,
                   EmitReport* report = nullptr, std::unique_ptr<EmissionAhead> ahead = nullptr);

}  // namespace vornel::engine
