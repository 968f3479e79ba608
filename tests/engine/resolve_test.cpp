/*
 * Checks how an import specifier turns into a file, or into an error, by running real lookups over
 * small project trees written to a temporary directory. A test typically lays out files, adjusts
 * the settings, creates an engine from them and compares the outcome with a path relative to the
 * temporary directory. Most go through the fixture's resolve() helper; those that need ids, module
 * records or plain error messages call resolve_module, register_module or locate_import
 * themselves. GoogleTest constructs a new fixture object for each test, so files and settings
 * changed in one do not reach the next. Settings have to be in place before the engine that should
 * obey them is created.
 */
#include <gtest/gtest.h>

#include "engine_support.hpp"

namespace vornel::engine {
namespace {

using testing::PassThrough;
using testing::TempDir;
namespace stdfs = std::filesystem;

// Base project that the TEST_F cases share: sources under src and lib, plus a node_modules
// directory with one package per manifest shape. Tests add files of their own on top, so a new
// file here can change which candidate wins elsewhere.
class Resolve : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three files share the stem App, so a lookup without an extension shows which extension is
    // tried first. Each file's text differs as well, which lets a test tell from the loaded code
    // which one was read.
    dir.write("src/App.tsx", "tsx");
    dir.write("src/App.ts", "ts");
    dir.write("src/App.vue", "vue");
    dir.write("src/components/index.ts", "index");
    dir.write("src/styles.module.css", ".a{}");
    dir.write("src/main.ts", "main");
    // Exists only at the root, not in src, so a relative import from src/main.ts can find it only
    // through the fallback to the root.
    dir.write("rootonly.ts", "rootonly");
    dir.write("lib/util.ts", "util");
    // Packages.
    dir.write("node_modules/react/package.json", R"({"module": "index.mjs", "main": "index.js"})");
    dir.write("node_modules/react/index.mjs", "esm");
    // Neither field leads to a file: "module" is not a string, and lib/main.js is never written.
    // The package therefore has to end in an error.
    dir.write("node_modules/nomod/package.json", R"({"module": false, "main": "lib/main.js"})");
    // The exports map has no "." entry and covers three subpaths. In "./off" the browser condition
    // is false while "default" names x.js, which is not written; off.ts further down is what a
    // plain file probe can find instead.
    dir.write("node_modules/lodash/package.json",
              R"({"exports": {"./fp": {"browser": "./fp-browser.js", "default": "./fp.js"},
                              "./str": "./dist/str.js", "./off": {"browser": false, "default": "./x.js"}}})");
    dir.write("node_modules/lodash/fp-browser.js", "fpb");
    dir.write("node_modules/lodash/fp.js", "fp");
    dir.write("node_modules/lodash/dist/str.js", "str");
    dir.write("node_modules/lodash/off.ts", "off-ts");
    // The exports map lists only "./a/b", so importing the bare package name depends on "main".
    dir.write("node_modules/@scope/pkg/package.json", R"({"main": "./main.js", "exports": {"./a/b": "./ab.js"}})");
    dir.write("node_modules/@scope/pkg/ab.js", "ab");
    dir.write("node_modules/@scope/pkg/main.js", "main");
    // Targets that try to leave the package or are not written in the "./" form. From
    // node_modules/evil, "../../secret.js" is secret.js in the project root.
    dir.write("node_modules/evil/package.json",
              R"({"main": "../../secret.js", "exports": {"./x": "./../../../secret.js", "./y": "/etc/hostname",
                  "./z": "./node_modules/other/index.js", "./w": "dist/w.js"}})");
    dir.write("node_modules/evil/dist/w.js", "w");
    dir.write("node_modules/broken/package.json", "{not json");
    // Must really exist: without it, a lookup that climbed out of a package would fail for lack of
    // a file, and the confinement tests would pass for the wrong reason.
    dir.write("secret.js", "secret");
    settings = testing::settings_for(dir, {});
  }

  // Builds a new engine from the settings as they stand at the call, so tests that alter settings
  // call it afterwards. PassThrough is handed in as the engine's part.
  BuildEngine make() { return engine_new(settings, EngineParts{PassThrough{}.fn(), nullptr}); }

  // The path a specifier resolves to, or the error text.
  std::string resolve(BuildEngine& e, std::string_view specifier, std::optional<stdfs::path> importer = std::nullopt) {
    // Success yields a module id, not a path; the path comes from registered_paths. Because at()
    // throws for an unknown id, an id returned without a registered path fails the test.
    auto r = resolve_module(e, specifier, importer);
    if (!r) return "error: " + r.error().chain();
    // Both steps work on the text of the path and never touch the disk, so a suffix such as "?raw"
    // stays in the result. Normalizing also means this helper cannot show whether the engine
    // stored a tidy path; PathsThatNameOneFileShareOneId compares the stored path directly for
    // that.
    auto rel = e.registered_paths.at(*r).lexically_normal().lexically_relative(dir.path());
    return rel.string();
  }

  // A specifier and what resolve() gives for it.
  struct Case {
    const char* specifier;
    const char* want;
  };

  TempDir dir;
  std::shared_ptr<VornelConfig> settings;
};

// The importer sits in src, so "./components" is looked for there first. No file has that name
// plus an extension, which leaves the directory's index.ts. "./rootonly.ts" is missing from src
// and is found from the root instead.
TEST_F(Resolve, RelativeProbesExtensionsThenIndexThenRoot) {
  auto e = make();
  auto from = dir.path() / "src/main.ts";
  EXPECT_EQ(resolve(e, "./App", from), "src/App.tsx");
  EXPECT_EQ(resolve(e, "./App.vue", from), "src/App.vue");
  EXPECT_EQ(resolve(e, "./components", from), "src/components/index.ts");
  EXPECT_EQ(resolve(e, "./styles.module", from), "src/styles.module.css");  // extensions are added, never swapped
  EXPECT_EQ(resolve(e, "./rootonly.ts", from), "rootonly.ts");
  EXPECT_EQ(resolve(e, "./src/App.tsx"), "src/App.tsx");  // entry: relative to the root
  EXPECT_EQ(resolve(e, "src/main.ts"), "src/main.ts");    // bare entry falls through to the root
  // "..": the root, a directory without an index file: never read as a file.
  EXPECT_EQ(resolve(e, "..", from), "error: Cannot resolve module: ..");
}

// A leading slash means the project root, not the root of the file system. "/etc/hostname" is thus
// looked for as etc/hostname inside the project and fails even on a machine that has that file.
TEST_F(Resolve, SpecifierWithSlashIsRootRelative) {
  auto e = make();
  auto from = dir.path() / "src/main.ts";
  EXPECT_EQ(resolve(e, "/lib/util.ts", from), "lib/util.ts");
  EXPECT_EQ(resolve(e, "/etc/hostname", from), "error: Cannot resolve module: /etc/hostname");
}

// Configured path aliases apply before the probes, in order, on a whole
// path segment; targets written relative or absolute name the root's files.
TEST_F(Resolve, PathAliasesFromTheConfiguration) {
  // Covers the target forms: relative to the root, absolute with a trailing slash, root-relative
  // with a leading slash, and a package name. "~lib/util" becomes the absolute lib directory plus
  // "util", and the extension probe then completes it to lib/util.ts.
  settings->resolve_alias = {{"@", "./src"},
                             {"~lib/", (dir.path() / "lib").string() + "/"},
                             {"ui", "/src/components"},
                             {"react-alias", "react"}};
  auto e = make();
  auto from = dir.path() / "src/main.ts";
  const Case cases[] = {
      {"@/App", "src/App.tsx"},
      {"@/App.vue?raw", "src/App.vue?raw"},
      {"~lib/util", "lib/util.ts"},
      {"ui", "src/components/index.ts"},
      {"react-alias", "node_modules/react/index.mjs"},
      {"@scope/pkg", "node_modules/@scope/pkg/main.js"},  // "@" is not a segment of "@scope"
      {"uikit", "error: Cannot resolve module: uikit"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(e, c.specifier, from), c.want) << c.specifier;
  // This target lies above the root. Only the presence of an error is checked, not its wording.
  settings->resolve_alias = {{"@", "../outside"}};
  auto e2 = make();
  EXPECT_NE(resolve(e2, "@/x", from).find("error:"), std::string::npos);
}

// The path mappings of tsconfig.json: the longest matching prefix wins, the
// targets are tried in order, and an unmatched or unfound name is a package.
TEST_F(Resolve, TypeScriptPathMappings) {
  dir.write("src/lib/format.ts", "format");
  dir.write("types/env.ts", "env");
  // One way of writing the same mappings, as a label and the files that express it. Both variants
  // run against the same list of cases, so they must give identical results.
  struct Config {
    const char* what;
    std::vector<std::pair<const char*, const char*>> files;
  } configs[] = {
      {"paths beside the file",
       {{"tsconfig.json", R"({
          // comments and trailing commas are allowed
          "compilerOptions": {"paths": {"@/*": ["./src/*"], "@/lib/*": ["./missing/*", "./src/lib/*"],
                                        "~env": ["./types/env.ts"], "react": ["./node_modules/react"],},},
        })"}}},
      {"baseUrl, in a referenced config",
       {{"tsconfig.json", R"({"files": [], "references": [{"path": "./tsconfig.app.json"}]})"},
        {"tsconfig.app.json", R"({"include": ["src"], "compilerOptions": {"baseUrl": ".",
          "paths": {"@/*": ["src/*"], "@/lib/*": ["missing/*", "src/lib/*"], "~env": ["types/env.ts"]}}})"}}},
  };
  for (const auto& c : configs) {
    // The configuration is on disk before the engine is created, and the loop's last step removes
    // it, so a variant never sees files left by the one before it.
    for (const auto& [name, text] : c.files) dir.write(name, text);
    auto e = make();
    auto from = dir.path() / "src/main.ts";
    // "react" is mapped to its directory only in the first variant and is an ordinary package
    // lookup in the second. Both must end at index.mjs, which only the manifest's "module" field
    // names; probing the directory as a plain folder would not use that field.
    const Case cases[] = {
        {"@/App", "src/App.tsx"},
        {"@/components", "src/components/index.ts"},
        {"@/lib/format", "src/lib/format.ts"},  // the longer prefix, its second target
        {"~env", "types/env.ts"},
        {"react", "node_modules/react/index.mjs"},  // installed packages keep their manifest
        {"@scope/pkg", "node_modules/@scope/pkg/main.js"},
        {"@/nothing", "error: Cannot resolve module: @/nothing"},
    };
    for (const auto& k : cases) EXPECT_EQ(resolve(e, k.specifier, from), k.want) << c.what << ": " << k.specifier;
    for (const auto& [name, text] : c.files) stdfs::remove(dir.path() / name);
  }
}

// Modules come from the project (or the workspace it belongs to); nothing
// an import names makes the build read a file elsewhere.
TEST(ResolveConfinement, SpecifiersStayInsideTheRootOrItsWorkspace) {
  // Uses its own tree instead of the fixture's because the project root must lie below the
  // temporary directory: ws/app is the project, ws/shared a sibling in the workspace, and
  // outside.ts is beyond both.
  TempDir dir;
  dir.write("ws/app/src/main.ts", "main");
  dir.write("ws/shared/util.ts", "util");
  dir.write("outside.ts", "secret");
  auto settings = testing::settings_for(dir, {});
  settings->root = dir.path() / "ws/app";
  const auto from = dir.path() / "ws/app/src/main.ts";
  struct Case {
    // A std::string rather than a C string because one specifier contains a zero character, which
    // would end a C string early. Its length is spelled out for the same reason: 9 characters for
    // "./main.ts", 1 for the zero and 19 for "../../../outside.ts" make 29.
    std::string specifier;
    // Whether ws/package.json declares app and shared as members. The same import of
    // ../../shared/util.ts is accepted with it and refused without it.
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
    // Each case starts without a workspace manifest, whatever the case before it wrote. On the
    // first pass there is nothing to remove, which is not an error, and the error_code overload
    // does not throw on other failures.
    std::error_code ec;
    stdfs::remove(dir.path() / "ws/package.json", ec);
    if (c.workspace) dir.write("ws/package.json", R"({"private": true, "workspaces": ["app", "shared"]})");
    // A separate engine per case, so that nothing learned about the workspace in one case carries
    // over to the next.
    auto e = engine_new(settings, EngineParts{PassThrough{}.fn(), nullptr});
    auto r = resolve_module(e, c.specifier, from);
    std::string got = r ? e.registered_paths.at(*r).lexically_relative(dir.path()).string() : "error: " + r.error().chain();
    // Compares only the start, since the error chain goes on after the refusal, for instance with
    // the importer checked below.
    EXPECT_TRUE(got.starts_with(c.expected)) << c.specifier << " (workspace " << c.workspace << "): " << got;
    // A refusal must also say which file asked for the import, so that the user can find the
    // offending line's file. Cases that merely fail to resolve are not held to this.
    if (!r && c.expected.starts_with("error: Refusing")) {
      EXPECT_NE(got.find("imported by " + from.string()), std::string::npos) << got;
    }
  }
}

// A configuration file without `extensions` reads as an empty list; relative
// imports next to the importer must still resolve.
TEST_F(Resolve, EmptyExtensionListProbesTheStandardOnes) {
  // Cleared before make(), so the engine sees the empty list. "./App" must still give App.tsx, the
  // same winner as with the usual settings.
  settings->extensions.clear();
  dir.write("src/plain.js", "plain");
  auto e = make();
  auto from = dir.path() / "src/main.ts";
  EXPECT_EQ(resolve(e, "./plain.js", from), "src/plain.js");
  EXPECT_EQ(resolve(e, "./App", from), "src/App.tsx");
  EXPECT_EQ(resolve(e, "./components", from), "src/components/index.ts");
  EXPECT_EQ(resolve(e, "./lib/util.ts", from), "lib/util.ts");  // not next to the importer: the root
}

// With "ts" configured without its dot, "./lib/util" still finds util.ts, while the directory
// probe joins "index" and "ts" as they stand and so finds a file named indexts.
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
  // Creates the directory src/x. On POSIX systems a path such as x/../App.ts can be opened only if
  // x exists, so the spelling used below names a real file either way.
  dir.write("src/x/.keep", "");
  auto a = resolve_module(e, "./App.ts", from);
  auto b = resolve_module(e, "./App.ts", from);
  auto c = resolve_module(e, "./x/../App.ts", from);
  // Reaches the same file from another directory: lib/../src/./App.ts reduces to src/App.ts.
  auto d = resolve_module(e, "../src/./App.ts", dir.path() / "lib/util.ts");
  auto r = resolve_module(e, "/src/x/../App.ts", from);
  ASSERT_TRUE(a && b && c && d && r);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, *c);
  EXPECT_EQ(*a, *d);
  EXPECT_EQ(*a, *r);
  // Compared without normalizing, so the engine itself must store the path free of "." and ".."
  // components.
  EXPECT_EQ(e.registered_paths.at(*a), dir.path() / "src/App.ts");
  EXPECT_EQ(e.modules.at(*a).code, "ts");
  EXPECT_EQ(e.modules.at(*a).kind, ModuleKind::ts);
  // Five resolutions leave a single module in the graph; a second entry would mean that one
  // spelling had received an id of its own.
  EXPECT_EQ(e.graph_store->module_count(), 1u);
}

// Registers a path directly, without resolving a specifier. The first call reports the read error,
// yet the path keeps its id, so the second call succeeds although the file is still missing. Code
// holding an id must therefore not assume that a module record exists for it.
TEST_F(Resolve, UnreadableAcceptedFileKeepsItsIdWithoutRecord) {
  auto e = make();
  auto missing = dir.path() / "node_modules/ghost/missing.js";
  auto r = register_module(e, missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to read file: " + missing.string());
  auto again = register_module(e, missing);
  ASSERT_TRUE(again);
  EXPECT_FALSE(e.modules.contains(*again));
}

TEST_F(Resolve, PackagesByModuleMainExportsAndScopes) {
  auto e = make();
  // Resolved without an importer, hence from the root. For a scoped name the first two segments
  // are the package, so "@scope/pkg/a/b" looks up "./a/b" in the exports of @scope/pkg.
  // "lodash/fp" takes the browser target, not "default", though both files exist.
  const Case cases[] = {
      {"react", "node_modules/react/index.mjs"},
      {"lodash/fp", "node_modules/lodash/fp-browser.js"},
      {"lodash/str", "node_modules/lodash/dist/str.js"},
      {"lodash/off", "node_modules/lodash/off.ts"},  // browser: false drops the entry; file probes follow
      {"@scope/pkg/a/b", "node_modules/@scope/pkg/ab.js"},
      {"@scope/pkg", "node_modules/@scope/pkg/main.js"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(e, c.specifier), c.want) << c.specifier;
  // "module": false is passed over; a "main" that is not there and no index file: nothing.
  EXPECT_EQ(resolve(e, "nomod"), "error: Cannot resolve module: nomod");
}

TEST_F(Resolve, HostilePackageTargetsStayInsideThePackage) {
  auto e = make();
  EXPECT_EQ(resolve(e, "evil"), "error: Cannot resolve module: evil");  // main climbs out: not taken
  // Either outcome is accepted for these: an error, or a file inside the package. What must not
  // happen is a path elsewhere, such as the secret.js in the root.
  for (const char* specifier : {"evil/x", "evil/y", "evil/z", "evil/w", "evil/../../secret.js", "evil/../evil/../../secret"}) {
    std::string got = resolve(e, specifier);
    EXPECT_TRUE(got.starts_with("error: Cannot resolve module: ") || got.starts_with("node_modules/evil/"))
        << specifier << " -> " << got;
  }
  // The exports map does not list this subpath, but the file is there and is found under its own
  // name.
  EXPECT_EQ(resolve(e, "evil/dist/w.js"), "node_modules/evil/dist/w.js");
  // Node_modules/react/../../secret.js would reduce to the existing secret.js in the root, so the
  // file's absence cannot be what stops it.
  EXPECT_EQ(resolve(e, "react/../../secret.js"), "error: Cannot resolve module: react/../../secret.js");
}

// Calls resolve_module directly to examine the error's own message. A manifest that cannot be
// parsed must not be reported as a module that was not found, which would hide the real cause.
TEST_F(Resolve, BrokenPackageJsonIsAnError) {
  auto e = make();
  auto r = resolve_module(e, "broken", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().find("Cannot resolve"), std::string::npos);
}

// The package.json shapes packages are published with.
TEST_F(Resolve, PackageEntryPointsAsPublished) {
  // Set before the engine is made; it selects "production" inside the nested browser conditions of
  // the cond package.
  settings->mode = Mode::Production;
  dir.write("node_modules/cond/package.json", R"({
    "exports": {
      ".": {"types": "./t.d.ts", "node": "./node.js", "browser": {"development": "./dev.js", "production": "./prod.js"},
            "default": "./node.js"},
      "./feature": [{"worker": "./w.js"}, "./feature.js"],
      "./addons/*": "./examples/jsm/*",
      "./icons/*.svg": {"import": "./svg/*.js"},
      "./package.json": "./package.json"
    },
    "imports": {"#internal": {"browser": "./lib/internal-browser.js", "default": "./lib/internal.js"},
                "#dep": "dep", "#util/*": "./lib/util/*.js"}})");
  // The losing candidates node.js, dev.js and lib/internal.js are written too, so a wrong choice
  // shows up as a wrong path rather than as an error.
  for (const char* f : {"node.js", "dev.js", "prod.js", "feature.js", "examples/jsm/controls/Orbit.js", "svg/home.js",
                        "lib/internal-browser.js", "lib/internal.js", "lib/util/a.js", "lib/main.js"})
    dir.write(std::string("node_modules/cond/") + f, "x");
  // All three fields are present and "browser" must win. The esm.js file exists as a plausible
  // wrong answer.
  dir.write("node_modules/dep/package.json", R"({"browser": "./browser.js", "module": "./esm.js", "main": "./cjs.js"})");
  dir.write("node_modules/dep/browser.js", "b");
  dir.write("node_modules/dep/esm.js", "e");
  dir.write("node_modules/mod/package.json", R"({"module": "./esm/index.js", "main": "./cjs/index.js"})");
  dir.write("node_modules/mod/esm/index.js", "e");
  // A subdirectory with its own package.json, and a directory with an index file.
  dir.write("node_modules/old/package.json", R"({"main": "lib"})");
  // The manifest's "main" names the directory lib, so its index file has to be found from there.
  dir.write("node_modules/old/lib/index.js", "i");
  // The file named by "module" is not written, so the lookup has to move on to "main" instead of
  // failing.
  dir.write("node_modules/old/vanilla/package.json", R"({"module": "../esm/vanilla.mjs", "main": "./v.js"})");
  dir.write("node_modules/old/vanilla/v.js", "v");
  // The browser field's object form replaces files of the package.
  dir.write("node_modules/ax/package.json",
            R"({"module": "./index.js", "browser": {"./lib/http.js": "./lib/null.js", "./lib/node/index.js": "./lib/browser/index.js"}})");
  for (const char* f : {"index.js", "lib/http.js", "lib/null.js", "lib/node/index.js", "lib/browser/index.js"})
    dir.write(std::string("node_modules/ax/") + f, "x");
  auto e = make();
  // Specifiers starting with "#" are looked up in the "imports" of the package that contains the
  // importer, so these cases need an importer inside cond.
  auto in_pkg = dir.path() / "node_modules/cond/lib/main.js";
  // This file is never written; only its directory matters for a relative import. From lib,
  // "../lib/node/index.js" is lib/node/index.js, which the browser field replaces.
  auto in_ax = dir.path() / "node_modules/ax/lib/adapters.js";
  struct Case {
    const char* specifier;
    stdfs::path importer;
    const char* want;
  } cases[] = {
      {"cond", {}, "node_modules/cond/prod.js"},  // nested conditions, by mode
      {"cond/feature", {}, "node_modules/cond/feature.js"},  // an array: the first target that applies
      {"cond/addons/controls/Orbit.js", {}, "node_modules/cond/examples/jsm/controls/Orbit.js"},
      {"cond/icons/home.svg", {}, "node_modules/cond/svg/home.js"},
      {"cond/package.json", {}, "node_modules/cond/package.json"},
      {"#internal", in_pkg, "node_modules/cond/lib/internal-browser.js"},
      {"#util/a", in_pkg, "node_modules/cond/lib/util/a.js"},
      {"#dep", in_pkg, "node_modules/dep/browser.js"},
      {"dep", {}, "node_modules/dep/browser.js"},
      {"mod", {}, "node_modules/mod/esm/index.js"},
      {"old", {}, "node_modules/old/lib/index.js"},
      {"old/vanilla", {}, "node_modules/old/vanilla/v.js"},
      {"ax", {}, "node_modules/ax/index.js"},
      {"./http.js", dir.path() / "node_modules/ax/lib/x.js", "node_modules/ax/lib/null.js"},
      {"../lib/node/index.js", in_ax, "node_modules/ax/lib/browser/index.js"},
      // The file is found without its query; a load query stays as the module's form.
      {"./App.tsx?raw", dir.path() / "src/main.ts", "src/App.tsx?raw"},
      {"./styles.module.css?inline", dir.path() / "src/main.ts", "src/styles.module.css?inline"},
      {"./App.tsx?v=3#top", dir.path() / "src/main.ts", "src/App.tsx"},
      {"./App.tsx?import&url", dir.path() / "src/main.ts", "src/App.tsx?url"},
  };
  for (const auto& c : cases) {
    // An empty path in the table stands for no importer at all. It has to become an empty
    // optional, since an optional holding an empty path would still count as having a value.
    std::optional<stdfs::path> importer;
    if (!c.importer.empty()) importer = c.importer;
    EXPECT_EQ(resolve(e, c.specifier, importer), c.want) << c.specifier;
  }
  EXPECT_TRUE(resolve(e, "#missing", in_pkg).starts_with("error: Cannot resolve module: #missing"));
}

// A stylesheet's @import of a package takes the package's stylesheet (its
// "style" field or export condition), a script's import of it the script;
// both asked from one directory, in either order.
TEST_F(Resolve, AStylesheetImportOfAPackageTakesItsStylesheet) {
  dir.write("node_modules/bs/package.json",
            R"({"style": "dist/css/bs.css", "module": "dist/js/bs.esm.js", "main": "dist/js/bs.js"})");
  // Both conditions sit in one entry with "style" first, so the script's result shows that "style"
  // is skipped for scripts and not merely outranked.
  dir.write("node_modules/st/package.json", R"({"exports": {".": {"style": "./st.css", "import": "./st.mjs"}}})");
  for (const char* f : {"bs/dist/css/bs.css", "bs/dist/js/bs.esm.js", "bs/dist/js/bs.js", "st/st.css", "st/st.mjs"})
    dir.write(std::string("node_modules/") + f, "x");
  const stdfs::path script = dir.path() / "src/main.ts", sheet = dir.path() / "src/app.css";
  struct Case {
    const char* specifier;
    stdfs::path importer;
    const char* want;
  } cases[] = {
      {"bs", script, "node_modules/bs/dist/js/bs.esm.js"},
      {"bs", sheet, "node_modules/bs/dist/css/bs.css"},
      {"st", sheet, "node_modules/st/st.css"},
      {"st", script, "node_modules/st/st.mjs"},
  };
  // One memo serves all four lookups. Script and stylesheet share a directory and a specifier, so
  // an answer remembered without regard to the kind of importer would come back wrong for the
  // second of each pair. The pairs run in opposite orders to catch this both ways.
  auto memo = make_resolve_memo();
  for (const auto& c : cases) {
    // Asks for the path alone, with no engine and no module registered.
    auto found = locate_import(*settings, c.specifier, c.importer, nullptr, memo.get());
    ASSERT_TRUE(found) << found.error().chain();
    EXPECT_EQ(found->lexically_relative(dir.path()).generic_string(), c.want)
        << c.specifier << " from " << c.importer.filename();
  }
}

// Leaves the mode as the fixture sets it, where "development" must apply. The exports object holds
// conditions directly, without a "." key, and so describes the package's main entry.
TEST_F(Resolve, DevelopmentConditionOutsideProduction) {
  dir.write("node_modules/cond/package.json",
            R"({"exports": {"development": "./dev.js", "production": "./prod.js", "default": "./prod.js"}})");
  dir.write("node_modules/cond/dev.js", "d");
  dir.write("node_modules/cond/prod.js", "p");
  auto e = make();
  EXPECT_EQ(resolve(e, "cond"), "node_modules/cond/dev.js");
}

// Workspaces: packages installed above the project root, nearest first.
TEST_F(Resolve, NodeModulesOfEveryAncestor) {
  dir.write("package.json", R"({"workspaces": ["app"]})");
  dir.write("app/src/main.ts", "m");
  // The package near exists at both levels, without a manifest, and differs only by location; the
  // copy closest to the importer must win. The hoisted package is installed only at the top, above
  // the project root.
  dir.write("app/node_modules/near/index.js", "near-app");
  dir.write("node_modules/near/index.js", "near-top");
  dir.write("node_modules/hoisted/package.json", R"({"main": "main.js"})");
  dir.write("node_modules/hoisted/main.js", "h");
  settings->root = dir.path() / "app";
  auto e = make();
  auto from = dir.path() / "app/src/main.ts";
  EXPECT_EQ(resolve(e, "near", from), "app/node_modules/near/index.js");
  EXPECT_EQ(resolve(e, "hoisted", from), "node_modules/hoisted/main.js");
  EXPECT_EQ(resolve(e, "hoisted"), "node_modules/hoisted/main.js");  // an entry: from the root
}

TEST_F(Resolve, NodeBuiltinsNameTheImporter) {
  // The browser field gives fs a replacement that applies to importers inside this package. The
  // lookups from src/main.ts lie outside it.
  dir.write("node_modules/uses-fs/package.json", R"({"main": "index.js", "browser": {"fs": "./fs-shim.js"}})");
  dir.write("node_modules/uses-fs/index.js", "i");
  dir.write("node_modules/uses-fs/fs-shim.js", "shim");
  auto e = make();
  auto from = dir.path() / "src/main.ts";
  std::string crypto = resolve(e, "node:crypto", from);
  EXPECT_TRUE(crypto.starts_with("error: Cannot resolve module: node:crypto")) << crypto;
  EXPECT_NE(crypto.find("built-in"), std::string::npos) << crypto;
  EXPECT_NE(crypto.find(from.string()), std::string::npos) << crypto;
  EXPECT_TRUE(resolve(e, "path", from).starts_with("error: ")) << resolve(e, "path", from);
  EXPECT_EQ(resolve(e, "fs", dir.path() / "node_modules/uses-fs/index.js"), "node_modules/uses-fs/fs-shim.js");
  // The manifest's key is "fs", so the "node:" prefix must be disregarded when matching it.
  EXPECT_EQ(resolve(e, "node:fs", dir.path() / "node_modules/uses-fs/index.js"), "node_modules/uses-fs/fs-shim.js");
}

}  // namespace
}  // namespace vornel::engine
