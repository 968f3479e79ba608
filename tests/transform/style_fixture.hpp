/*
 * Gives a test a temporary project directory that can also hold links to directories elsewhere,
 * with its path as text.
 */
#pragma once
// A temporary project directory for the stylesheet tests.
#include <filesystem>
#include <string>

#include "common/temp_dir.hpp"

namespace vornel::transform::testing {

class ProjectDir : public vornel::testing::TempDir {
 public:
  explicit ProjectDir(const std::string& tag = "style") : TempDir("vornel-" + tag) {}

  // The parents of rel are made first, since a link cannot be created in a missing directory.
  void link(const std::string& rel, const std::filesystem::path& target) const {
    auto p = path() / rel;
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_directory_symlink(target, p);
  }
  std::string str() const { return path().string(); }
};

}  // namespace vornel::transform::testing
