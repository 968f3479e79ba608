/*
 * Checks the small pure helpers that turn paths, content numbers and durations into kinds, keys
 * and text, each by feeding in literals and comparing results, with no files or shared state.
 */
#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "engine/module.hpp"

namespace vornel::engine {
namespace {

// Upper and lower case extensions give the same kind, and a dot in a directory name does not
// count: "dir.d/x" is unknown. A leading dot starts no extension, so ".env" is unknown too.
TEST(ModuleKindOfPath, UsesTheLastExtensionOnly) {
  struct Case {
    const char* path;
    ModuleKind kind;
  } cases[] = {
      {"src/app.worker.ts", ModuleKind::ts}, {"src/.env", ModuleKind::unknown}, {"Makefile", ModuleKind::unknown},
      {"logo.PNG", ModuleKind::asset},     {"logo.png", ModuleKind::asset},   {"a.cjs", ModuleKind::js},
      {"a.mjs", ModuleKind::js},             {"a.mts", ModuleKind::ts},    {"a.module.css", ModuleKind::css},
      {"dir.d/x", ModuleKind::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(module_kind_of_path(c.path), c.kind) << c.path;
}

TEST(PathExtension, FollowsTheFileNameRules) {
  EXPECT_EQ(path_extension("a/b.tsx"), "tsx");
  EXPECT_EQ(path_extension("a/.hidden"), std::nullopt);
  EXPECT_EQ(path_extension("a/.."), std::nullopt);
  EXPECT_EQ(path_extension("a/styles.module"), "module");
  EXPECT_EQ(path_extension("a/noext"), std::nullopt);
}

// Doubled slashes, "." and a trailing slash drop out of the key, but ".." stays: if x is a
// symbolic link, "/p/x/../a.ts" can be another file than "/p/a.ts".
TEST(ModulePathKey, ComparesComponentByComponent) {
  EXPECT_EQ(module_path_key("/p/src//a.ts"), module_path_key("/p/src/a.ts"));
  EXPECT_EQ(module_path_key("/p/./src/a.ts"), module_path_key("/p/src/a.ts"));
  EXPECT_EQ(module_path_key("/p/src/"), module_path_key("/p/src"));
  EXPECT_NE(module_path_key("/p/x/../a.ts"), module_path_key("/p/a.ts"));
  EXPECT_NE(module_path_key("/p/A.ts"), module_path_key("/p/a.ts"));
  EXPECT_NE(module_path_key("p/a.ts"), module_path_key("/p/a.ts"));
}

TEST(OutputKey, DependsOnContentAndPath) {
  EXPECT_EQ(output_key(7, "/p/a.js"), output_key(7, "/p/a.js"));
  EXPECT_NE(output_key(7, "/p/a.js"), output_key(7, "/p/b.css"));
  EXPECT_NE(output_key(7, "/p/a.js"), output_key(8, "/p/a.js"));
}

TEST(DurationMillis, TruncatesToWholeMilliseconds) {
  // This is 1999.6 ms, so rounding to nearest would give 2000.
  EXPECT_EQ(u128_text(duration_millis(std::chrono::nanoseconds(1'999'600'000))), "1999");
  EXPECT_EQ(u128_text(duration_millis(std::chrono::nanoseconds(999'999))), "0");
  EXPECT_EQ(u128_text(duration_millis(std::chrono::seconds(86400))), "86400000");
}

}  // namespace
}  // namespace vornel::engine
