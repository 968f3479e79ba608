/*
 * Gives each test its own project folder on disk and builds server state from it. A test
 * constructs a Tree, writes files into it, and passes its config to state_for. Log text is the
 * exception: one process-wide buffer collects it across tests.
 */
#pragma once
// A scratch project tree for dev-server tests, removed at the end.
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "config/config.hpp"
#include "dev_server/dev_server.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"

namespace vornel::dev_server::test {

namespace stdfs = std::filesystem;

// Every log line of the process from info up, for the checks on what the
// server logs (one subscriber for the whole test binary).
struct LogCapture {
  std::mutex mu;
  std::string text;
  static LogCapture& get() {
    // Never freed, since the installed subscriber keeps the raw pointer and may log until exit.
    // Lines logged before the first call are not captured.
    static LogCapture* capture = [] {
      auto* c = new LogCapture;
      log::install(std::make_unique<log::Subscriber>(log::Filter::parse("info"), false, log::Subscriber::Clock{},
                                                     [c](std::string_view line) {
                                                       std::lock_guard lock(c->mu);
                                                       c->text += line;
                                                       return true;
                                                     }));
      return c;
    }();
    return *capture;
  }
  std::string lines() {
    std::lock_guard lock(mu);
    return text;
  }
};

class Tree {
 public:
  Tree() {
    base_ = stdfs::temp_directory_path() / ("vornel-dev-" + fs::random_suffix());
    stdfs::create_directories(base_ / "app");
    // canonical needs an existing path, so the folder is created first; it also resolves a
    // symlinked temp directory.
    root_ = stdfs::canonical(base_ / "app");
  }
  ~Tree() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    stdfs::remove_all(base_, ec);
  }
  const stdfs::path& base() const { return base_; }
  const stdfs::path& root() const { return root_; }
  void write(const std::string& rel, const std::string& text, bool in_base = false) {
    auto p = (in_base ? base_ : root_) / rel;
    stdfs::create_directories(p.parent_path());
    // Binary mode keeps line endings exactly as given on every platform.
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
