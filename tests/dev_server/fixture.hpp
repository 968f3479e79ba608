#pragma once
// A scratch project tree for dev-server tests, removed at the end.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "config/config.hpp"
#include "dev_server/dev_server.hpp"
#include "platform/fs.hpp"

namespace vornel::dev_server::test {

namespace stdfs = std::filesystem;

class Tree {
 public:
  Tree() {
    base_ = stdfs::temp_directory_path() / ("vornel-dev-" + fs::random_suffix());
    stdfs::create_directories(base_ / "app");
    root_ = stdfs::canonical(base_ / "app");
  }
  ~Tree() {
    std::error_code ec;
    stdfs::remove_all(base_, ec);
  }
  const stdfs::path& base() const { return base_; }
  const stdfs::path& root() const { return root_; }
  void write(const std::string& rel, const std::string& text, bool in_base = false) {
    auto p = (in_base ? base_ : root_) / rel;
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  VornelConfig config() const {
    VornelConfig c = config::default_config(root_);
    c.root = root_;
    return c;
  }

 private:
  stdfs::path base_;
  stdfs::path root_;
};

inline std::shared_ptr<DevState> state_for(const VornelConfig& config) {
  return make_dev_state(config, engine::BuildEngine{}, std::make_shared<HmrQueue>());
}

}  // namespace vornel::dev_server::test
