#include <gtest/gtest.h>

#include "engine_support.hpp"

namespace vornel::engine {
namespace {

using testing::PassThrough;
using testing::TempDir;
namespace stdfs = std::filesystem;

class Resolve : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("src/App.tsx", "tsx");
    dir.write("src/App.ts", "ts");
    dir.write("src/App.vue", "vue");
    dir.write("src/components/index.ts", "index");
    dir.write("src/styles.module.css", ".a{}");
    dir.write("src/main.ts", "main");
    dir.write("rootonly.ts", "rootonly");
    dir.write("lib/util.ts", "util");
    // Packages.
    dir.write("node_modules/react/package.json", R"({"module": "index.mjs", "main": "index.js"})");
    dir.write("node_modules/react/index.mjs", "esm");
    dir.write("node_modules/nomod/package.json", R"({"module": false, "main": "lib/main.js"})");
    dir.write("node_modules/lodash/package.json",
              R"({"exports": {"./fp": {"browser": "./fp-browser.js", "default": "./fp.js"},
                              "./str": "./dist/str.js", "./off": {"browser": false, "default": "./x.js"}}})");
    dir.write("node_modules/lodash/fp-browser.js", "fpb");
    dir.write("node_modules/lodash/fp.js", "fp");
    dir.write("node_modules/lodash/dist/str.js", "str");
    dir.write("node_modules/lodash/off.ts", "off-ts");
    dir.write("node_modules/@scope/pkg/package.json", R"({"main": "./main.js", "exports": {"./a/b": "./ab.js"}})");
    dir.write("node_modules/@scope/pkg/ab.js", "ab");
    dir.write("node_modules/@scope/pkg/main.js", "main");
    dir.write("node_modules/evil/package.json",
              R"({"main": "../../secret.js", "exports": {"./x": "./../../../secret.js", "./y": "/etc/hostname",
                  "./z": "./node_modules/other/index.js", "./w": "dist/w.js"}})");
    dir.write("node_modules/evil/dist/w.js", "w");
    dir.write("node_modules/broken/package.json", "{not json");
    dir.write("secret.js", "secret");
    settings = testing::settings_for(dir, {});
  }

  BuildEngine make() { return engine_new(settings, EngineParts{PassThrough{}.fn(), nullptr}); }

  // The path a specifier resolves to, or the error text.
  std::string resolve(BuildEngine& e, std::string_view specifier, std::optional<stdfs::path> importer = std::nullopt) {
    auto r = resolve_module(e, specifier, importer);
    if (!r) return "error: " + r.error().chain();
    auto rel = e.registered_paths.at(*r).lexically_normal().lexically_relative(dir.path());
    return rel.string();
  }

  TempDir dir;
  std::shared_ptr<VornelConfig> settings;
};

TEST_F(Resolve, RelativeProbesExtensionsThenIndexThenRoot) {
  auto e = make();
  auto from = dir.path() / "src/main.ts";
  EXPECT_EQ(resolve(e, "./App", from), "src/App.tsx");
  EXPECT_EQ(resolve(e, "./App.vue", from), "src/App.vue");
  EXPECT_EQ(resolve(e, "./components", from), "src/components/index.ts");
  EXPECT_EQ(resolve(e, "./styles.module", from), "error: Cannot resolve module: ./styles.module");
  EXPECT_EQ(resolve(e, "./rootonly.ts", from), "rootonly.ts");
  EXPECT_EQ(resolve(e, "./src/App.tsx"), "src/App.tsx");  // entry: relative to the root
  EXPECT_EQ(resolve(e, "src/main.ts"), "src/main.ts");    // bare entry falls through to the root
  // "..": not relative; tried under the root only, where it names the root's
  // parent, which is outside the project.
  EXPECT_TRUE(resolve(e, "..", from).starts_with("error: Refusing to read ")) << resolve(e, "..", from);
}

TEST_F(Resolve, SpecifierWithSlashIsRootRelative) {
  auto e = make();
  auto from = dir.path() / "src/main.ts";
  EXPECT_EQ(resolve(e, "/lib/util.ts", from), "lib/util.ts");
  EXPECT_EQ(resolve(e, "/etc/hostname", from), "error: Cannot resolve module: /etc/hostname");
}

// Modules come from the project (or the workspace it belongs to); nothing
// an import names makes the build read a file elsewhere.
TEST(ResolveConfinement, SpecifiersStayInsideTheRootOrItsWorkspace) {
  TempDir dir;
  dir.write("ws/app/src/main.ts", "main");
  dir.write("ws/shared/util.ts", "util");
  dir.write("outside.ts", "secret");
  auto settings = testing::settings_for(dir, {});
  settings->root = dir.path() / "ws/app";
  const auto from = dir.path() / "ws/app/src/main.ts";
  struct Case {
    std::string specifier;
    bool workspace;
    std::string expected;  // the path, or the start of the error
  } cases[] = {
      {"/src/main.ts", false, "ws/app/src/main.ts"},
      {"../../shared/util.ts", true, "ws/shared/util.ts"},
      {"../../shared/util.ts", false, "error: Refusing to read " + (dir.path() / "ws/shared/util.ts").string()},
      {"../../../outside.ts", true, "error: Refusing to read " + (dir.path() / "outside.ts").string()},
      {"/../../outside.ts", true, "error: Refusing to read " + (dir.path() / "outside.ts").string()},
      {"/../app/src/main.ts", true, "error: Refusing to read "},
      {std::string("./main.ts\0../../../outside.ts", 29), true, "error: Cannot resolve module: "},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    stdfs::remove(dir.path() / "ws/package.json", ec);
    if (c.workspace) dir.write("ws/package.json", R"({"private": true, "workspaces": ["app", "shared"]})");
    auto e = engine_new(settings, EngineParts{PassThrough{}.fn(), nullptr});
    auto r = resolve_module(e, c.specifier, from);
    std::string got = r ? e.registered_paths.at(*r).lexically_relative(dir.path()).string() : "error: " + r.error().chain();
    EXPECT_TRUE(got.starts_with(c.expected)) << c.specifier << " (workspace " << c.workspace << "): " << got;
    if (!r && c.expected.starts_with("error: Refusing")) {
      EXPECT_NE(got.find("imported by " + from.string()), std::string::npos) << got;
    }
  }
}

// A configuration file without `extensions` reads as an empty list; relative
// imports next to the importer must still resolve.
TEST_F(Resolve, EmptyExtensionListProbesTheStandardOnes) {
  settings->extensions.clear();
  dir.write("src/plain.js", "plain");
  auto e = make();
  auto from = dir.path() / "src/main.ts";
  EXPECT_EQ(resolve(e, "./plain.js", from), "src/plain.js");
  EXPECT_EQ(resolve(e, "./App", from), "src/App.tsx");
  EXPECT_EQ(resolve(e, "./components", from), "src/components/index.ts");
  EXPECT_EQ(resolve(e, "./lib/util.ts", from), "lib/util.ts");  // not next to the importer: the root
}

TEST_F(Resolve, ExtensionWithoutDotProbesIndexts) {
  settings->extensions = {"ts"};
  dir.write("src/dir/indexts", "odd");
  auto e = make();
  EXPECT_EQ(resolve(e, "./lib/util", std::nullopt), "lib/util.ts");
  EXPECT_EQ(resolve(e, "./dir", dir.path() / "src/main.ts"), "src/dir/indexts");
}

// One file reached through "." and ".." components from different importers
// is one module (three.js's "../math/Vector3.js" from every folder).
TEST_F(Resolve, PathsThatNameOneFileShareOneId) {
  auto e = make();
  auto from = dir.path() / "src/main.ts";
  dir.write("src/x/.keep", "");
  auto a = resolve_module(e, "./App.ts", from);
  auto b = resolve_module(e, "./App.ts", from);
  auto c = resolve_module(e, "./x/../App.ts", from);
  auto d = resolve_module(e, "../src/./App.ts", dir.path() / "lib/util.ts");
  auto r = resolve_module(e, "/src/x/../App.ts", from);
  ASSERT_TRUE(a && b && c && d && r);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, *c);
  EXPECT_EQ(*a, *d);
  EXPECT_EQ(*a, *r);
  EXPECT_EQ(e.registered_paths.at(*a), dir.path() / "src/App.ts");
  EXPECT_EQ(e.modules.at(*a).code, "ts");
  EXPECT_EQ(e.modules.at(*a).kind, ModuleKind::ts);
  EXPECT_EQ(e.graph_store->module_count(), 1u);
}

TEST_F(Resolve, UnreadableAcceptedFileKeepsItsIdWithoutRecord) {
  auto e = make();
  dir.write("node_modules/ghost/package.json", R"({"main": "missing.js"})");
  auto r = resolve_module(e, "ghost", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to read file: " + (dir.path() / "node_modules/ghost/missing.js").string());
  auto again = resolve_module(e, "ghost", std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_FALSE(e.modules.contains(*again));
}

TEST_F(Resolve, PackagesByModuleMainExportsAndScopes) {
  auto e = make();
  struct Case {
    const char* specifier;
    const char* want;
  } cases[] = {
      {"react", "node_modules/react/index.mjs"},
      {"lodash/fp", "node_modules/lodash/fp-browser.js"},
      {"lodash/str", "node_modules/lodash/dist/str.js"},
      {"lodash/off", "node_modules/lodash/off.ts"},  // browser: false drops the entry; file probes follow
      {"@scope/pkg/a/b", "node_modules/@scope/pkg/ab.js"},
      {"@scope/pkg", "node_modules/@scope/pkg/main.js"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(e, c.specifier), c.want) << c.specifier;
  // "module": false gives the default entry, which need not exist.
  auto r = resolve_module(e, "nomod", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to read file: " + (dir.path() / "node_modules/nomod/index.js").string());
}

TEST_F(Resolve, HostilePackageTargetsStayInsideThePackage) {
  auto e = make();
  auto r = resolve_module(e, "evil", std::nullopt);  // main climbs out: default entry instead
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to read file: " + (dir.path() / "node_modules/evil/index.js").string());
  for (const char* specifier : {"evil/x", "evil/y", "evil/z", "evil/w", "evil/../../secret.js", "evil/../evil/../../secret"}) {
    std::string got = resolve(e, specifier);
    EXPECT_TRUE(got.starts_with("error: Cannot resolve module: ") || got.starts_with("node_modules/evil/"))
        << specifier << " -> " << got;
  }
  EXPECT_EQ(resolve(e, "evil/dist/w.js"), "node_modules/evil/dist/w.js");
  EXPECT_EQ(resolve(e, "react/../../secret.js"), "error: Cannot resolve module: react/../../secret.js");
}

TEST_F(Resolve, BrokenPackageJsonIsAnError) {
  auto e = make();
  auto r = resolve_module(e, "broken", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().find("Cannot resolve"), std::string::npos);
}

}  // namespace
}  // namespace vornel::engine
