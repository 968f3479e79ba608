#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include <sys/stat.h>

#include "engine/dep_bundler.hpp"
#include "engine/seams.hpp"
#include "common/temp_dir.hpp"
#include "platform/fs.hpp"

namespace stdfs = std::filesystem;
using namespace vornel;
using namespace vornel::engine;

namespace {

struct Project : vornel::testing::TempDir {
  Project() : TempDir("vornel-deps") {}
  const stdfs::path& root = path();
  void file(const std::string& rel, const std::string& text) { write(rel, text); }
};

TEST(DepBundler, ScanBareImports) {
  std::set<std::string> s;
  scan_bare_imports("import a from \"react\";\nimport './x';\nimport b from '../y';\nexport * from \"lodash/fp\";\n"
                    "import(`./t${x}`).then(() => import('zod'));\nimport 'https://cdn/x.js';\nimport \".\";\n",
                    s);
  EXPECT_EQ(s, (std::set<std::string>{"react", "lodash/fp", "zod", "."}));

  // Only real import syntax counts: what comments, strings, templates and
  // regular expressions say of imports is text.
  std::set<std::string> none;
  scan_bare_imports("// the index keeps \"export * from '...'\" lines\n"
                    "/* import a from \"in-block-comment\"; */\n"
                    "const s = \"import b from 'in-string'\";\n"
                    "const t = `export * from \"in-template\"; ${import.meta.url}`;\n"
                    "const r = /import c from 'in-regex'/;\n"
                    "obj.import('member-call');\n"
                    "export const from = 'not-a-clause';\n",
                    none);
  EXPECT_EQ(none, std::set<std::string>{});
  std::set<std::string> ts;
  scan_bare_imports("import type { A } from 'types-pkg';\nexport { b } from \"re-export\";\n"
                    "const el = <div title=\"import x from 'jsx-attr'\">it's</div>;\nimport 'after-jsx';\n",
                    ts);
  EXPECT_EQ(ts, (std::set<std::string>{"types-pkg", "re-export", "after-jsx"}));
}

TEST(DepBundler, SourceWalkFollowsLinksOnceAndSkipsHiddenFolders) {
  Project p;
  p.file("src/a/b/deep.ts", "import d from 'deep-pkg';\n");
  p.file("src/.hidden/x.js", "import h from 'hidden-pkg';\n");
  p.file("src/node_modules/y.js", "import n from 'nested-pkg';\n");
  p.file("src/page.vue", "import v from 'vue-only';\n");
  p.file("src/Upper.JS", "import u from 'upper-ext';\n");
  p.file("lib/z.js", "import z from 'linked-pkg';\n");
  p.file("other.js", "import f from 'file-link';\n");
  stdfs::create_directory_symlink(p.root / "lib", p.root / "src" / "linked");
  stdfs::create_directory_symlink(p.root / "src", p.root / "src" / "a" / "loop");  // back into the walk
  stdfs::create_symlink(p.root / "other.js", p.root / "src" / "file-link.js");
  stdfs::create_symlink(p.root / "gone.js", p.root / "src" / "dangling.js");
  const std::set<std::string> expected{"deep-pkg", "linked-pkg", "file-link"};

  std::set<std::string> found;
  ASSERT_TRUE(collect_source_files(p.root / "src", found));
  EXPECT_EQ(found, expected);

  // The pre-bundling scan walks the same way, first and again from its stamp;
  // a file in a new folder is found, a removed one is forgotten.
  for (const char* n : {"deep-pkg", "linked-pkg", "file-link", "hidden-pkg", "nested-pkg", "vue-only", "upper-ext",
                        "new-folder-pkg"})
    p.file(std::string("node_modules/") + n + "/index.js", "export default 1;\n");
  auto names = [&] {
    std::map<std::string, PrebundledDependency> done;
    EXPECT_TRUE(prebundle_dependencies(done, p.root, {}));
    std::set<std::string> made;
    for (const auto& [name, dep] : done) made.insert(name);
    return made;
  };
  EXPECT_EQ(names(), expected);
  // Sources an hour old are taken from the stamp unread.
  for (auto it = stdfs::recursive_directory_iterator(p.root / "src"); it != stdfs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file() && !it->is_symlink())
      stdfs::last_write_time(it->path(), stdfs::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_EQ(names(), expected);
  EXPECT_EQ(names(), expected);
  // A dependency made again with every source as it was: the stamp written
  // anew still holds the sources, so the next run reads none of them.
  const auto stamp = p.root / "node_modules" / ".vornel-deps" / ".vornel-deps.stamp";
  p.file("node_modules/deep-pkg/index.js", "export default 2;\n");
  EXPECT_EQ(names(), expected);
  auto stamp_text = fs::read_file(stamp);
  ASSERT_TRUE(stamp_text);
  EXPECT_NE(stamp_text->find("deep.ts"), std::string::npos);
  EXPECT_EQ(names(), expected);
  p.file("src/new/folder/n.ts", "import n from 'new-folder-pkg';\n");
  stdfs::remove(p.root / "src" / "a" / "b" / "deep.ts");
  EXPECT_EQ(names(), (std::set<std::string>{"linked-pkg", "file-link", "new-folder-pkg"}));
}

TEST(DepBundler, OnlyScriptEntryPointsOfPackages) {
  // Stylesheets, images and data files imported from packages, and files
  // asked for in a form (a load query), are not modules to pre-bundle;
  // scripts (also with an extension) and package names with a dot are.
  std::set<std::string> s;
  scan_bare_imports("import 'bootstrap/dist/css/bootstrap.min.css';\nimport logo from \"@acme/icons/logo.svg\";\n"
                    "import data from 'pkg/data.json';\nimport f from 'font-pkg/a.woff2';\n"
                    "import d from 'lodash.debounce';\nimport x from '@scope/pkg/deep.js';\nimport c from 'chart.js';\n"
                    "import m from 'pkg/dist/index.mjs';\nimport w from 'pkg/lib/min';\n"
                    "import W from 'pkg/editor.worker.js?worker';\nimport t from 'pkg/notes.md?raw';\n",
                    s);
  EXPECT_EQ(s, (std::set<std::string>{"lodash.debounce", "@scope/pkg/deep.js", "chart.js", "pkg/dist/index.mjs",
                                      "pkg/lib/min"}));
}

TEST(DepBundler, PackageSpecifiers) {
  for (const char* ok : {"react", "react-dom/client", "@scope/pkg", "@scope/pkg/deep.js", "a.b_c~d"})
    EXPECT_TRUE(is_package_specifier(ok)) << ok;
  for (const char* bad : {".", "..", "a/../../etc", "@scope", "@/x", "a//b", "a/", "a b", "../x", "a/./b", "%2e%2e"})
    EXPECT_FALSE(is_package_specifier(bad)) << bad;
  EXPECT_EQ(prebundle_file_name("react-dom/client"), "react-dom_client.js");
  EXPECT_EQ(prebundle_file_name("@babel/runtime"), "babel_runtime.js");
}

TEST(DepBundler, WritesWrappedAndCopiedModules) {
  Project p;
  p.file("src/main.ts",
         "import React from \"react\";\nimport { c } from \"react-dom/client\";\nimport e from \"esm-pkg\";\n"
         "import m from \"missing-pkg\";\nimport h from \"evil/../../../outside\";\n");
  p.file("src/other.tsx", "import React from 'react';\n");
  p.file("node_modules/react/package.json", "{\"main\": \"index.js\"}");
  p.file("node_modules/react/index.js", "module.exports = require('./cjs/react.js');\n");
  p.file("node_modules/react/cjs/react.js", "exports.useState = function () {};\n");
  p.file("node_modules/react-dom/package.json", "{\"main\": \"index.js\"}");
  p.file("node_modules/react-dom/index.js", "module.exports = {};\n");
  p.file("node_modules/react-dom/client.js", "exports.c = 1;\n");
  p.file("node_modules/esm-pkg/package.json", "{\"module\": \"gone.mjs\", \"main\": \"main.js\"}");
  p.file("node_modules/esm-pkg/index.js", "export default 1;\n");
  std::map<std::string, PrebundledDependency> done;
  auto list = prebundle_dependencies(done, p.root, {"src/main.ts"});
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(done.size(), 3u) << "react, react-dom/client and esm-pkg; the others fail with a warning";
  auto deps = p.root / "node_modules" / ".vornel-deps";
  auto react = fs::read_file(deps / "react.js");
  ASSERT_TRUE(react);
  EXPECT_TRUE(done.at("react").is_cjs);
  EXPECT_NE(react->find("import * as __vornel_dep_0 from \"../react/cjs/react.js\";"), std::string::npos);
  EXPECT_TRUE(stdfs::exists(deps / "react-dom_client.js"));
  EXPECT_EQ(*fs::read_file(deps / "esm-pkg.js"), "export default 1;\n") << "a missing module file falls back to index.js";
  EXPECT_FALSE(done.at("esm-pkg").is_cjs);
  for (const auto& e : stdfs::recursive_directory_iterator(p.root))
    EXPECT_TRUE(fs::is_within(e.path(), p.root)) << e.path();
  EXPECT_FALSE(stdfs::exists(p.root.parent_path() / "outside.js"));
}

// The inode of a file: a file written again (through a temporary file and a
// rename) gets a new one.
ino_t inode_of(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(DepBundler, UnchangedDependenciesAreNotMadeAgain) {
  Project p;
  p.file("src/main.ts", "import React from 'react';\nimport e from 'esm-pkg';\n");
  p.file("package-lock.json", "{\"lockfileVersion\": 3}");
  p.file("node_modules/react/package.json", "{\"main\": \"index.js\"}");
  p.file("node_modules/react/index.js", "module.exports = require('./cjs/react.js');\n");
  p.file("node_modules/react/cjs/react.js", "exports.useState = function () {};\n");
  p.file("node_modules/esm-pkg/index.js", "export default 1;\n");
  auto deps = p.root / "node_modules" / ".vornel-deps";
  auto run = [&] {
    std::map<std::string, PrebundledDependency> done;
    auto list = prebundle_dependencies(done, p.root, {"src/main.ts"});
    EXPECT_TRUE(list) << list.error().message();
    return done;
  };
  auto first = run();
  ASSERT_EQ(first.size(), 2u);
  const auto react = deps / "react.js", esm = deps / "esm-pkg.js";
  auto react_text = *fs::read_file(react);

  // Each change makes again what it touches, and what it gives is what a
  // first run gives; everything else stays as written.
  struct Change {
    const char* what;
    std::function<void()> apply;
    bool react_again, esm_again;
  } changes[] = {
      {"nothing", [] {}, false, false},
      {"a source without new imports", [&] { p.file("src/main.ts", "import React from 'react';\nimport e from 'esm-pkg';\n// more\n"); }, false, false},
      {"the package's entry file", [&] { p.file("node_modules/esm-pkg/index.js", "export default 22;\n"); }, false, true},
      {"a file the CommonJS entry requires", [&] { p.file("node_modules/react/cjs/react.js", "export const useState = 1;\n"); }, true, false},
      {"the output, removed", [&] { stdfs::remove(esm); }, false, true},
      {"the output, edited", [&] { ASSERT_TRUE(fs::write_file(react, "// edited\n" + react_text)); }, true, false},
      {"the lock file", [&] { p.file("package-lock.json", "{\"lockfileVersion\": 3, \"packages\": {}}"); }, true, true},
      {"a package's manifest", [&] { p.file("node_modules/react/package.json", "{\"main\": \"cjs/react.js\"}"); }, true, false},
  };
  for (const auto& c : changes) {
    auto react_before = inode_of(react), esm_before = inode_of(esm);
    c.apply();
    // A removed file is made again if it is there now (its inode may come back).
    bool react_gone = !stdfs::exists(react), esm_gone = !stdfs::exists(esm);
    auto again = run();
    EXPECT_EQ(again.size(), 2u) << c.what;
    EXPECT_EQ(react_gone || inode_of(react) != react_before, c.react_again) << c.what;
    EXPECT_EQ(esm_gone || inode_of(esm) != esm_before, c.esm_again) << c.what;
    auto react_now = *fs::read_file(react), esm_now = *fs::read_file(esm);
    auto sizes = std::make_pair(again.at("react").size, again.at("esm-pkg").size);
    stdfs::remove_all(deps);
    auto fresh = run();
    EXPECT_EQ(react_now, *fs::read_file(react)) << c.what;
    EXPECT_EQ(esm_now, *fs::read_file(esm)) << c.what;
    EXPECT_EQ(sizes, std::make_pair(fresh.at("react").size, fresh.at("esm-pkg").size)) << c.what;
    EXPECT_EQ(again.at("react").is_cjs, fresh.at("react").is_cjs) << c.what;
    react_text = react_now;
  }

  // A new bare import is found in a changed source and made; the others stay.
  auto react_before = inode_of(react);
  p.file("src/more.ts", "import x from 'esm-two';\n");
  p.file("node_modules/esm-two/index.js", "export default 3;\n");
  auto grown = run();
  EXPECT_EQ(grown.size(), 3u);
  EXPECT_EQ(*fs::read_file(deps / "esm-two.js"), "export default 3;\n");
  EXPECT_EQ(inode_of(react), react_before);
}

// The scan takes the stamps another step of the command took of the same
// files where it has them, and stats the others: a file changed since its
// given stamp was taken is as that stamp says, and one with no given stamp
// (not given, or given as no file) is looked at and read when it changed.
TEST(DepBundler, ScanTakesGivenStampsAndStatsTheRest) {
  Project p;
  for (const char* n : {"pkg-a", "pkg-b", "pkg-c", "pkg-d"})
    p.file(std::string("node_modules/") + n + "/index.js", "export default 1;\n");
  const auto a = (p.root / "src" / "a.ts").native(), b = (p.root / "src" / "b.ts").native();
  // An hour old, a source is kept in the scan's stamp.
  auto write_aged = [&](const std::string& file, const std::string& text) {
    ASSERT_TRUE(fs::write_file(file, text));
    stdfs::last_write_time(file, stdfs::file_time_type::clock::now() - std::chrono::hours(1));
  };
  enum class A { before_change, after_change, no_file, not_given };
  struct Case {
    const char* what;
    std::optional<A> a;  // nothing: nothing given at all
    std::size_t found;
  } cases[] = {
      {"a's stamp from before its change", A::before_change, 3},
      {"a's stamp after its change", A::after_change, 4},
      {"a given as no file", A::no_file, 4},
      {"a not given", A::not_given, 4},
      {"nothing given", std::nullopt, 4},
  };
  for (const auto& c : cases) {
    stdfs::remove_all(p.root / "src");
    stdfs::remove_all(p.root / "node_modules" / ".vornel-deps");
    stdfs::create_directories(p.root / "src");
    write_aged(a, "import a from 'pkg-a';\n");
    write_aged(b, "import b from 'pkg-b';\n");
    {
      std::map<std::string, PrebundledDependency> done;
      ASSERT_TRUE(prebundle_dependencies(done, p.root, {}));
      ASSERT_EQ(done.size(), 2u);
    }
    const auto a_then = module_file_stamp(a), b_then = module_file_stamp(b);
    write_aged(a, "import a from 'pkg-a';\nimport c from 'pkg-c';\n");
    p.file("src/new.ts", "import d from 'pkg-d';\n");
    ASSERT_TRUE(a_then && b_then && module_file_stamp(a) != a_then) << c.what;

    auto taken = std::make_shared<TakenStamps>();
    if (!c.a) {
      taken->close();
    } else {
      TakenStamps::Taken given{{b}, {b_then}};
      if (*c.a != A::not_given) {
        given.paths.push_back(a);
        given.stamps.push_back(*c.a == A::before_change  ? a_then
                               : *c.a == A::after_change ? module_file_stamp(a)
                                                         : std::nullopt);
      }
      taken->give(std::move(given));
    }
    auto scan = scan_dependencies(p.root, {}, taken);
    ASSERT_TRUE(scan) << c.what;
    EXPECT_EQ(scan->size(), c.found) << c.what;
    std::map<std::string, PrebundledDependency> done;
    ASSERT_TRUE(prebundle_dependencies(done, std::move(*scan))) << c.what;
    EXPECT_EQ(done.size(), c.found) << c.what;
    EXPECT_TRUE(done.contains("pkg-d")) << c.what;
  }
}

// An edit that brings no new bare import leaves the scan's stamp as it is
// (the file is read again next time) while few files are such; an edit that
// imports something new, or many edits, write it again.
TEST(DepBundler, EditsWithoutNewImportsLeaveTheStampAsItIs) {
  Project p;
  std::string main = "import React from 'react';\n";
  for (int i = 0; i < 24; ++i) {
    p.file("src/m" + std::to_string(i) + ".ts", "import React from 'react';\nexport const m = " + std::to_string(i) + ";\n");
    main += "import './m" + std::to_string(i) + "';\n";
  }
  p.file("src/main.ts", main);
  p.file("node_modules/react/index.js", "export default 1;\n");
  p.file("node_modules/esm-two/index.js", "export default 2;\n");
  auto age = [&](const stdfs::path& file) {
    stdfs::last_write_time(file, stdfs::file_time_type::clock::now() - std::chrono::hours(1));
  };
  auto age_sources = [&] {
    for (const auto& e : stdfs::directory_iterator(p.root / "src")) age(e.path());
  };
  auto names = [&] {
    std::map<std::string, PrebundledDependency> done;
    EXPECT_TRUE(prebundle_dependencies(done, p.root, {"src/main.ts"}));
    std::set<std::string> made;
    for (const auto& [name, dep] : done) made.insert(name);
    return made;
  };
  const auto stamp = p.root / "node_modules" / ".vornel-deps" / ".vornel-deps.stamp";
  age_sources();
  EXPECT_EQ(names(), (std::set<std::string>{"react"}));
  const auto written = inode_of(stamp);
  for (bool aged : {false, true}) {
    p.file("src/m3.ts", std::string("import React from 'react';\nexport const m = 3; // edited\n") + (aged ? "//\n" : ""));
    if (aged) age(p.root / "src/m3.ts");
    EXPECT_EQ(names(), (std::set<std::string>{"react"})) << aged;
    EXPECT_EQ(inode_of(stamp), written) << aged;
  }
  EXPECT_EQ(names(), (std::set<std::string>{"react"}));
  EXPECT_EQ(inode_of(stamp), written);
  // A new import is found, though the stamp said the file had none.
  p.file("src/m3.ts", "import React from 'react';\nimport two from 'esm-two';\n");
  EXPECT_EQ(names(), (std::set<std::string>{"react", "esm-two"}));
  EXPECT_NE(inode_of(stamp), written);
  // Many files read again with their imports as recorded: the stamp takes their stamps.
  age(p.root / "src/m3.ts");
  EXPECT_EQ(names(), (std::set<std::string>{"react", "esm-two"}));
  const auto again = inode_of(stamp);
  for (int i = 4; i < 24; ++i) {
    const auto file = p.root / ("src/m" + std::to_string(i) + ".ts");
    p.file(file.lexically_relative(p.root).string(), "import React from 'react';\n// edited\n");
    age(file);
  }
  EXPECT_EQ(names(), (std::set<std::string>{"react", "esm-two"}));
  EXPECT_NE(inode_of(stamp), again);
}

TEST(DepBundler, NothingToDo) {
  Project p;
  std::map<std::string, PrebundledDependency> done;
  auto list = prebundle_dependencies(done, p.root, {"src/missing.ts"});
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

}  // namespace
