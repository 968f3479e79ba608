// A warm build (with the cache of earlier builds) equals a cold build, byte
// for byte, after any input of a module's output changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>

#include "common/temp_dir.hpp"
#include "common/program.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace vornel {
namespace {

namespace stdfs = std::filesystem;

struct Project : vornel::testing::TempDir {
  Project() : TempDir("vornel-warm") {}
  const stdfs::path& root = path();
  // Builds; the output files by path. `log` receives what the build printed.
  std::map<std::string, std::string> build(const std::vector<std::string>& env, std::string* log = nullptr) {
    std::vector<std::string> argv = {"-u", "VORNEL_WORKER_THREADS", "-u", "VORNEL_LOG"};
    for (const auto& e : env) argv.push_back(e);
    for (const std::string& a : {kBinary, std::string("--root"), root.string(), std::string("build")}) argv.push_back(a);
    auto r = process::run("env", argv);
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error().message());
    if (log && r) *log = r->out + r->err;
    return files();
  }
  std::map<std::string, std::string> files() {
    std::map<std::string, std::string> files;
    for (auto it = stdfs::recursive_directory_iterator(root / "dist"); it != stdfs::recursive_directory_iterator(); ++it)
      if (it->is_regular_file()) files[it->path().lexically_relative(root / "dist").string()] = *fs::read_file(it->path());
    return files;
  }
};

std::string describe(const std::map<std::string, std::string>& files) {
  std::string out;
  for (const auto& [name, text] : files)
    if (name.ends_with(".js")) out += name + ": " + text + "\n";
  return out;
}

TEST(BuildCache, WarmBuildEqualsColdBuildAfterEveryInputChange) {
  Project p;
  p.write("vornel.json", R"({"entry": ["src/main.ts"], "out_dir": "dist", "env_prefix": ["VORNEL_"], "define": {"__VERSION__": "\"1\""}})");
  p.write(".env", "VORNEL_GREETING=hello\n");
  p.write("tsconfig.json", R"({"compilerOptions": {"jsx": "react-jsx", "jsxImportSource": "react"}})");
  p.write("node_modules/react/jsx-runtime.js", "export const jsx = (t) => t;\n");
  p.write("node_modules/preact/jsx-runtime.js", "export const jsx = (t) => t;\n");
  p.write("src/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"4\" height=\"4\"/></svg>\n");
  p.write("src/pages/a.ts", "export const name = 'a';\n");
  const std::string wasm("\0asm\x01\0\0\0", 8);
  p.write("src/calc.wasm", wasm);
  p.write("src/view.tsx", "export const view = <b>x</b>;\n");
  p.write("src/main.ts",
          "import logo from './logo.svg';\nimport { view } from './view.tsx';\nimport calc from './calc.wasm';\n"
          "const pages = import.meta.glob('./pages/*.ts', { eager: true });\n"
          "console.log(import.meta.env.VORNEL_GREETING, process.env.VORNEL_FLAG, __VERSION__, logo, view, calc, Object.keys(pages));\n");

  std::vector<std::string> env = {"VORNEL_FLAG=on"};
  struct Change {
    const char* what;
    std::function<void()> apply;
  } changes[] = {
      {"an .env value", [&] { p.write(".env", "VORNEL_GREETING=bonjour\n"); }},
      {"a prefixed process variable", [&] { env = {"VORNEL_FLAG=off"}; }},
      {"a define", [&] { p.write("vornel.json", R"({"entry": ["src/main.ts"], "out_dir": "dist", "env_prefix": ["VORNEL_"], "define": {"__VERSION__": "\"2\""}})"); }},
      {"the inline limit",
       [&] {
         p.write("vornel.json",
                 R"({"entry": ["src/main.ts"], "out_dir": "dist", "env_prefix": ["VORNEL_"], "define": {"__VERSION__": "\"2\""}, "build": {"assets_inline_limit": 0}})");
       }},
      {"tsconfig's jsxImportSource",
       [&] { p.write("tsconfig.json", R"({"compilerOptions": {"jsx": "react-jsx", "jsxImportSource": "preact"}})"); }},
      {"a file a glob matches", [&] { p.write("src/pages/b.ts", "export const name = 'b';\n"); }},
      // The SIMD build the wasm loader fetches is the package's own when it ships one.
      {"a SIMD build added next to a wasm module", [&] { p.write("src/calc.simd.wasm", wasm + "simd"); }},
      {"that SIMD build changed", [&] { p.write("src/calc.simd.wasm", wasm + "SIMD"); }},
      {"that SIMD build removed", [&] { stdfs::remove(p.root / "src/calc.simd.wasm"); }},
  };
  auto before = p.build(env);
  for (const auto& c : changes) {
    c.apply();
    auto warm = p.build(env);
    EXPECT_TRUE(warm != before) << c.what << ": the change shows in the output";
    stdfs::remove_all(p.root / "node_modules/.vornel-cache");
    auto cold = p.build(env);
    EXPECT_TRUE(warm == cold) << c.what << ": warm " << describe(warm) << "\ncold " << describe(cold);
    before = cold;
  }
}

// The inode of every output file: a file written again (through a temporary
// file and a rename) gets a new one.
std::map<std::string, ino_t> inodes(const stdfs::path& dir) {
  std::map<std::string, ino_t> out;
  for (auto it = stdfs::recursive_directory_iterator(dir); it != stdfs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    if (it->is_regular_file() && ::stat(it->path().c_str(), &st) == 0)
      out[it->path().lexically_relative(dir).string()] = st.st_ino;
  }
  return out;
}

TEST(BuildCache, WarmAndOneChangedBuildsEqualColdBuildsAndLeaveUnchangedFilesAlone) {
  Project p;
  p.write("vornel.json", R"({"entry": ["src/main.js"], "out_dir": "dist", "source_maps": true})");
  p.write("src/main.js",
          "import { a } from './a.js';\nimport './style.css';\nimport { c } from './cycle1.js';\n"
          "const legacy = require('./legacy.cjs');\nconsole.log(a, c, legacy);\n"
          "export const later = () => import('./lazy.js');\n");
  p.write("src/a.js", "import { b } from './b.js';\nexport const a = 'a' + b;\n");
  p.write("src/b.js", "export const b = 'b';\n");
  p.write("src/cycle1.js", "import { d } from './cycle2.js';\nexport const c = () => d;\n");
  p.write("src/cycle2.js", "import { c } from './cycle1.js';\nexport const d = () => c;\n");
  p.write("src/legacy.cjs", "const { b } = require('./b.js');\nmodule.exports = { legacy: b };\n");
  p.write("src/lazy.js", "export default 'lazy';\n");
  p.write("src/style.css", "@import './base.css';\n.x { color: red; }\n");
  p.write("src/base.css", "body { margin: 0; }\n");

  auto cold = p.build({});
  auto cold_inodes = inodes(p.root / "dist");
  ASSERT_TRUE(std::any_of(cold.begin(), cold.end(), [](const auto& f) { return f.first.ends_with(".js.map"); }))
      << describe(cold);

  // Nothing changed: the same files, none of the module files written again.
  auto warm = p.build({});
  EXPECT_TRUE(warm == cold) << "warm " << describe(warm) << "\ncold " << describe(cold);
  auto warm_inodes = inodes(p.root / "dist");
  for (const auto& [name, ino] : cold_inodes)
    if (name != "index.html" && name != "manifest.json") {
      EXPECT_EQ(warm_inodes[name], ino) << name << " was written again";
    }

  // One changed file deep in the graph renames what imports it; the result
  // is what a cold build of the changed sources gives, and nothing of the
  // previous build is left over.
  for (const char* change : {"export const b = 'B';\n", "export const b = 'B';\n// a comment\n"}) {
    p.write("src/b.js", change);
    auto one_changed = p.build({});
    EXPECT_TRUE(one_changed != cold);
    stdfs::remove_all(p.root / "node_modules/.vornel-cache");
    stdfs::remove_all(p.root / "dist");
    auto fresh = p.build({});
    EXPECT_TRUE(one_changed == fresh) << change << "incremental " << describe(one_changed) << "\ncold " << describe(fresh);
  }

  // A module the graph no longer reaches leaves the output.
  p.write("src/main.js", "import { a } from './a.js';\nconsole.log(a);\n");
  auto smaller = p.build({});
  stdfs::remove_all(p.root / "node_modules/.vornel-cache");
  stdfs::remove_all(p.root / "dist");
  EXPECT_TRUE(smaller == p.build({})) << describe(smaller);
  for (const auto& [name, text] : smaller) EXPECT_EQ(name.find("cycle"), std::string::npos) << name;
}

// Every file of the project an hour old: old enough for the next build to
// take it unread.
void age_all(const stdfs::path& root) {
  const auto old = stdfs::file_time_type::clock::now() - std::chrono::hours(1);
  for (auto it = stdfs::recursive_directory_iterator(root / "src"); it != stdfs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) stdfs::last_write_time(it->path(), old);
}

TEST(BuildCache, FilesTakenUnreadGiveTheColdBuildAndAnEditThatKeepsSizeAndMtimeIsSeen) {
  Project p;
  p.write("vornel.json", R"({"entry": ["src/main.js"], "out_dir": "dist", "source_maps": true})");
  p.write("src/main.js", "import { a } from './a.js';\nimport './style.css';\nconsole.log(a);\n");
  p.write("src/a.js", "import { b } from './b.js';\nexport const a = 'a' + b;\n");
  p.write("src/b.js", "export const b = 'b';\n");
  p.write("src/style.css", ".x { color: red; }\n");
  age_all(p.root);
  auto cold = p.build({});
  // Twice: the second build takes the files unread, the third does again.
  for (int i = 0; i < 2; ++i) {
    auto warm = p.build({});
    EXPECT_TRUE(warm == cold) << "warm " << describe(warm) << "\ncold " << describe(cold);
  }
  // The same number of bytes, the mtime set back: the inode and size stay,
  // the ctime moves.
  struct stat before {};
  const auto b = p.root / "src/b.js";
  ASSERT_EQ(::stat(b.c_str(), &before), 0);
  p.write("src/b.js", "export const b = 'B';\n");
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, b.c_str(), times, 0), 0);
  auto edited = p.build({});
  EXPECT_TRUE(edited != cold);
  stdfs::remove_all(p.root / "node_modules/.vornel-cache");
  stdfs::remove_all(p.root / "dist");
  auto fresh = p.build({});
  EXPECT_TRUE(edited == fresh) << "incremental " << describe(edited) << "\ncold " << describe(fresh);
}

// A second build of an unchanged project transforms no module, whatever the
// modules' kinds, and writes what the first wrote; so do the builds after it
// that take the files unread.
TEST(BuildCache, SecondBuildTransformsNoModule) {
  Project p;
  p.write("vornel.json", R"({"entry": ["src/main.ts"], "out_dir": "dist", "source_maps": true})");
  p.write("src/main.ts",
          "import './style.css';\nimport card from './card.module.css';\nimport logo from './logo.svg';\n"
          "import photo from './photo.png';\nimport data from './data.json';\nimport notes from './notes.txt?raw';\n"
          "import { view } from './view.tsx';\n"
          "const pages = import.meta.glob('./pages/*.ts');\n"
          "const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });\n"
          "export const later = () => import('./lazy.ts');\n"
          "console.log(card, logo, photo, data, notes, view, pages, worker);\n");
  p.write("src/style.css", "@import './base.css';\n.x { color: red; background: url(./photo.png); }\n");
  p.write("src/base.css", "body { margin: 0; }\n");
  p.write("src/card.module.css", ".card { padding: 2px; }\n");
  p.write("src/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"4\" height=\"4\"/></svg>\n");
  p.write("src/photo.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(6000, 'p'));
  p.write("src/data.json", "{\"n\": 1}\n");
  p.write("src/notes.txt", "some notes\n");
  p.write("node_modules/react/jsx-runtime.js", "export const jsx = (t) => t;\n");
  p.write("src/view.tsx", "export const view = <b>x</b>;\n");
  p.write("src/pages/a.ts", "export const name = 'a';\n");
  p.write("src/worker.js", "self.onmessage = (e) => self.postMessage(e.data);\n");
  p.write("src/lazy.ts", "export default 'lazy';\n");
  const std::vector<std::string> env = {"NO_COLOR=1"};
  std::string log;
  auto cold = p.build(env, &log);
  ASSERT_EQ(log.find("Built 0 modules"), std::string::npos) << log;
  for (int run = 0; run < 3; ++run) {
    // The third and fourth builds take the files unread.
    if (run == 1) age_all(p.root);
    auto warm = p.build(env, &log);
    EXPECT_NE(log.find("Built 0 modules"), std::string::npos) << "run " << run << ":\n" << log;
    EXPECT_TRUE(warm == cold) << "run " << run << ": warm " << describe(warm) << "\ncold " << describe(cold);
  }
}

// A warm build's pre-bundling sees what the sources under src import now,
// whether the module build took them unread or not: a source added there
// (one no module imports) and a trusted source edited each bring their new
// package in; a build after them builds nothing.
TEST(BuildCache, WarmBuildPrebundlesWhatChangedSourcesImport) {
  Project p;
  p.write("vornel.json", R"({"entry": ["src/main.ts"], "out_dir": "dist"})");
  for (const char* n : {"dep-a", "dep-b", "dep-c"})
    p.write(std::string("node_modules/") + n + "/index.js", std::string("export default '") + n + "';\n");
  p.write("src/main.ts", "import a from 'dep-a';\nimport { b } from './b.ts';\nconsole.log(a, b);\n");
  p.write("src/b.ts", "export const b = 'b';\n");
  const std::vector<std::string> env = {"NO_COLOR=1"};
  const stdfs::path deps = p.root / "node_modules" / ".vornel-deps";
  std::string log;
  p.build(env, &log);
  age_all(p.root);
  p.build(env, &log);
  EXPECT_NE(log.find("Built 0 modules"), std::string::npos) << log;
  EXPECT_TRUE(stdfs::exists(deps / "dep-a.js"));
  EXPECT_FALSE(stdfs::exists(deps / "dep-b.js"));

  p.write("src/extra.ts", "import b from 'dep-b';\nexport default b;\n");
  age_all(p.root);
  p.build(env, &log);
  EXPECT_TRUE(stdfs::exists(deps / "dep-b.js")) << log;

  p.write("src/b.ts", "import c from 'dep-c';\nexport const b = c;\n");
  age_all(p.root);
  auto changed = p.build(env, &log);
  EXPECT_TRUE(stdfs::exists(deps / "dep-c.js")) << log;
  EXPECT_NE(describe(changed).find("dep-c"), std::string::npos) << describe(changed);
  for (const char* n : {"dep-a.js", "dep-b.js"}) EXPECT_TRUE(stdfs::exists(deps / n)) << n;

  auto again = p.build(env, &log);
  EXPECT_NE(log.find("Built 0 modules"), std::string::npos) << log;
  EXPECT_TRUE(again == changed);
}

// The module files a build left alone without rendering them ("Unchanged since
// the last build"), relative to the output directory.
std::set<std::string> kept_files(const std::string& log, const stdfs::path& dist) {
  std::set<std::string> out;
  const std::string marker = "Unchanged since the last build: ";
  for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    auto begin = at + marker.size();
    auto end = log.find('\n', begin);
    auto path = stdfs::path(log.substr(begin, end == std::string::npos ? end : end - begin));
    out.insert(stdfs::weakly_canonical(path).lexically_relative(stdfs::weakly_canonical(dist)).generic_string());
  }
  return out;
}

TEST(BuildCache, UnchangedModulesAreLeftAloneUntilTheirFilesChange) {
  Project p;
  p.write("vornel.json", R"({"entry": ["src/main.js"], "out_dir": "dist", "source_maps": true})");
  p.write("src/main.js",
          "import { a } from './a.js';\nimport './style.css';\nimport { c } from './cycle1.js';\n"
          "import logo from './logo.svg';\nconsole.log(a, c, logo);\n");
  p.write("src/a.js", "export const a = 'a';\n");
  p.write("src/cycle1.js", "import { d } from './cycle2.js';\nexport const c = () => d;\n");
  p.write("src/cycle2.js", "import { c } from './cycle1.js';\nexport const d = () => c;\n");
  p.write("src/style.css", ".x { background: url(./bg.png); }\n");
  p.write("src/bg.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(5000, 'p'));
  p.write("src/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"4\" height=\"4\"/></svg>\n");
  const std::vector<std::string> debug = {"NO_COLOR=1", "VORNEL_LOG=divuduvevi_rovu::engine=debug"};

  auto cold = p.build({});
  std::string log;
  ASSERT_TRUE(p.build(debug, &log) == cold);
  auto kept = kept_files(log, p.root / "dist");
  // Files taken unread (an older project) let the build leave the output alone as a whole.
  const bool whole = log.find("Output unchanged since the last build") != std::string::npos;
  for (const auto& [name, text] : cold)
    if ((name.ends_with(".js") || name.ends_with(".css")) && name.starts_with("src/") && name.find(".css.") == std::string::npos) {
      EXPECT_TRUE(whole || kept.contains(name)) << name << " was rendered again on a warm build; log:\n" << log;
    }

  auto pick = [&](std::string_view prefix, std::string_view suffix) {
    for (const auto& [name, text] : cold)
      if (name.starts_with(prefix) && name.ends_with(suffix)) return name;
    ADD_FAILURE() << "no output " << prefix << "*" << suffix << " in " << describe(cold);
    return std::string();
  };
  // Whatever happens to a module's files, the next build puts back what a
  // cold build writes, and still leaves the other modules alone.
  struct Damage {
    std::string file;
    bool remove;
  } damages[] = {
      {pick("src/a.", ".js"), true},
      {pick("src/a.", ".js"), false},
      {pick("src/a.", ".js.map"), true},
      {pick("src/cycle2.", ".js"), false},
      {pick("src/style.", ".css"), false},
      {pick("src/style.css.", ".js"), true},
      {"src/bg.png", true},
      {"src/bg.png", false},
  };
  for (const auto& d : damages) {
    if (d.file.empty()) continue;
    const auto target = p.root / "dist" / d.file;
    if (d.remove) stdfs::remove(target);
    else ASSERT_TRUE(fs::write_file(target, "/* edited */\n" + cold.at(d.file)));
    std::string again_log;
    auto again = p.build(debug, &again_log);
    EXPECT_TRUE(again == cold) << d.file << (d.remove ? " removed" : " edited") << ": " << describe(again);
    auto again_kept = kept_files(again_log, p.root / "dist");
    EXPECT_TRUE(again_kept.contains(pick("src/main.", ".js"))) << d.file << ": the entry was rendered again";
  }

  // Other emission settings: nothing recorded under the old ones is used.
  p.write("vornel.json", R"({"entry": ["src/main.js"], "out_dir": "dist", "source_maps": true, "build": {"source_map_mode": "hidden"}})");
  std::string hidden_log;
  auto hidden = p.build(debug, &hidden_log);
  EXPECT_TRUE(kept_files(hidden_log, p.root / "dist").empty()) << hidden_log;
  stdfs::remove_all(p.root / "node_modules/.vornel-cache");
  stdfs::remove_all(p.root / "dist");
  EXPECT_TRUE(hidden == p.build({})) << describe(hidden);
}

// Every file of the project (but the output and the cache) an hour old.
void age_project(const stdfs::path& root) {
  const auto old = stdfs::file_time_type::clock::now() - std::chrono::hours(1);
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator(); ++it) {
    const auto name = it->path().filename();
    if (it->is_directory() && (name == "dist" || name == ".vornel-cache")) it.disable_recursion_pending();
    else if (it->is_regular_file()) stdfs::last_write_time(it->path(), old);
  }
}

// A build that finds the project and its output as the last build left them
// leaves the output directory alone; after a change of anything the output is
// made of, or of the output itself, the next build gives what a cold build gives.
TEST(BuildCache, UnchangedProjectLeavesTheOutputAloneAndAnyChangeBuildsAsCold) {
  Project p;
  auto configure = [&](std::string_view version, std::string_view more) {
    p.write("vornel.json", std::string(R"({"entry": ["src/main.ts"], "out_dir": "dist", "source_maps": true, )") +
                               R"("env_prefix": ["VORNEL_"], "define": {"__VERSION__": "\")" + std::string(version) +
                               R"(\""})" + std::string(more) + "}");
  };
  configure("1", "");
  p.write("index.html", "<html><head><title>one</title></head><body><script type=\"module\" src=\"/src/main.ts\"></script></body></html>\n");
  p.write(".env", "VORNEL_GREETING=hello\n");
  p.write("node_modules/dep/package.json", R"({"name": "dep", "module": "a.js"})");
  p.write("node_modules/dep/a.js", "export const dep = 'a';\n");
  p.write("node_modules/dep/b.js", "export const dep = 'b';\n");
  p.write("src/util.js", "export const util = 'js';\n");
  p.write("src/style.css", ".x { color: red; }\n");
  p.write("src/main.ts",
          "import { dep } from 'dep';\nimport { util } from './util';\nimport './style.css';\n"
          "console.log(dep, util, __VERSION__, import.meta.env.VORNEL_GREETING, process.env.VORNEL_FLAG);\n");
  std::vector<std::string> env = {"NO_COLOR=1", "VORNEL_LOG=divuduvevi_rovu::engine=info", "VORNEL_FLAG=on"};
  const std::string marker = "Output unchanged since the last build";
  age_project(p.root);
  auto cold = p.build(env);
  std::string log;
  auto inodes_before = inodes(p.root / "dist");
  auto warm = p.build(env, &log);
  EXPECT_NE(log.find(marker), std::string::npos) << log;
  EXPECT_TRUE(warm == cold) << "warm " << describe(warm) << "\ncold " << describe(cold);
  EXPECT_TRUE(inodes(p.root / "dist") == inodes_before) << "a file was written again";

  // Each change comes after a cold build of project files old enough to be
  // taken unread, so that only the change can tell the next build apart.
  auto before = warm;
  auto script = [&] {
    for (const auto& [name, text] : before)
      if (name.starts_with("src/main.") && name.ends_with(".js")) return name;
    ADD_FAILURE() << "no entry script in " << describe(before);
    return std::string();
  };
  struct Change {
    const char* what;
    std::function<void()> apply;
    bool output_changes = true;
  } changes[] = {
      {"a source", [&] { p.write("src/util.js", "export const util = 'JS';\n"); }},
      {"a file that resolves first", [&] { p.write("src/util.ts", "export const util = 'ts';\n"); }},
      {"a package.json", [&] { p.write("node_modules/dep/package.json", R"({"name": "dep", "module": "b.js"})"); }},
      {"the page", [&] { p.write("index.html", "<html><head><title>two</title></head><body><script type=\"module\" src=\"/src/main.ts\"></script></body></html>\n"); }},
      {"a define", [&] { configure("2", ""); }},
      {"an emission setting", [&] { configure("2", R"(, "build": {"module_preload": false})"); }},
      {"an .env value", [&] { p.write(".env", "VORNEL_GREETING=bonjour\n"); }},
      {"a prefixed process variable", [&] { env.back() = "VORNEL_FLAG=off"; }},
      {"an output file edited", [&] { ASSERT_TRUE(fs::write_file(p.root / "dist" / script(), "/* edited */")); }, false},
      {"an output file removed", [&] { ASSERT_TRUE(stdfs::remove(p.root / "dist" / (script() + ".map"))); }, false},
      {"a stray file in the output", [&] { ASSERT_TRUE(fs::write_file(p.root / "dist/stray.js", "x")); }, false},
      {"an empty directory in the output", [&] { stdfs::create_directories(p.root / "dist/empty"); }, false},
  };
  for (const auto& c : changes) {
    c.apply();
    std::string changed_log;
    auto changed = p.build(env, &changed_log);
    EXPECT_EQ(changed_log.find(marker), std::string::npos) << c.what << ": the output was left alone";
    EXPECT_EQ(changed != before, c.output_changes) << c.what;
    EXPECT_FALSE(stdfs::exists(p.root / "dist/empty")) << c.what;
    stdfs::remove_all(p.root / "node_modules/.vornel-cache");
    stdfs::remove_all(p.root / "dist");
    age_project(p.root);
    auto fresh = p.build(env);
    EXPECT_TRUE(changed == fresh) << c.what << ": warm " << describe(changed) << "\ncold " << describe(fresh);
    before = fresh;
  }
  // Left alone again once a build has recorded the new state.
  auto again = p.build(env, &log);
  EXPECT_NE(log.find(marker), std::string::npos) << log;
  EXPECT_TRUE(again == before) << describe(again);

  // A source written again with the same bytes just before the build is read
  // (too new to be taken unread) and found the same: the output is left
  // alone. Changed again while still that new, it is read and built.
  p.write("src/util.ts", "export const util = 'ts';\n");
  auto same_bytes = p.build(env, &log);
  EXPECT_NE(log.find(marker), std::string::npos) << log;
  EXPECT_TRUE(same_bytes == before) << describe(same_bytes);
  p.write("src/util.ts", "export const util = 'TS';\n");
  auto rewritten = p.build(env, &log);
  EXPECT_EQ(log.find(marker), std::string::npos) << log;
  EXPECT_TRUE(rewritten != before);
  stdfs::remove_all(p.root / "node_modules/.vornel-cache");
  stdfs::remove_all(p.root / "dist");
  auto fresh = p.build(env);
  EXPECT_TRUE(rewritten == fresh) << "warm " << describe(rewritten) << "\ncold " << describe(fresh);
}

// A source whose bytes change while its output does not (a comment, other
// spacing) leaves the output alone; every other change is built. Either way
// the output is what a cold build of the same sources gives, and the build
// after it, with nothing changed, builds nothing and leaves the output alone.
TEST(BuildCache, AChangeThatKeepsTheOutputLeavesItAloneAndTheOutputIsTheColdOne) {
  Project p;
  p.write("vornel.json", R"({"entry": ["src/main.ts"], "out_dir": "dist", "source_maps": false})");
  p.write("src/shared.js", "export const shared = 's';\n");
  p.write("src/util.ts", "import { shared } from './shared.js';\nexport const util: string = 'ts' + shared;\n");
  p.write("src/legacy.cjs", "module.exports = { legacy: 1 };\n");
  p.write("src/style.css", ".x { color: red; background: url(./bg.png); }\n");
  p.write("src/bg.png", std::string(5000, 'a'));
  p.write("src/main.ts",
          "import { util } from './util';\nimport { shared } from './shared.js';\nimport './style.css';\n"
          "const legacy = require('./legacy.cjs');\nconsole.log(util, shared, legacy);\n"
          "export const later = () => import('./util');\n");
  const std::vector<std::string> env = {"NO_COLOR=1", "VORNEL_LOG=divuduvevi_rovu::engine=info"};
  const std::string marker = "Output unchanged since the last build";
  age_project(p.root);
  auto before = p.build(env);
  struct Change {
    const char* what;
    const char* file;
    std::string text;
    bool left_alone;
  } changes[] = {
      {"a comment added to a script", "src/util.ts",
       "import { shared } from './shared.js';\nexport const util: string = 'ts' + shared;\n// a note\n", true},
      {"a script spaced out", "src/util.ts",
       "import { shared } from './shared.js';\n\nexport const util : string = 'ts'  +  shared ;\n// a note\n", true},
      {"a comment added to a module two others import", "src/shared.js", "/* shared */ export const shared = 's';\n", true},
      {"a comment added to a CommonJS module", "src/legacy.cjs", "// old style\nmodule.exports = { legacy: 1 };\n", true},
      {"a comment added to a stylesheet", "src/style.css", "/* x */ .x { color: red; background: url(./bg.png); }\n", false},
      {"a script's value", "src/util.ts", "import { shared } from './shared.js';\nexport const util: string = 'TS' + shared;\n",
       false},
      {"the image a stylesheet names", "src/bg.png", std::string(5000, 'b'), false},
      {"the value back as it was, with a comment", "src/util.ts",
       "import { shared } from './shared.js';\nexport const util: string = 'ts' + shared; // back\n", false},
  };
  for (const auto& c : changes) {
    const auto inodes_before = inodes(p.root / "dist");
    p.write(c.file, c.text);
    std::string log;
    auto changed = p.build(env, &log);
    EXPECT_EQ(log.find(marker) != std::string::npos, c.left_alone) << c.what << ":\n" << log;
    if (c.left_alone) {
      EXPECT_TRUE(changed == before) << c.what << ": " << describe(changed);
      EXPECT_TRUE(inodes(p.root / "dist") == inodes_before) << c.what << ": a file was written again";
    }
    // Nothing changed since: nothing is built and the output stays.
    auto again = p.build(env, &log);
    EXPECT_NE(log.find("Build complete: 0 built"), std::string::npos) << c.what << ":\n" << log;
    EXPECT_NE(log.find(marker), std::string::npos) << c.what << ":\n" << log;
    EXPECT_TRUE(again == changed) << c.what;
    stdfs::remove_all(p.root / "node_modules/.vornel-cache");
    stdfs::remove_all(p.root / "dist");
    auto fresh = p.build(env);
    EXPECT_TRUE(changed == fresh) << c.what << ": warm " << describe(changed) << "\ncold " << describe(fresh);
    age_project(p.root);
    before = p.build(env);
  }
}

// After a change, the files written again are exactly those whose bytes
// change: a module whose code stays gets its map alone written, while a new
// name is written into each module that imports it, up to the pages. The
// output is a cold build's, and the build after it leaves everything alone.
TEST(BuildCache, AChangedModuleRewritesOnlyTheFilesWhoseBytesChange) {
  Project p;
  p.write("vornel.json", R"({"entry": ["src/main.js"], "out_dir": "dist", "source_maps": true})");
  p.write("src/main.js",
          "import { a } from './a.js';\nimport './style.css';\nimport { c } from './cycle1.js';\n"
          "import { l } from './uses_cjs.js';\nconsole.log(a, c, l);\nexport const later = () => import('./lazy.js');\n");
  p.write("src/a.js", "import { b } from './b.js';\nexport const a = 'a' + b;\n");
  p.write("src/b.js", "export const b = 'b';\n");
  p.write("src/cycle1.js", "import { d } from './cycle2.js';\nexport const c = () => d;\n");
  p.write("src/cycle2.js", "import { c } from './cycle1.js';\nexport const d = () => c;\n");
  p.write("src/uses_cjs.js", "import legacy from './legacy.cjs';\nexport const l = legacy.legacy;\n");
  p.write("src/legacy.cjs", "module.exports = { legacy: 1 };\n");
  p.write("src/lazy.js", "export default 'lazy';\n");
  p.write("src/style.css", ".x { color: red; }\n");
  const std::vector<std::string> env = {"NO_COLOR=1", "VORNEL_LOG=divuduvevi_rovu::engine=info"};
  p.build(env);

  // Each change is made to what the one before left; `rewritten` holds the
  // stems ("src/a" for src/a.<hash>.js) whose code file ("") or map (".map")
  // is written, and the pages ("index.html", "manifest.json") written again.
  struct Change {
    const char* what;
    std::vector<std::pair<const char*, std::string>> files;
    std::set<std::string> rewritten;
  } changes[] = {
      {"a comment at the end of a module", {{"src/b.js", "export const b = 'b';\n// note\n"}}, {"src/b.map"}},
      {"a line above the code of a module whose import is renamed",
       {{"src/a.js", "// note\nimport { b } from './b.js';\nexport const a = 'a' + b;\n"}}, {"src/a.map"}},
      {"a comment in the entry, which names a stylesheet, a cycle and a lazy module",
       {{"src/main.js", "import { a } from './a.js';\nimport './style.css';\nimport { c } from './cycle1.js';\n"
                        "import { l } from './uses_cjs.js';\nconsole.log(a, c, l); // note\n"
                        "export const later = () => import('./lazy.js');\n"}},
       {"src/main.map"}},
      {"a comment in a module of a cycle",
       {{"src/cycle2.js", "import { c } from './cycle1.js';\n// note\nexport const d = () => c;\n"}}, {"src/cycle2.map"}},
      {"a comment in a CommonJS module and in the module importing it",
       {{"src/legacy.cjs", "// note\nmodule.exports = { legacy: 1 };\n"},
        {"src/uses_cjs.js", "// note\nimport legacy from './legacy.cjs';\nexport const l = legacy.legacy;\n"}},
       {"src/legacy.map", "src/uses_cjs.map"}},
      {"two modules, one importing the other",
       {{"src/b.js", "// one\nexport const b = 'b';\n"}, {"src/a.js", "import { b } from './b.js';\n// two\nexport const a = 'a' + b;\n"}},
       {"src/a.map", "src/b.map"}},
      {"the value of a module",
       {{"src/b.js", "export const b = 'B';\n"}},
       {"src/b", "src/b.map", "src/a", "src/a.map", "src/main", "src/main.map", "index.html", "manifest.json"}},
      {"the value of a module of a cycle",
       {{"src/cycle2.js", "import { c } from './cycle1.js';\nexport const d = () => c + 1;\n"}},
       {"src/cycle1", "src/cycle1.map", "src/cycle2", "src/cycle2.map", "src/main", "src/main.map", "index.html",
        "manifest.json"}},
      {"the lazy module's value", {{"src/lazy.js", "export default 'LAZY';\n"}},
       {"src/lazy", "src/lazy.map", "src/main", "src/main.map", "index.html", "manifest.json"}},
  };
  // "src/a.1234abcd.js.map" -> "src/a.map"; pages as they are.
  auto stem = [](const std::string& name) {
    if (name.find('/') == std::string::npos) return name;
    const auto dot = name.find('.', name.rfind('/'));
    return name.substr(0, dot) + (name.ends_with(".map") ? ".map" : "");
  };
  for (const auto& c : changes) {
    const auto before = inodes(p.root / "dist");
    for (const auto& [file, text] : c.files) p.write(file, text);
    std::string log;
    auto changed = p.build(env, &log);
    std::set<std::string> rewritten;
    for (const auto& [name, ino] : inodes(p.root / "dist")) {
      auto was = before.find(name);
      if (was == before.end() || was->second != ino) rewritten.insert(stem(name));
    }
    EXPECT_EQ(rewritten, c.rewritten) << c.what << ":\n" << log;
    // Nothing changed since: nothing is built or written.
    const auto after = inodes(p.root / "dist");
    auto again = p.build(env, &log);
    EXPECT_NE(log.find("Build complete: 0 built"), std::string::npos) << c.what << ":\n" << log;
    EXPECT_NE(log.find("Output unchanged since the last build"), std::string::npos) << c.what << ":\n" << log;
    EXPECT_TRUE(again == changed && inodes(p.root / "dist") == after) << c.what;
    // A cold build of the same sources elsewhere, so that this project goes on from its own state.
    Project cold;
    stdfs::copy(p.root / "vornel.json", cold.root / "vornel.json");
    stdfs::copy(p.root / "src", cold.root / "src", stdfs::copy_options::recursive);
    auto fresh = cold.build({});
    EXPECT_TRUE(changed == fresh) << c.what << ": warm " << describe(changed) << "\ncold " << describe(fresh);
  }
}

// A build that finds every file the last one read unchanged, and every
// question its resolutions asked answered the same, takes the recorded walk
// as it stands; anything else it reads having moved sends it through the
// whole walk. Either way the output is the cold build's.
TEST(BuildCache, TheRecordedWalkIsTakenOnlyWhenNothingTheWalkReadMoved) {
  const std::vector<std::string> env = {"NO_COLOR=1", "VORNEL_LOG=divuduvevi_rovu::engine=debug"};
  const std::string marker = "Walk as recorded";
  Project p;
  auto configure = [&](std::string_view version) {
    p.write("vornel.json", std::string(R"({"entry": ["src/main.ts"], "out_dir": "dist", "source_maps": true, )") +
                               R"("define": {"__VERSION__": "\")" + std::string(version) + R"(\""}})");
  };
  auto reset = [&] {
    configure("1");
    p.write("node_modules/dep/package.json", R"({"name": "dep", "module": "a.js"})");
    p.write("node_modules/dep/a.js", "export const dep = 'a';\n");
    p.write("node_modules/dep/b.js", "export const dep = 'b';\n");
    p.write("src/util.js", "export const util = 'js';\n");
    std::error_code ec;
    stdfs::remove(p.root / "src/util.ts", ec);
    p.write("src/style.css", ".x { color: red; }\n");
    p.write("src/main.ts",
            "import { dep } from 'dep';\nimport { util } from './util';\nimport './style.css';\n"
            "console.log(dep, util, __VERSION__);\nexport const later = () => import('./lazy.js');\n");
    p.write("src/lazy.js", "export default 'lazy';\n");
    stdfs::remove_all(p.root / "node_modules/.vornel-cache");
    stdfs::remove_all(p.root / "dist");
    age_project(p.root);
    return p.build(env);
  };
  auto entry_script = [](const std::map<std::string, std::string>& files) {
    for (const auto& [name, text] : files)
      if (name.starts_with("src/main.") && name.ends_with(".js")) return name;
    return std::string();
  };
  struct Case {
    const char* what;
    std::function<void(const std::map<std::string, std::string>& cold)> apply;
    bool recorded;
    bool output_left_alone = false;
  } cases[] = {
      {"nothing", [](const auto&) {}, true, true},
      {"an output file removed", [&](const auto& cold) { ASSERT_TRUE(stdfs::remove(p.root / "dist" / entry_script(cold))); }, true},
      // Redone alone inside the walk: see AFileWrittenAgainIsRedoneAloneWhileItImportsWhatItDid.
      {"a source", [&](const auto&) { p.write("src/lazy.js", "export default 'LAZY';\n"); }, true},
      {"a file added where a probe looked", [&](const auto&) { p.write("src/util.ts", "export const util = 'ts';\n"); }, false},
      {"a package.json", [&](const auto&) { p.write("node_modules/dep/package.json", R"({"name": "dep", "module": "b.js"})"); }, false},
      {"a define", [&](const auto&) { configure("2"); }, false},
  };
  for (const auto& c : cases) {
    const auto cold = reset();
    ASSERT_FALSE(entry_script(cold).empty()) << describe(cold);
    c.apply(cold);
    std::string log;
    const auto warm = p.build(env, &log);
    EXPECT_EQ(log.find(marker) != std::string::npos, c.recorded) << c.what << ":\n" << log;
    if (c.recorded && log.find("read again") != std::string::npos) {
      EXPECT_NE(log.find("Build complete: 1 built"), std::string::npos) << c.what << ":\n" << log;
    } else if (c.recorded) {
      // It builds nothing and keeps the graph file; the output is left alone where it holds what was emitted.
      EXPECT_NE(log.find("Build complete: 0 built"), std::string::npos) << c.what << ":\n" << log;
      EXPECT_NE(log.find("Module graph unchanged"), std::string::npos) << c.what << ":\n" << log;
      EXPECT_EQ(log.find("Output unchanged since the last build") != std::string::npos, c.output_left_alone)
          << c.what << ":\n" << log;
    }
    // The same sources built afresh.
    stdfs::remove_all(p.root / "node_modules/.vornel-cache");
    stdfs::remove_all(p.root / "dist");
    EXPECT_TRUE(warm == p.build(env)) << c.what << ": " << describe(warm);
  }

  // A module made of a glob's matches is read every time: the walk is never
  // taken as recorded, and a match added is built.
  Project g;
  g.write("vornel.json", R"({"entry": ["src/main.js"], "out_dir": "dist"})");
  g.write("src/main.js", "const pages = import.meta.glob('./pages/*.js', { eager: true });\nconsole.log(Object.keys(pages));\n");
  g.write("src/pages/a.js", "export default 'a';\n");
  age_project(g.root);
  g.build(env);
  std::string log;
  const auto before = g.build(env, &log);
  EXPECT_EQ(log.find(marker), std::string::npos) << log;
  g.write("src/pages/b.js", "export default 'b';\n");
  const auto added = g.build(env, &log);
  EXPECT_EQ(log.find(marker), std::string::npos) << log;
  EXPECT_TRUE(added != before) << describe(added);
  stdfs::remove_all(g.root / "node_modules/.vornel-cache");
  stdfs::remove_all(g.root / "dist");
  EXPECT_TRUE(added == g.build(env)) << describe(added);
}


// A module written again since the last build is read and redone alone, the
// rest of the walk taken as recorded, exactly while it imports the
// specifiers it did and they lead where they led; otherwise the whole walk
// runs. Either way the output is a cold build's of the same sources.
TEST(BuildCache, AFileWrittenAgainIsRedoneAloneWhileItImportsWhatItDid) {
  const std::vector<std::string> env = {"NO_COLOR=1", "VORNEL_LOG=divuduvevi_rovu::engine=debug"};
  Project p;
  const std::string main_ts =
      "import { dep } from 'dep';\nimport { util } from './util';\nimport './style.css';\n"
      "console.log(dep, util);\nexport const later = () => import('./lazy.js');\n";
  auto reset = [&](bool aged) {
    p.write("vornel.json", R"({"entry": ["src/main.ts"], "out_dir": "dist", "source_maps": true})");
    p.write("node_modules/dep/package.json", R"({"name": "dep", "module": "a.js"})");
    p.write("node_modules/dep/a.js", "export const dep = 'a';\n");
    p.write("src/util.js", "export const util = 'js';\n");
    std::error_code ec;
    stdfs::remove(p.root / "src/util.ts", ec);
    stdfs::remove_all(p.root / "src/pages", ec);
    p.write("src/style.css", ".x { color: red; }\n");
    p.write("src/main.ts", main_ts);
    p.write("src/lazy.js", "export default 'lazy';\n");
    stdfs::remove_all(p.root / "node_modules/.vornel-cache");
    stdfs::remove_all(p.root / "dist");
    if (aged) {
      age_project(p.root);
    } else {
      // Stamped after the build starts, however long it takes to: too fresh to take unread.
      const auto later = stdfs::file_time_type::clock::now() + std::chrono::hours(1);
      for (const char* f : {"src/main.ts", "src/util.js", "src/style.css", "src/lazy.js", "node_modules/dep/a.js"})
        stdfs::last_write_time(p.root / f, later);
    }
    return p.build(env);
  };
  struct Case {
    const char* what;
    std::function<void()> apply;
    int read_again;  // 0: the whole walk runs
    int built;
    bool aged = true;  // the cold build's sources written an hour before it, else just before
  } cases[] = {
      {"a comment added to an imported module", [&] { p.write("src/util.js", "export const util = 'js'; // x\n"); }, 1, 1},
      {"the entry's code changed", [&] { p.write("src/main.ts", main_ts + "console.log(2);\n"); }, 1, 1},
      {"a stylesheet changed", [&] { p.write("src/style.css", ".x { color: blue; }\n"); }, 1, 1},
      {"the same bytes written again", [&] { p.write("src/lazy.js", "export default 'lazy';\n"); }, 1, 0},
      {"the entry and a module it imports",
       [&] {
         p.write("src/main.ts", main_ts + "console.log(3);\n");
         p.write("src/lazy.js", "export default 'LAZY';\n");
       },
       2, 2},
      {"an import added", [&] { p.write("src/util.js", "import './lazy.js';\nexport const util = 'js';\n"); }, 0, 1},
      {"an import removed",
       [&] { p.write("src/main.ts", "import { dep } from 'dep';\nimport './style.css';\nconsole.log(dep);\n"); }, 0, 1},
      // The same specifier, which now finds another file first.
      {"an import that now resolves elsewhere",
       [&] {
         p.write("src/main.ts", main_ts + "console.log(4);\n");
         p.write("src/util.ts", "export const util = 'ts';\n");
       },
       0, 2},
      {"a glob named",
       [&] {
         p.write("src/pages/a.js", "export default 'a';\n");
         p.write("src/main.ts", main_ts + "console.log(Object.keys(import.meta.glob('./pages/*.js', { eager: true })));\n");
       },
       0, 2},
      // Every file was too fresh to be taken unread: each is read again, the walk still as recorded.
      {"right after a cold build of files just written",
       [&] {
         p.write("src/util.js", "export const util = 'JS';\n");
         stdfs::last_write_time(p.root / "src/util.js", stdfs::file_time_type::clock::now() + std::chrono::hours(1));
       },
       5, 1, false},
  };
  for (const auto& c : cases) {
    reset(c.aged);
    c.apply();
    std::string log;
    const auto warm = p.build(env, &log);
    const std::string said = c.read_again ? "modules, " + std::to_string(c.read_again) + " read again" : "Walk as recorded";
    EXPECT_EQ(log.find(said) != std::string::npos, c.read_again > 0) << c.what << ":\n" << log;
    EXPECT_NE(log.find("Build complete: " + std::to_string(c.built) + " built"), std::string::npos) << c.what << ":\n" << log;
    // Built again with nothing changed: nothing is built and nothing read.
    std::string again_log;
    EXPECT_TRUE(p.build(env, &again_log) == warm) << c.what;
    EXPECT_NE(again_log.find("Build complete: 0 built"), std::string::npos) << c.what << ":\n" << again_log;
    stdfs::remove_all(p.root / "node_modules/.vornel-cache");
    stdfs::remove_all(p.root / "dist");
    EXPECT_TRUE(warm == p.build(env)) << c.what << ": " << describe(warm);
  }
}

}  // namespace
}  // namespace vornel
