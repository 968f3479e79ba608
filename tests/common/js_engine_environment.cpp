// Starts the JavaScript engine once for a whole test program and shuts it
// down before the program returns (the engine must not outlive main).
#include <memory>

#include <gtest/gtest.h>

#include "js_engine/js_engine.hpp"

namespace {

class EngineEnvironment : public testing::Environment {
 public:
  void SetUp() override { process_ = std::make_unique<vornel::js_engine::EngineProcess>(); }
  void TearDown() override { process_.reset(); }

 private:
  std::unique_ptr<vornel::js_engine::EngineProcess> process_;
};

[[maybe_unused]] testing::Environment* const kEngineEnvironment =
    testing::AddGlobalTestEnvironment(new EngineEnvironment);

}  // namespace
