// A build whose modules import a name that the imported module does not
// export stops (the browser would refuse the page), naming the import, the
// importer's line and column and the module; cold and warm alike. Forms whose
// names cannot be known from the code, or that lose their imports in the
// transform, never stop a build.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "common/temp_dir.hpp"
#include "common/program.hpp"
#include "platform/process.hpp"

namespace vornel {
namespace {

namespace stdfs = std::filesystem;

// Builds small projects with the real program and reads its exit code and error text to see
// whether a missing export was noticed. Each test lays out a project from a map of file names to
// texts, may call age() to make the files look old, and then runs build() several times in the
// same directory. What one build records there is what the next one starts from, so the order of
// write, age and build decides which case is tested. An edit is made with write() between two
// builds, followed by age() where the new file must not stand out by its time.
struct Project : vornel::testing::TempDir {
  // Bound to the base's path, which is possible because the base is constructed before the
  // members. A copy of a Project would still refer to the first one's directory, so pass it by
  // reference.
  const stdfs::path& dir = path();
  explicit Project(const std::map<std::string, std::string>& files) : TempDir("vornel-names") {
    for (const auto& [name, text] : files) write(name, text);
  }
  // Every file an hour old: the next builds may take them unread, with what
  // the build before recorded of them.
  void age() const {
    // Taken once per call, so the files share one time stamp, while a later call gives a slightly
    // later one.
    const auto old = stdfs::file_time_type::clock::now() - std::chrono::hours(1);
    // Walks the output directory too, not just the sources. Files under .vornel-cache keep their
    // real times, since they are the build's own records and not its input.
    for (auto it = stdfs::recursive_directory_iterator(dir); it != stdfs::recursive_directory_iterator(); ++it)
      if (it->is_regular_file() && it->path().string().find(".vornel-cache") == std::string::npos)
        stdfs::last_write_time(it->path(), old);
  }
  // NO_COLOR keeps escape codes out of the report, which the tests search for plain text.
  process::RunOutput build() const {
    return run_vornel(dir, {"NO_COLOR=1", "VORNEL_LOG=warn"}, {"build"});
  }
};

// The same for each project: src/main.ts is the entry, and dist is where the tests look for a page
// that must not be there.
const std::string kConfig = R"({"entry": ["src/main.ts"], "out_dir": "dist"})";

// The files come without vornel.json, which the test adds. The parts in `expected` have to appear
// one after another in the error text, not merely somewhere in it.
struct MissingCase {
  std::string name;
  std::map<std::string, std::string> files;
  std::vector<std::string> expected;  // parts of the report, in order
};

// Each case must fail in three builds in a row with the same report, so a result remembered from
// an earlier build must carry the failure and its position along.
TEST(NamedImports, AMissingNameStopsTheBuildColdAndWarmNamingImportImporterAndModule) {
  // Columns count from 1 and point at the imported name: `import { ` takes nine characters, so
  // `greet` is at 10. For a quoted name the column is that of its first letter, not of the quote:
  // in the JSON case the quote is at 16 and the report says 17. Lines count comments as well,
  // which puts `createTable` at 3:3. A missing default is called "default" but marked under the
  // local name, three carets for `lib`.
  const MissingCase cases[] = {
      {"a typo'd local export",
       {{"src/main.ts", "import { greet } from './lib';\nconsole.log(greet());\n"},
        {"src/lib.ts", "export function greeting() { return 'hi'; }\n"}},
       {"src/main.ts:1:10: \"greet\" is not exported by \"src/lib.ts\"", "> 1 | import { greet } from './lib';",
        "^^^^^"}},
      {"a package's entry whose `export *` chain lacks the name",
       {{"src/main.ts", "// the table\nimport { createColumnHelper,\n  createTable } from '@tanstack/table-core';\n"
                        "console.log(createColumnHelper, createTable);\n"},
        {"node_modules/@tanstack/table-core/package.json",
         R"({"name": "@tanstack/table-core", "type": "module", "module": "build/index.mjs"})"},
        {"node_modules/@tanstack/table-core/build/index.mjs", "export * from './columns.mjs';\nexport const version = 9;\n"},
        {"node_modules/@tanstack/table-core/build/columns.mjs", "export function createColumnHelper() {}\n"}},
       {"src/main.ts:3:3: \"createTable\" is not exported by \"node_modules/@tanstack/table-core/build/index.mjs\" "
        "(imported as \"@tanstack/table-core\")",
        "> 3 |   createTable } from '@tanstack/table-core';"}},
      {"a default import of a module without a default",
       {{"src/main.ts", "import lib from './lib.js';\nconsole.log(lib);\n"},
        {"src/lib.js", "export const a = 1;\n"}},
       {"src/main.ts:1:8: \"default\" is not exported by \"src/lib.js\"", "^^^"}},
      {"a re-export of a name its module lacks",
       {{"src/main.ts", "export { a, b } from './lib.js';\n"}, {"src/lib.js", "export const a = 1;\n"}},
       {"src/main.ts:1:13: \"b\" is not exported by \"src/lib.js\""}},
      {"a TypeScript module importing a value its module exports only as a type",
       {{"src/main.ts", "import { Shape } from './types';\nconsole.log(Shape);\n"},
        {"src/types.ts", "export interface Shape { n: number }\nexport const other = 1;\n"}},
       {"src/main.ts:1:10: \"Shape\" is not exported by \"src/types.ts\""}},
      {"a JSON key that is no export name, and a key the file lacks",
       {{"src/main.ts", "import { name, 'weird-key' as wk, nope } from './data.json';\nconsole.log(name, wk, nope);\n"},
        {"src/data.json", R"({"name": "x", "weird-key": 1})"}},
       {"src/main.ts:1:17: \"weird-key\" is not exported by \"src/data.json\"",
        "src/main.ts:1:35: \"nope\" is not exported by \"src/data.json\""}},
      {"a CSS module class that is no export name, and a class the sheet lacks",
       {{"src/main.ts", "import s, { plain, 'btn-primary' as bp, nope } from './a.module.css';\nconsole.log(s, plain, bp, nope);\n"},
        {"src/a.module.css", ".btn-primary { color: red; }\n.plain { color: blue; }\n"}},
       {"src/main.ts:1:21: \"btn-primary\" is not exported by \"src/a.module.css\"",
        "src/main.ts:1:41: \"nope\" is not exported by \"src/a.module.css\""}},
      // Components export what their scripts export (and the default): the browser refuses the others.
      {"a Svelte component's module script that lacks the name",
       {{"src/main.ts", "import Router, { location } from './Router.svelte';\nconsole.log(Router, location);\n"},
        {"src/Router.svelte", "<script module>\nexport const router = { location: '/' };\n</script>\n<p>r</p>\n"},
        {"node_modules/svelte/package.json", R"({"name": "svelte", "main": "index.js"})"},
        {"node_modules/svelte/index.js", "module.exports = {};\n"}},
       {"src/main.ts:1:18: \"location\" is not exported by \"src/Router.svelte\""}},
      {"a Vue component without the named export",
       {{"src/main.ts", "import Comp, { helper } from './Comp.vue';\nconsole.log(Comp, helper);\n"},
        {"src/Comp.vue", "<script setup>\nconst helper = 1;\n</script>\n<template><p>{{ helper }}</p></template>\n"},
        {"node_modules/vue/package.json", R"({"name": "vue", "main": "index.js"})"},
        {"node_modules/vue/index.js", "module.exports = {};\n"}},
       {"src/main.ts:1:16: \"helper\" is not exported by \"src/Comp.vue\""}},
      {"two misses, each reported",
       {{"src/main.ts", "import { x } from './a.js';\nimport { y } from './b.js';\nconsole.log(x, y);\n"},
        {"src/a.js", "export const z = 1;\n"}, {"src/b.js", "export default 2;\n"}},
       {"src/main.ts:1:10: \"x\" is not exported by \"src/a.js\"", "src/main.ts:2:10: \"y\" is not exported by \"src/b.js\""}},
  };
  for (const auto& c : cases) {
    // A copy, because the case is constant and the configuration has to be added.
    auto files = c.files;
    files["vornel.json"] = kConfig;
    Project p(files);
    // Before the first build, so that even the cold one meets old files and can record them as
    // settled.
    p.age();
    // Nothing is changed between the rounds. They differ just in what the builds before them have
    // left in the directory.
    for (const char* round : {"cold", "warm", "warm, files taken unread"}) {
      auto r = p.build();
      EXPECT_EQ(r.exit_code, 1) << c.name << " (" << round << ")\n" << r.out << r.err;
      std::size_t at = 0;
      for (const auto& part : c.expected) {
        std::size_t found = r.err.find(part, at);
        EXPECT_NE(found, std::string::npos) << c.name << " (" << round << "): no \"" << part << "\" in\n" << r.err;
        if (found != std::string::npos) at = found + part.size();
      }
      // A failed check must come before the page is written; otherwise a broken page would be left
      // to be served.
      EXPECT_FALSE(stdfs::exists(p.dir / "dist" / "index.html")) << c.name;
    }
  }
}

// Mending the import, or the module, makes the next (warm) build pass; taking
// the name away again stops it again, though the importer did not change.
TEST(NamedImports, AnEditOfEitherSideIsSeenByTheNextBuild) {
  // The importer asks for `greet` while the module has `greeting`, so the first build fails. From
  // here on just src/lib.ts is edited.
  Project p({{"vornel.json", kConfig},
             {"src/main.ts", "import { greet } from './lib';\nconsole.log(greet());\n"},
             {"src/lib.ts", "export const greeting = () => 'hi';\n"}});
  p.age();
  EXPECT_EQ(p.build().exit_code, 1);
  p.write("src/lib.ts", "export const greeting = () => 'hi';\nexport const greet = greeting;\n");
  // Makes the edited file look as old as the rest. The build has to notice the edit without the
  // help of a recent time stamp.
  p.age();
  auto ok = p.build();
  EXPECT_EQ(ok.exit_code, 0) << ok.out << ok.err;
  // Once more without a change, so that the passing state is also the one recorded before the name
  // is taken away.
  EXPECT_EQ(p.build().exit_code, 0);
  // Not the text of the first build, which said 'hi': this one has not been built before, so the
  // failure cannot come from a result stored for the earlier text.
  p.write("src/lib.ts", "export const greeting = () => 'hello';\n");
  p.age();
  auto again = p.build();
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("\"greet\" is not exported by \"src/lib.ts\""), std::string::npos) << again.err;
  // Nothing changed since the failure: the output directory is still the
  // one the last passing build left, and the check still fails.
  p.age();
  EXPECT_EQ(p.build().exit_code, 1);
  // The text of that passing build once more: it passes, and the next warm
  // build with it too.
  p.write("src/lib.ts", "export const greeting = () => 'hi';\nexport const greet = greeting;\n");
  p.age();
  EXPECT_EQ(p.build().exit_code, 0);
  EXPECT_EQ(p.build().exit_code, 0);
}

// `file` must be one of the keys of `files`: the test fetches the original text from there with
// at(), which throws for an unknown key.
struct EditCase {
  std::string name;
  std::map<std::string, std::string> files;  // a project that builds
  std::string file, edited;                  // one file's new text, which breaks it
  std::string expected;
};

// After a passing build, one edited module is checked where it can break
// names: its own imports, and those of every module importing what it
// exports, also through a chain of `export *`; the other modules are not
// touched. Files written just before the build (not yet taken unread) and
// files an hour old alike; undoing the edit builds again.
TEST(NamedImports, AnEditIsCheckedWhereverItsNamesReach) {
  // The names travel from leaf through mid to index, and main asks index for them. src/other.ts is
  // imported by none of these modules.
  const std::map<std::string, std::string> barrel = {
      {"src/main.ts", "import { leafValue, midValue } from './index';\nconsole.log(leafValue, midValue);\n"},
      {"src/index.ts", "export * from './mid';\n"},
      {"src/mid.ts", "export * from './leaf';\nexport const midValue = 1;\n"},
      {"src/leaf.ts", "export const leafValue = 2;\n"},
      {"src/other.ts", "export const unrelated = 3;\n"}};
  // In the two chain cases the report names src/index.ts, the module the import statement points
  // to, although the edit was made in leaf or mid. In the last case `nope` is at column 31, after
  // `leafValue, ` and `midValue, `, which start at 10 and 21.
  const EditCase cases[] = {
      {"the imported module drops the name",
       {{"src/main.ts", "import { greet } from './lib';\nconsole.log(greet());\n"},
        {"src/lib.ts", "export const greet = () => 'hi';\n"}},
       "src/lib.ts", "export const greeting = () => 'hi';\n",
       "src/main.ts:1:10: \"greet\" is not exported by \"src/lib.ts\""},
      {"a module two `export *` away drops the name", barrel, "src/leaf.ts", "export const leafRenamed = 2;\n",
       "src/main.ts:1:10: \"leafValue\" is not exported by \"src/index.ts\""},
      {"a module in the chain stops passing names on", barrel, "src/mid.ts", "export const midValue = 1;\n",
       "src/main.ts:1:10: \"leafValue\" is not exported by \"src/index.ts\""},
      {"the importer asks for a name its module lacks", barrel, "src/main.ts",
       "import { leafValue, midValue, nope } from './index';\nconsole.log(leafValue, midValue, nope);\n",
       "src/main.ts:1:31: \"nope\" is not exported by \"src/index.ts\""},
  };
  for (const auto& c : cases) {
    // Both ages are needed: a file just written has to be read again, while an old one may be
    // taken from the records, and the edit has to be found either way.
    for (bool aged : {false, true}) {
      auto files = c.files;
      files["vornel.json"] = kConfig;
      Project p(files);
      const std::string label = c.name + (aged ? " (files an hour old)" : " (files just written)");
      if (aged) p.age();
      // The first round builds from nothing and the second from the records of the first, so the
      // edit meets a warm state. ASSERT, because a failure after the edit means nothing if the
      // project did not build before it.
      for (int round = 0; round < 2; ++round) {
        auto r = p.build();
        ASSERT_EQ(r.exit_code, 0) << label << "\n" << r.out << r.err;
      }
      p.write(c.file, c.edited);
      // With old files the edit gets an old time as well; otherwise it would be the one recent
      // file and easy to spot.
      if (aged) p.age();
      auto broken = p.build();
      EXPECT_EQ(broken.exit_code, 1) << label << "\n" << broken.out << broken.err;
      // The exit code alone could come from some other error, so the position and both names are
      // checked too.
      EXPECT_NE(broken.err.find(c.expected), std::string::npos) << label << "\n" << broken.err;
      // Puts back the very text that passed before. The failed build in between must not have left
      // a record that keeps the project failing.
      p.write(c.file, c.files.at(c.file));
      if (aged) p.age();
      auto mended = p.build();
      EXPECT_EQ(mended.exit_code, 0) << label << "\n" << mended.out << mended.err;
    }
  }
}

// A CSS module edit that drops a class its importer names stops the next
// build, though the importer did not change.
TEST(NamedImports, ACssModuleThatLosesAClassStopsTheNextBuild) {
  // The names exported here are class names, so dropping a class from the sheet is the same as
  // dropping an export.
  Project p({{"vornel.json", kConfig},
             {"src/main.ts", "import { card } from './a.module.css';\nconsole.log(card);\n"},
             {"src/a.module.css", ".card { color: red; }\n"}});
  p.age();
  auto ok = p.build();
  EXPECT_EQ(ok.exit_code, 0) << ok.out << ok.err;
  // `.tile` is as long as `.card`, so the file keeps its size. Comparing sizes would not reveal
  // this edit.
  p.write("src/a.module.css", ".tile { color: red; }\n");
  p.age();
  auto r = p.build();
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("\"card\" is not exported by \"src/a.module.css\""), std::string::npos) << r.err;
}

// Every form that provides a name, or whose names are not known from the
// code, in one project; it builds cold and warm.
TEST(NamedImports, ReExportsCommonJsTypesAndNonScriptModulesNeverStopABuild) {
  // Some forms worth tracing: `deep` passes through two `export *` steps, star.js and deeper.js. A
  // default is not passed on by `export *`, so `def` comes from lib.js. From `inner: [2, 3]`, `d2`
  // takes 2 and `e3` the rest, [3]. The two cycle modules re-export each other, and `left` must be
  // found without going round for ever. `UsedAsType` and `ButtonProps` are imported without `type`
  // but used just as types, so the transform drops them. `viaStar` comes through `export *` from a
  // CommonJS file, where the names are not known from the code.
  Project p({
      {"vornel.json", kConfig},
      {"src/main.ts",
       "import def, { a, renamed, fromStar, deep, ns, nsAll, 'a-b' as ab, d1, d2, e3, Klass, fn } from './reexports';\n"
       "import type { OnlyType } from './types';\n"
       "import { type AlsoType, value, UsedAsType } from './types';\n"
       "import { named, default as cjsDefault } from 'cjs-pkg';\n"
       "import { viaStar } from 'esm-over-cjs';\n"
       "import { version } from './data.json';\n"
       "import styles, { button } from './app.module.css';\n"
       "import raw from './lib.js?raw';\n"
       "import * as whole from './lib.js';\n"
       "import { left } from './cycle-a';\n"
       "import Plain from './plain.js';\n"
       "import Button, { sizes, ButtonProps } from './Button.vue';\n"
       "import Router, { router } from './Router.svelte';\n"
       "let t: OnlyType | AlsoType | UsedAsType | ButtonProps | undefined;\n"
       "console.log(def, a, renamed, fromStar, deep, ns, nsAll, ab, d1, d2, e3, Klass, fn, t, value, named, cjsDefault,\n"
       "  viaStar, version, styles, button, raw, whole, left, Plain, Button, sizes, Router, router);\n"},
      {"src/Button.vue", "<script lang=\"ts\">\nexport interface ButtonProps { label: string }\nexport const sizes = ['sm'];\n</script>\n"
                         "<script setup lang=\"ts\">\ndefineProps<ButtonProps>();\n</script>\n<template><button /></template>\n"},
      {"src/Router.svelte", "<script module>\nexport const router = 1;\n</script>\n<p>r</p>\n"},
      {"node_modules/vue/package.json", R"({"name": "vue", "main": "index.js"})"},
      {"node_modules/vue/index.js", "module.exports = {};\n"},
      {"node_modules/svelte/package.json", R"({"name": "svelte", "main": "index.js"})"},
      {"node_modules/svelte/index.js", "module.exports = {};\n"},
      {"src/reexports.ts",
       "export { a, a as renamed } from './lib.js';\n"
       "export * from './star.js';\n"
       "export * as ns from './star.js';\n"
       "import * as nsAll from './lib.js';\n"
       "const x = 1;\n"
       "export { nsAll, x as 'a-b' };\n"
       "export const { d1, inner: [d2, ...e3] } = { d1: 1, inner: [2, 3] };\n"
       "export class Klass {}\n"
       "export async function fn() {}\n"
       "export { default } from './lib.js';\n"},
      {"src/lib.js", "export const a = 1;\nexport default function main() {}\n"},
      {"src/star.js", "export const fromStar = 1;\nexport * from './deeper.js';\nexport default 'not passed on';\n"},
      {"src/deeper.js", "export const deep = 2;\n"},
      {"src/types.ts", "export type OnlyType = { n: number };\nexport interface AlsoType {}\nexport interface UsedAsType {}\n"
                       "export const value = 1;\n"},
      {"src/cycle-a.ts", "export * from './cycle-b';\nexport const right = 1;\n"},
      {"src/cycle-b.ts", "export * from './cycle-a';\nexport const left = 2;\n"},
      {"src/plain.js", "const Plain = 1;\nexport { Plain as default };\n"},
      {"src/data.json", R"({"version": "1.0.0"})"},
      {"src/app.module.css", ".button { color: red; }\n"},
      {"node_modules/cjs-pkg/package.json", R"({"name": "cjs-pkg", "main": "index.js"})"},
      {"node_modules/cjs-pkg/index.js", "exports.named = 1;\nmodule.exports.other = 2;\n"},
      {"node_modules/esm-over-cjs/package.json", R"({"name": "esm-over-cjs", "module": "index.mjs"})"},
      {"node_modules/esm-over-cjs/index.mjs", "export * from './impl.cjs';\n"},
      {"node_modules/esm-over-cjs/impl.cjs", "module.exports = { viaStar: 1 };\n"},
  });
  // Old files from the start, so that the later rounds can rely on what the first one recorded.
  p.age();
  // The later rounds guard against false alarms from the records: a name that was accepted when
  // the module was read must still be accepted when its exports are taken from an earlier build.
  for (const char* round : {"cold", "warm", "warm, files taken unread"}) {
    auto r = p.build();
    // One project for the lot, so a failure here does not say by itself which form was refused;
    // the printed report names the import.
    EXPECT_EQ(r.exit_code, 0) << round << "\n" << r.out << r.err;
  }
}

}  // namespace
}  // namespace vornel
