// Emission end to end: a small project is built in-process and its output
// directory is loaded in node as ES modules, with "/" paths mapped into the
// output directory as a browser would fetch them.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <utility>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/emit.hpp"
#include "engine/engine.hpp"
#include "common/run_command.hpp"
#include "common/temp_dir.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "transform/module_kind.hpp"
#include "transform/source_map.hpp"
#include "json/json.hpp"

namespace stdfs = std::filesystem;
using namespace vornel;
using namespace vornel::engine;

namespace {

// A project directory for one test. The base class is constructed before the members, so path() is
// ready when root binds to it.
struct Project : vornel::testing::TempDir {
  Project() : TempDir("vornel-emit") {}
  const stdfs::path& root = path();
  void file(const std::string& rel, const std::string& text) { write(rel, text); }
};

// Counts UTF-16 code units of UTF-8 text, the unit source map columns are measured in. A
// continuation byte (10xxxxxx) adds nothing, a lead byte from 0xF0 up adds two because its
// character needs a surrogate pair, and other bytes add one. The six bytes C3 BC F0 9F 98 80 thus
// give 1 + 2 = 3.
std::size_t utf16_length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) == 0x80 ? 0 : c >= 0xF0 ? 2 : 1;
  return n;
}

// Scripts pass through; JSON is its default export; stylesheets become CSS (with a class map for CSS modules).
Result<TransformOutput> stub_transform(std::string_view source, ModuleKind kind, std::string_view path, bool) {
  TransformOutput out;
  out.code = std::string(source);
  if (kind == ModuleKind::css) {
    out.is_css = true;
    // The fixed class name lets tests look for _card_1a2b3c in what the page prints. A plain
    // stylesheet gets no class map, which a script importing it sees as an empty object.
    if (path.ends_with(".module.css")) out.css_modules = std::vector<CssModuleClass>{{"card", "_card_1a2b3c"}};
  }
  if (kind == ModuleKind::json) out.code = "export default " + out.code + ";\n";
  if (kind == ModuleKind::asset) {
    // The URL is the same whatever the path, so a test whose script loads an asset has to name it
    // src/logo.svg.
    out.code = "export default \"/src/logo.svg\";\n";
    out.asset_files.push_back({"src/logo.svg", std::string(source)});
    // The markup is handed on here too, since the code above holds just an export line; the sprite
    // check further down expects no "export default" in the sprite.
    out.extracted = std::string(source);
  }
  // The suffix matches inline-mapped.css as well; the branch below decides whether the map goes
  // into a side field or into the code.
  if (path.ends_with("mapped.css")) {
    // Segments at the start and at the rule "b".
    auto at = static_cast<long long>(source.find("b{"));
    // A segment is {generated column, source, original line, original column}. The stub leaves the
    // text as it is, so both columns are equal here, and a difference seen after emission comes
    // from emission.
    std::string map = "{\"mappings\":" + json::quote(transform::encode_mappings({{{0, 0, 0, 0}, {at, 0, 0, at}}})) +
                      ",\"sources\":[\"m.css\"],\"version\":3}";
    if (path.ends_with("inline-mapped.css")) {
      out.code += "/*# sourceMappingURL=data:application/json;base64," + text::base64_encode(map) + " */";
    } else {
      out.map = map;
    }
  }
  // Gives the right-to-left test a script with styles of its own, next to the stylesheet it
  // imports.
  if (path.ends_with("widget.js")) out.extracted = ".w{float:left}";
  // A component's styles as its compiler hands them on: several blocks in one text.
  if (path.ends_with("card.js"))
    out.extracted =
        ".c{background:url(./img/c.png?v=2)}\n@import \"./theme.css\";\n"
        ".d{mask:url('../shared/d.svg#m')}\n.e{background:url(#g)}\n";
  // Matches this exact spelling and no other, so a fixture that wants a dynamic import has to
  // write import("./lazy") with double quotes.
  if (source.find("import(\"./lazy\")") != std::string_view::npos) out.dynamic_imports = {"./lazy"};
  // Also true for cjs-mapped.js and inline-mapped.js. The map is built from the untouched source,
  // so it describes the text before specifiers are rewritten or a wrapper is added.
  if (path.ends_with("mapped.js")) {
    // One mapping per line start, and one at each "export" pointing at itself.
    std::vector<std::vector<transform::MappingSegment>> lines;
    std::size_t line = 0, start = 0;
    // Walks the lines by hand and leaves after the last one. A source that ends in a newline
    // therefore gets one more, empty line with its own mapping.
    for (;;) {
      auto nl = source.find('\n', start);
      auto text = source.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      lines.push_back({{0, 0, static_cast<long long>(line), 0}});
      // An export at column 0 is covered by the line-start segment already, so at > 0 avoids a
      // second segment at the same place. That is the case for "exports.v = 1;", where the search
      // finds "export" at 0.
      if (auto at = text.find("export"); at != std::string_view::npos && at > 0) {
        // find() gives a byte offset; the map needs UTF-16 units, and the two differ once the line
        // holds non-ASCII text.
        auto col = static_cast<long long>(utf16_length(text.substr(0, at)));
        lines.back().push_back({col, 0, static_cast<long long>(line), col});
      }
      if (nl == std::string_view::npos) break;
      start = nl + 1;
      ++line;
    }
    out.map = "{\"mappings\":" + json::quote(transform::encode_mappings(lines)) + ",\"sources\":[\"m.js\"],\"version\":3}";
    if (path.ends_with("inline-mapped.js")) {
      out.code += "\n//# sourceMappingURL=data:application/json;base64," + text::base64_encode(*out.map);
      // With the field cleared the map exists in the code's comment alone, so emission has to find
      // and adjust it there.
      out.map.reset();
    }
  }
  return out;
}

using vornel::testing::run_command;

// Writes the project shared by the larger tests: a CSS module and a plain sheet with an @import,
// an asset, a CommonJS package, two modules in a cycle, a lazy module and a worker. The entry
// prints one JSON line, so a single string comparison shows whether each import reached the right
// module.
void make_fixture(Project& p) {
  p.file("src/main.js",
         "import { greet } from \"./util\";\n"
         "import styles from \"./app.module.css\";\n"
         "import plain from \"./plain.css\";\n"
         "import logo from \"./logo.svg\";\n"
         "import pkg, { add, version } from \"fakepkg\";\n"
         "export { helper } from \"./cycle-a\";\n"
         "const lazy = await import(\"./lazy\");\n"
         "const worker = new Worker(new URL(\"./worker.js\", import.meta.url), { type: \"module\" });\n"
         "await worker.ready;\n"
         "console.log(JSON.stringify({ greet: greet(version), card: styles.card, plain, logo, add: add(2, 3),"
         " same: pkg.add === add, lazy: lazy.value, worker: globalThis.fromWorker }));\n");
  p.file("src/worker.js", "import { greet } from \"./util\";\nglobalThis.fromWorker = greet(\"w\");\n");
  p.file("src/util.js", "import { helper } from \"./cycle-a\";\nexport const greet = (v) => \"hi \" + v + helper();\n");
  p.file("src/cycle-a.js", "import { b } from \"./cycle-b\";\nexport const helper = () => \"!\" + b();\n");
  // The cycle is harmless at load time because helper is read inside the function body. When b()
  // is called both modules have run, so typeof helper gives "function" and helper() gives
  // "!function".
  p.file("src/cycle-b.js", "import { helper } from \"./cycle-a\";\nexport const b = () => typeof helper;\n");
  p.file("src/lazy.js", "export const value = 42;\n");
  p.file("src/app.module.css", ".card { color: red; }\n");
  // base.css is reached through this @import and by no script, which the index.html check relies
  // on.
  p.file("src/plain.css", "@import \"./base.css\";\nbody { margin: 0; }\n");
  p.file("src/base.css", "html { color: black; }\n");
  p.file("src/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><circle r=\"1\"/></svg>");
  p.file("node_modules/fakepkg/package.json", "{\"main\": \"index.js\"}");
  // The package's exports are those of a second file, so the default import is the very object
  // that holds add, and pkg.add === add must hold.
  p.file("node_modules/fakepkg/index.js", "'use strict';\nmodule.exports = require('./impl.js');\n");
  p.file("node_modules/fakepkg/impl.js", "exports.version = '1.0';\nexports.add = function (a, b) { return a + b; };\n");
}

// Builds the module graph and stops there; the caller passes the engine to emit_output with
// settings of its own. An error from build_modules is returned rather than recorded as a test
// failure, so a test can also expect the build to fail.
Result<BuildEngine> build(Project& p, const std::string& entry = "src/main.js") {
  auto settings = std::make_shared<VornelConfig>(config::default_config(p.root));
  settings->root = p.root;
  settings->entry = {entry};
  settings->mode = Mode::Production;
  // Several tests edit a file and build the same project again, and the second build has to see
  // the new text.
  settings->cache.enabled = false;
  EngineParts parts;
  // The stub keeps module text predictable, so tests can compare emitted files with literal
  // strings.
  parts.transformer = stub_transform;
  BuildEngine engine = engine_new(settings, std::move(parts));
  auto r = build_modules(engine);
  if (!r) return fail(r.error());
  return engine;
}

// Emits the project with src/main.js as its entry and runs the entry's output
// in node, root-relative imports resolved in the output directory: what it
// printed, or nothing when node is not installed.
std::optional<std::string> emit_and_run_main(Project& p) {
  auto engine = build(p);
  if (!engine) {
    // ADD_FAILURE records the failure without leaving the function, and the ASSERT macros cannot
    // be used where a value is returned. The empty string that follows differs from nullopt, so
    // the caller goes on to compare it instead of skipping.
    ADD_FAILURE() << engine.error().chain();
    return std::string();
  }
  OutputSettings s;
  s.entry = {"src/main.js"};
  auto out = p.root / "dist";
  auto st = emit_output(*engine, s, out);
  if (!st) {
    ADD_FAILURE() << st.error().chain();
    return std::string();
  }
  auto manifest = fs::read_file(out / "manifest.json");
  // An unreadable manifest is treated like a missing entry: both end as npos and fail below.
  const auto at = manifest ? manifest->find("\"src/main.js\"") : std::string::npos;
  if (at == std::string::npos) {
    ADD_FAILURE() << "no manifest entry for src/main.js";
    return std::string();
  }
  // The 9 is the length of the searched text "file": " with its three quotes, colon and space, so
  // rest begins at the file name and the next quote ends it.
  auto rest = manifest->substr(manifest->find("\"file\": \"", at) + 9);
  std::string main_out = rest.substr(0, rest.find('"'));

  // Node is looked for after emission, so failures to build or emit are reported on machines
  // without node too. This is the one path that returns nullopt.
  if (std::system("node --version > /dev/null 2>&1") != 0) return std::nullopt;
  // Without this file node could take the emitted .js files for CommonJS and reject their import
  // statements.
  EXPECT_TRUE(fs::write_file(out / "package.json", "{\"type\": \"module\"}"));
  // The hook turns a specifier such as /src/util.js into a file URL below the output directory. A
  // path that begins with that directory already is left alone, or the prefix would be added
  // twice.
  EXPECT_TRUE(fs::write_file(p.root / "hooks.mjs",
                             "import { pathToFileURL } from 'node:url';\n"
                             "const OUT = \"" + out.string() + "\";\n"
                             "export async function resolve(specifier, ctx, next) {\n"
                             "  if (specifier.startsWith('/') && !specifier.startsWith(OUT)) return next(pathToFileURL(OUT + specifier).href, ctx);\n"
                             "  return next(specifier, ctx);\n}\n"));
  // Loaded through --import, so the hook is registered before the entry's own imports are
  // resolved.
  EXPECT_TRUE(fs::write_file(p.root / "register.mjs",
                             "import { register } from 'node:module';\nregister('./hooks.mjs', import.meta.url);\n"));
  // The cd makes ./register.mjs resolve in the project. Standard error is joined to the output, so
  // when node throws, its message shows up in the failed comparison.
  return run_command("cd " + p.root.string() + " && node --import ./register.mjs " + (out / main_out).string() + " 2>&1");
}

// Emits the shared fixture and checks it twice: first by reading the manifest, the page, the
// sheets and the scripts as text, then by running the entry in node. The text checks come first so
// that they count even where the run is skipped.
TEST(Emit, OutputLoadsAsModulesWithRewrittenImports) {
  Project p;
  make_fixture(p);
  auto engine = build(p);
  ASSERT_TRUE(engine) << engine.error().chain();
  OutputSettings s;
  s.entry = {"src/main.js"};
  // Verification makes emit_output itself fail when a reference points at a file the output lacks.
  s.verify_output = true;
  s.svg_sprite = true;
  auto out = p.root / "dist";
  auto st = emit_output(*engine, s, out);
  ASSERT_TRUE(st) << st.error().chain();

  auto manifest = fs::read_file(out / "manifest.json");
  ASSERT_TRUE(manifest);
  EXPECT_NE(manifest->find("\"src/main.js\""), std::string::npos);
  EXPECT_NE(manifest->find("\"src/lazy.js\""), std::string::npos);
  EXPECT_TRUE(stdfs::exists(out / "src" / "logo.svg")) << "the asset file the module names is written";
  // Looks up a module's output name by its source path. The quotes around the key keep it from
  // matching part of a longer one, and an unknown key gives an empty string, which the starts_with
  // checks then reject.
  auto file_of = [&](const std::string& key) {
    auto at = manifest->find("\"" + key + "\"");
    if (at == std::string::npos) return std::string();
    auto rest = manifest->substr(manifest->find("\"file\": \"", at) + 9);
    return rest.substr(0, rest.find('"'));
  };
  // The worker's URL names its hashed output file.
  auto worker_out = file_of("src/worker.js");
  ASSERT_TRUE(worker_out.starts_with("src/worker.")) << *manifest;
  // The source said "./worker.js"; the emitted call has to hold the root-relative, hashed name,
  // with import.meta.url still as the base.
  EXPECT_NE(fs::read_file(out / file_of("src/main.js"))->find("new URL(\"/" + worker_out + "\", import.meta.url)"),
            std::string::npos);
  auto index = fs::read_file(out / "index.html");
  ASSERT_TRUE(index);
  EXPECT_NE(index->find("<script type=\"module\" src=\"/src/main."), std::string::npos);
  // The CSS module before plain.css; base.css, which only plain.css imports,
  // is loaded by that @import and has no link of its own.
  auto card = index->find("href=\"/src/app.module."), plain = index->find("href=\"/src/plain.");
  ASSERT_NE(plain, std::string::npos) << *index;
  // A missing link for the CSS module fails here as well: find() then gives npos, the largest
  // value, which is not below plain.
  EXPECT_LT(card, plain) << *index;
  EXPECT_EQ(index->find("href=\"/src/base."), std::string::npos) << *index;
  const std::string base_out = file_of("src/base.css");
  ASSERT_TRUE(base_out.starts_with("src/base.")) << *manifest;
  EXPECT_NE(fs::read_file(out / file_of("src/plain.css"))->find("@import \"/" + base_out + "\""), std::string::npos);
  bool sprite = false;
  // The sprite is looked for in the top level of the output, and its hash is not known beforehand,
  // hence the prefix.
  for (const auto& e : stdfs::directory_iterator(out)) {
    if (e.path().filename().string().starts_with("sprite.")) {
      sprite = true;
      EXPECT_EQ(fs::read_file(e.path())->find("export default"), std::string::npos) << "the sprite holds markup";
    }
  }
  EXPECT_TRUE(sprite);

  // No emitted script names a stylesheet, and every "/" import names a written file.
  for (const auto& e : stdfs::recursive_directory_iterator(out)) {
    if (e.path().extension() != ".js") continue;
    auto text = *fs::read_file(e.path());
    // Node cannot load a stylesheet as a module, so an import of one that stayed in a script would
    // also break the run below.
    EXPECT_EQ(text.find(".css\""), std::string::npos) << e.path();
    // Relative specifiers have to be gone, because the written files carry hashes that the source
    // names lack.
    EXPECT_EQ(text.find("from \"./"), std::string::npos) << e.path();
  }

  // GTEST_SKIP returns from the test, so nothing below it runs without node.
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  ASSERT_TRUE(fs::write_file(out / "package.json", "{\"type\": \"module\"}"));
  ASSERT_TRUE(fs::write_file(p.root / "hooks.mjs",
                             "import { pathToFileURL } from 'node:url';\n"
                             "const OUT = " + std::string("\"") + out.string() + "\";\n"
                             "export async function resolve(specifier, ctx, next) {\n"
                             "  if (specifier.startsWith('/') && !specifier.startsWith(OUT)) return next(pathToFileURL(OUT + specifier).href, ctx);\n"
                             "  return next(specifier, ctx);\n}\n"));
  // A worker stands in for the browser's: it loads its URL's path from the output directory.
  ASSERT_TRUE(fs::write_file(p.root / "register.mjs",
                             "import { register } from 'node:module';\nimport { pathToFileURL } from 'node:url';\n"
                             "register('./hooks.mjs', import.meta.url);\n"
                             "const OUT = \"" + out.string() + "\";\n"
                             "globalThis.Worker = class { constructor(url) {"
                             " this.ready = import(pathToFileURL(OUT + new URL(url).pathname).href); } };\n"));
  std::string main_out = file_of("src/main.js");
  std::string cmd = "cd " + p.root.string() + " && node --import ./register.mjs " + (out / main_out).string() + " 2>&1";
  // For greet the chain is "hi " + "1.0" + "!" + "function", running through util, cycle-a and
  // cycle-b. The worker takes the same path with "w". The plain sheet has no class map and prints
  // as {}.
  EXPECT_EQ(run_command(cmd),
            "{\"greet\":\"hi 1.0!function\",\"card\":\"_card_1a2b3c\",\"plain\":{},\"logo\":\"/src/logo.svg\","
            "\"add\":5,\"same\":true,\"lazy\":42,\"worker\":\"hi w!function\"}\n");
}

// A CommonJS package whose exports are made at run time: named imports and
// re-exports read them from the exports object, which no text scan can list.
TEST(Emit, NamedImportsOfCommonJsReadTheExportsAtRunTime) {
  Project p;
  // The same package is imported in several forms: named, renamed, default, "default as",
  // namespace, and default with namespace. Version arrives through a re-export in again.js, so
  // that the indirect path is covered too.
  p.file("src/main.js",
         "import { chunk, sum as total } from \"dyn\";\n"
         "import whole, { sum, default as same } from \"dyn\";\n"
         "import { version } from \"./again.js\";\n"
         "import * as ns from \"dyn\";\n"
         "import other, * as ns2 from \"dyn\";\n"
         "console.log(JSON.stringify({ chunk: chunk([1, 2, 3], 2), total: total([1, 2]), sum: sum === whole.sum,"
         " same: same === whole, version, ns: ns.sum([2, 3]), def: ns.default === whole && ns2.default === other }));\n");
  // Written as a minifier writes it.
  p.file("src/again.js", "import{chunk as c}from\"dyn\";import D,{sum as s}from\"dyn\";export{version,chunk}from\"dyn\";"
         "export const n=c.length+(D.sum===s?0:1);\n");
  p.file("node_modules/dyn/package.json", "{\"main\": \"index.js\"}");
  // Just version stands in the text as a property of api. The names chunk and sum are copied in by
  // a loop over impl, so they exist once the file has run.
  p.file("node_modules/dyn/index.js",
         "var api = { version: '2.0' };\n"
         "var impl = { chunk: function (a, n) { var o = []; for (var i = 0; i < a.length; i += n) o.push(a.slice(i, i + n));"
         " return o; }, sum: function (a) { return a.reduce(function (x, y) { return x + y; }, 0); } };\n"
         "Object.keys(impl).forEach(function (k) { api[k] = impl[k]; });\n"
         "module.exports = api;\n");
  auto printed = emit_and_run_main(p);
  if (!printed) GTEST_SKIP() << "node is not installed";
  // chunk([1, 2, 3], 2) slices at 0 and 2 and gives [1,2] and [3]; total adds 1 + 2, and ns.sum
  // adds 2 + 3.
  EXPECT_EQ(*printed, "{\"chunk\":[[1,2],[3]],\"total\":3,\"sum\":true,\"same\":true,\"version\":\"2.0\",\"ns\":5,\"def\":true}\n");
}

// CommonJS files that require each other: each runs on its first require, so
// the one required while the other is still running gets its exports as far
// as they are filled instead of the page failing with a ReferenceError
// (readable-stream's Duplex and Readable, and files that both require each
// other at the top).
TEST(Emit, CommonJsFilesRequiringEachOtherInACycle) {
  Project p;
  // Each package stands for one shape of cycle: streamish closes its cycle when a stream is
  // constructed, circ closes it while both files are still loading.
  p.file("src/main.js",
         "import { Duplex, Readable } from \"streamish\";\nimport a from \"circ\";\n"
         "const d = new Duplex();\n"
         "console.log(JSON.stringify({ duplex: d.read() + d.write(), inherits: d instanceof Readable,"
         " early: a.early, late: a.late, seen: a.fromB === undefined || a.fromB.startsWith(\"a-early/\") }));\n");
  p.file("node_modules/streamish/package.json", "{\"main\": \"index.js\"}");
  // After the first line exports is the Readable function itself, so the two assignments add
  // properties to that function, and the package's main export can be called as well as read for
  // Duplex.
  p.file("node_modules/streamish/index.js",
         "exports = module.exports = require('./readable.js');\nexports.Readable = exports;\n"
         "exports.Duplex = require('./duplex.js');\n");
  // Readable asks for Duplex only when a stream is made; Duplex extends Readable as it loads.
  p.file("node_modules/streamish/readable.js",
         "module.exports = Readable;\nvar Duplex;\n"
         "function Readable() { Duplex = Duplex || require('./duplex.js'); this.duplex = this instanceof Duplex; }\n"
         "Readable.prototype.read = function () { return 'r'; };\n");
  // By the time index.js requires this file, readable.js has finished, so Readable.prototype can
  // be used right away. The other direction waits for the first constructor call.
  p.file("node_modules/streamish/duplex.js",
         "var Readable = require('./readable.js');\nmodule.exports = Duplex;\n"
         "function Duplex() { Readable.call(this); }\n"
         "Duplex.prototype = Object.create(Readable.prototype);\n"
         "Duplex.prototype.write = function () { return this.duplex ? 'w' : '?'; };\n");
  p.file("node_modules/circ/package.json", "{\"main\": \"a.js\"}");
  // The order of these lines is the point: early is set before b.js is required and late after it,
  // so b.js sees one and not the other.
  p.file("node_modules/circ/a.js",
         "exports.early = 'a-early';\nvar b = require('./b.js');\nexports.fromB = b.seen;\nexports.late = 'a-late';\n");
  // When a.js is the first to run, a.late is still undefined here and seen becomes
  // "a-early/undefined".
  p.file("node_modules/circ/b.js", "var a = require('./a.js');\nexports.seen = a.early + '/' + a.late;\n");
  auto printed = emit_and_run_main(p);
  if (!printed) GTEST_SKIP() << "node is not installed";
  // The constructor sets this.duplex to true because the object is an instance of Duplex, so
  // write() gives "w" rather than "?", and read() adds the "r" in front.
  EXPECT_EQ(*printed, "{\"duplex\":\"rw\",\"inherits\":true,\"early\":\"a-early\",\"late\":\"a-late\",\"seen\":true}\n");
}

// What require gives for files that are no scripts: a JSON file's value and,
// for a module the browser field turns off, an empty object (not an ES
// namespace with a "default" key, which code that walks the keys would see).
TEST(Emit, RequireOfJsonAndOfATurnedOffModuleGivesTheValue) {
  Project p;
  p.file("src/main.js", "import codes from \"codes\";\nconsole.log(JSON.stringify(codes));\n");
  // The browser field turns off one file of the package and one built-in; both have to reach
  // require as an empty object.
  p.file("node_modules/codes/package.json", R"({"main": "index.js", "browser": {"./node.js": false, "fs": false}})");
  p.file("node_modules/codes/index.js",
         "var table = require('./codes.json');\nvar fs = require('fs');\nvar node = require('./node.js');\n"
         "module.exports = { keys: Object.keys(table), ok: table['200'], fs: Object.keys(fs).length,"
         " node: Object.keys(node).length };\n");
  // JavaScript lists integer-like keys in ascending order, so the printed order is 200, 404
  // whatever the order in the file.
  p.file("node_modules/codes/codes.json", R"({"200": "OK", "404": "Not Found"})");
  // Were this file loaded, fs would be the empty object, module.exports would become undefined,
  // and Object.keys in index.js would throw on it.
  p.file("node_modules/codes/node.js", "module.exports = require('fs').readFileSync;\n");
  auto printed = emit_and_run_main(p);
  if (!printed) GTEST_SKIP() << "node is not installed";
  // A namespace wrapper would show up at once: "default" would join the key list, and the two
  // counts would be 1 instead of 0.
  EXPECT_EQ(*printed, "{\"keys\":[\"200\",\"404\"],\"ok\":\"OK\",\"fs\":0,\"node\":0}\n");
}

// A module that names dozens of others is looked up by its specifiers
// rather than by search: every kind of import is named as it is in a module
// that names a few (one specifier twice, a stylesheet's class map, JSON, a
// file named by new URL(), named imports of CommonJS that requires dozens).
TEST(Emit, ModulesNamingManyOthersAreNamedAsThoseNamingFew) {
  // The same assertions run for a module with few imports and for one with eighty more, so a
  // difference between the two ways of looking up a name fails one of the rounds.
  for (int padding : {0, 80}) {
    SCOPED_TRACE("padding " + std::to_string(padding));
    Project p;
    // The sums start at "0" so that the generated expressions are valid without padding. With two
    // modules the text is "0 + p0 + p1".
    std::string main, sum = "0", required, cjs_sum = "0";
    for (int i = 0; i < padding; ++i) {
      main += "import { v as p" + std::to_string(i) + " } from \"./pad/p" + std::to_string(i) + ".js\";\n";
      sum += " + p" + std::to_string(i);
      p.file("src/pad/p" + std::to_string(i) + ".js", "export const v = " + std::to_string(i) + ";\n");
      required += "var r" + std::to_string(i) + " = require('./r" + std::to_string(i) + ".js');\n";
      cjs_sum += " + r" + std::to_string(i);
      // These modules export a bare number instead of an object, so require has to hand back
      // module.exports as it is.
      p.file("node_modules/dyn/r" + std::to_string(i) + ".js", "module.exports = " + std::to_string(i) + ";\n");
    }
    // The modules that matter come after the padding, and one.js is named twice, once by an import
    // and once by a re-export.
    main += "import { v as first } from \"./one.js\";\n"
            "import styles from \"./app.module.css\";\n"
            "import data from \"./data.json\";\n"
            "import { total } from \"dyn\";\n"
            "export { v as again } from \"./one.js\";\n"
            "const logo = new URL(\"./logo.svg\", import.meta.url).pathname;\n"
            "console.log(JSON.stringify({ sum: " + sum + ", first, card: styles.card, data, total, logo }));\n";
    p.file("src/main.js", main);
    p.file("src/one.js", "export const v = \"one\";\n");
    p.file("src/app.module.css", ".card { color: red; }\n");
    p.file("src/data.json", "{\"n\": 7}");
    p.file("src/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    p.file("node_modules/dyn/package.json", "{\"main\": \"index.js\"}");
    p.file("node_modules/dyn/index.js", required + "exports.total = " + cjs_sum + ";\n");
    auto printed = emit_and_run_main(p);
    if (!printed) GTEST_SKIP() << "node is not installed";
    // The padding modules export 0 to padding - 1, so 80 of them add up to 80 * 79 / 2 = 3160;
    // with none the product is 0. The CommonJS total is the same sum.
    const int n = padding * (padding - 1) / 2;
    EXPECT_EQ(*printed, "{\"sum\":" + std::to_string(n) + ",\"first\":\"one\",\"card\":\"_card_1a2b3c\","
                        "\"data\":{\"n\":7},\"total\":" + std::to_string(n) + ",\"logo\":\"/src/logo.svg\"}\n");
  }
}

// An import's query picks the form of the file: its text, the stylesheet's
// CSS as a string, a worker constructor (the worker's own module emitted
// too); a package's browser field turning a file or built-in off gives an
// empty module. Each form is a module apart from the plain file.
TEST(Emit, LoadQueriesAndBrowserFalse) {
  Project p;
  // The sheet a.css is imported twice, with and without ?inline, and both forms must appear in the
  // manifest under keys of their own.
  p.file("src/main.js",
         "import text from \"./note.txt?raw\";\nimport css from \"./a.css?inline\";\nimport sheet from \"./a.css\";\n"
         "import W from \"./w.js?worker\";\nimport pkg from \"pkg\";\nexport { text, css, sheet, W, pkg };\n");
  p.file("src/note.txt", "say \"hi\"\n");
  p.file("src/a.css", ".a{color:red}");
  p.file("src/w.js", "postMessage(1);\n");
  p.file("node_modules/pkg/package.json", R"({"main": "index.js", "browser": {"./node.js": false, "fs": false}})");
  p.file("node_modules/pkg/index.js", "import n from \"./node.js\";\nimport fs from \"fs\";\nexport default [n, fs];\n");
  // This file throws when it runs, as code meant for node might in a browser; the browser field
  // has to keep it out of the output.
  p.file("node_modules/pkg/node.js", "throw new Error(\"node only\");\n");
  auto engine = build(p);
  ASSERT_TRUE(engine) << engine.error().chain();
  OutputSettings s;
  s.entry = {"src/main.js"};
  s.verify_output = true;
  auto out = p.root / "dist";
  auto st = emit_output(*engine, s, out);
  ASSERT_TRUE(st) << st.error().chain();
  auto manifest = *fs::read_file(out / "manifest.json");
  auto text_of = [&](const std::string& key) {
    auto at = manifest.find("\"" + key + "\"");
    if (at == std::string::npos) return std::string("(no " + key + ")");
    auto rest = manifest.substr(manifest.find("\"file\": \"", at) + 9);
    return *fs::read_file(out / rest.substr(0, rest.find('"')));
  };
  // The file's text becomes a JavaScript string literal, so its quotes and its newline come out
  // escaped.
  EXPECT_EQ(text_of("src/note.txt?raw"), "export default \"say \\\"hi\\\"\\n\";\n");
  EXPECT_EQ(text_of("src/a.css?inline"), "export default \".a{color:red}\";\n");
  EXPECT_EQ(text_of("src/a.css"), ".a{color:red}");
  auto worker = text_of("src/w.js?worker");
  // The query gives a constructor to call, not the worker's own code. That code is a separate
  // module, checked below under src/w.js without the query.
  EXPECT_NE(worker.find("export default function WorkerWrapper(options)"), std::string::npos) << worker;
  EXPECT_NE(worker.find("new Worker(new URL(\"/src/w."), std::string::npos) << worker;
  EXPECT_EQ(text_of("src/w.js"), "postMessage(1);\n");
  EXPECT_EQ(text_of("node_modules/pkg/node.js?empty"), "export default {};\n");
  // The built-in fs has no file in the project, so its empty form is keyed by the package.json
  // that turned it off.
  EXPECT_EQ(text_of("node_modules/pkg/package.json?empty"), "export default {};\n");
  EXPECT_EQ(manifest.find("\"node_modules/pkg/node.js\""), std::string::npos) << "the file turned off is not emitted";
  // Only the plain stylesheet is linked.
  auto index = *fs::read_file(out / "index.html");
  EXPECT_NE(index.find("rel=\"stylesheet\" href=\"/src/a."), std::string::npos) << index;
}

// Emits the fixture, edits one module and emits into the same directory again. An output's name
// carries a hash and importers contain the names of what they import, so the change has to travel
// upwards: cycle-b, then cycle-a, util and main.
TEST(Emit, ChangedDependencyRenamesItsImporters) {
  Project p;
  make_fixture(p);
  // Reads the manifest anew on each call, so the names it gives belong to the latest emission. The
  // first set therefore has to be stored before the second one runs.
  auto name_of = [&](const std::string& key) {
    auto manifest = *fs::read_file(p.root / "dist" / "manifest.json");
    auto s = manifest.substr(manifest.find("\"" + key + "\""));
    s = s.substr(s.find("\"file\": \"") + 9);
    return s.substr(0, s.find('"'));
  };
  OutputSettings s;
  s.entry = {"src/main.js"};
  {
    auto engine = build(p);
    ASSERT_TRUE(engine);
    ASSERT_TRUE(emit_output(*engine, s, p.root / "dist"));
  }
  auto main1 = name_of("src/main.js"), util1 = name_of("src/util.js"), lazy1 = name_of("src/lazy.js");
  auto a1 = name_of("src/cycle-a.js");
  // The import stays and just the returned value changes, so the module graph has the same shape
  // in both builds. The text of cycle-a.js is not touched, yet it must get a new name.
  p.file("src/cycle-b.js", "import { helper } from \"./cycle-a\";\nexport const b = () => \"changed\";\n");
  {
    auto engine = build(p);
    ASSERT_TRUE(engine);
    auto emitted = emit_output(*engine, s, p.root / "dist");
    ASSERT_TRUE(emitted) << emitted.error().chain();
  }
  EXPECT_NE(name_of("src/cycle-a.js"), a1) << "a member of the changed cycle";
  EXPECT_NE(name_of("src/util.js"), util1) << "imports the cycle";
  EXPECT_NE(name_of("src/main.js"), main1);
  // lazy.js imports nothing. That main.js imports it does not matter, since changes travel from
  // the imported module to the importer and not back.
  EXPECT_EQ(name_of("src/lazy.js"), lazy1) << "unrelated to the change";
  EXPECT_FALSE(stdfs::exists(p.root / "dist" / main1)) << "the old output is gone";
}

// A rewritten specifier changes its line's length: the source map still
// points what follows it at its original column, and a CommonJS module's
// mappings move down with the wrapper's lines.
TEST(Emit, SourceMapsFollowRewrittenSpecifiers) {
  Project p;
  // The comment in front holds one two-byte and one four-byte character, six bytes that count as
  // three UTF-16 units. A column computed in bytes would be three too high from there on.
  p.file("src/mapped.js",
         "/*\xC3\xBC\xF0\x9F\x98\x80*/import { v } from \"./cjs-mapped.js\"; export const x = v;\n"
         "import { w } from \"./w\"; export const y = w;\n"
         "import { z } from \"./inline-mapped.js\";\n");
  p.file("src/w.js", "export const w = 2;\n");
  // Its map travels in its code.
  p.file("src/inline-mapped.js", "import { w } from \"./w\"; export const z = w;\n");
  // A CommonJS file, so emission puts wrapper code around it and its one statement moves to a
  // later line.
  p.file("src/cjs-mapped.js", "exports.v = 1;\n");
  auto engine = build(p, "src/mapped.js");
  ASSERT_TRUE(engine) << engine.error().chain();
  OutputSettings s;
  s.entry = {"src/mapped.js"};
  auto out = p.root / "dist";
  ASSERT_TRUE(emit_output(*engine, s, out));
  auto manifest = *fs::read_file(out / "manifest.json");
  auto file_of = [&](const std::string& key) {
    auto rest = manifest.substr(manifest.find("\"file\": \"", manifest.find("\"" + key + "\"")) + 9);
    return rest.substr(0, rest.find('"'));
  };
  // Generated line and column of every mapping, keyed by its original position.
  auto mappings_of = [&](const std::string& key) {
    std::map<std::pair<long long, long long>, std::pair<std::size_t, long long>> at;
    auto map = fs::read_file(out / (file_of(key) + ".map"));
    // A module without a side file keeps its map in its last comment, so the text after the final
    // "base64," is decoded instead.
    if (!map) {  // carried inline
      auto text = *fs::read_file(out / file_of(key));
      auto marker = text.rfind("base64,");
      if (marker != std::string::npos) map = text::base64_decode(text.substr(marker + 7));
    }
    EXPECT_TRUE(map) << key;
    // EXPECT_TRUE does not stop the lambda, so this return is what prevents reading an empty
    // optional.
    if (!map) return at;
    auto doc = json::parse(*map);
    auto lines = transform::decode_mappings(*doc->as_object()->find("mappings")->as_string());
    EXPECT_TRUE(lines);
    // The same holds for lines, which the loop condition tests before each use. In a segment,
    // index 0 is the generated column, 2 the original line and 3 the original column.
    for (std::size_t l = 0; lines && l < lines->size(); ++l)
      for (const auto& seg : (*lines)[l]) at[{seg[2], seg[3]}] = {l, seg[0]};
    return at;
  };
  // Splits at newlines and keeps just the lines that end in one; text after the last newline is
  // dropped.
  auto text_lines = [&](const std::string& key) {
    std::vector<std::string> lines;
    std::string text = *fs::read_file(out / file_of(key)), line;
    for (char c : text) {
      if (c == '\n') lines.push_back(std::exchange(line, ""));
      else line += c;
    }
    return lines;
  };

  auto entry_map = mappings_of("src/mapped.js");
  auto main_lines = text_lines("src/mapped.js");
  // Three source lines and the sourceMappingURL line.
  ASSERT_EQ(main_lines.size(), 4u);
  EXPECT_EQ(main_lines[3], "//# sourceMappingURL=" + stdfs::path(file_of("src/mapped.js")).filename().string() + ".map");
  ASSERT_NE(main_lines[0].find("\"/src/cjs-mapped."), std::string::npos) << main_lines[0];
  // The first two lines are the ones with an export behind an import; the third consists of an
  // import alone.
  for (std::size_t l = 0; l < 2; ++l) {
    auto& line = main_lines[l];
    // Repeats the source up to the export, because its length is the export's original column: 44
    // units for the first line and 25 for the second.
    std::string original_line = l == 0 ? "/*\xC3\xBC\xF0\x9F\x98\x80*/import { v } from \"./cjs-mapped.js\"; "
                                       : "import { w } from \"./w\"; ";
    auto original = static_cast<long long>(utf16_length(original_line));
    auto generated = static_cast<long long>(utf16_length(line.substr(0, line.find("export"))));
    // If the rewritten specifier had the old length, a map left unadjusted would pass the checks
    // below.
    ASSERT_NE(generated, original) << "the specifier changed length";
    auto source_line = static_cast<long long>(l);
    // A position without a mapping reads as {0, 0} through operator[], which cannot equal a column
    // behind the specifier.
    EXPECT_EQ(entry_map[std::make_pair(source_line, original)], std::make_pair(l, generated)) << line;
    EXPECT_EQ(entry_map[std::make_pair(source_line, 0LL)], std::make_pair(l, 0LL));
  }

  auto inline_map = mappings_of("src/inline-mapped.js");
  auto inline_line = text_lines("src/inline-mapped.js").at(0);
  auto original = static_cast<long long>(utf16_length("import { w } from \"./w\"; "));
  auto generated = static_cast<long long>(utf16_length(inline_line.substr(0, inline_line.find("export"))));
  EXPECT_NE(generated, original);
  // The same check for a map that emission has to decode from the module's comment and adjust
  // there.
  EXPECT_EQ(inline_map[std::make_pair(0LL, original)], std::make_pair(std::size_t{0}, generated)) << inline_line;

  auto cjs = mappings_of("src/cjs-mapped.js");
  auto cjs_lines = text_lines("src/cjs-mapped.js");
  auto row = std::find(cjs_lines.begin(), cjs_lines.end(), "exports.v = 1;") - cjs_lines.begin();
  // When the statement is not found, row equals the number of lines and fails here, before it is
  // used as an expected value.
  ASSERT_LT(static_cast<std::size_t>(row), cjs_lines.size());
  // A row above zero shows that wrapper lines stand in front of the statement; without them the
  // last check would prove nothing about moved mappings.
  EXPECT_GT(row, 0);
  EXPECT_EQ(cjs[std::make_pair(0LL, 0LL)], std::make_pair(static_cast<std::size_t>(row), 0LL));
}

// An external map is named by the last line of its module; hidden mode
// writes neither the map nor the line, and the file name's hash is of the
// code alone.
TEST(Emit, ExternalMapsAreReferencedFromTheirModule) {
  Project p;
  p.file("src/mapped.js", "export const x = 1;\n");
  std::string named_file;
  // Each mode emits into a directory of its own, so a map written by one cannot satisfy or fail
  // the check of another.
  for (std::string mode : {"external", "nosources", "hidden"}) {
    auto engine = build(p, "src/mapped.js");
    ASSERT_TRUE(engine) << engine.error().chain();
    OutputSettings s;
    s.entry = {"src/mapped.js"};
    s.source_map_mode = mode;
    auto out = p.root / ("dist-" + mode);
    ASSERT_TRUE(emit_output(*engine, s, out));
    auto manifest = *fs::read_file(out / "manifest.json");
    // The project has a single module, so the first "file" entry in the manifest is the right one.
    auto rest = manifest.substr(manifest.find("\"file\": \"") + 9);
    auto file = rest.substr(0, rest.find('"'));
    // The first mode sets the name and the later ones are compared with it. Were the comment line
    // or the map part of the hash, hidden mode would get a different name.
    if (named_file.empty()) named_file = file;
    EXPECT_EQ(file, named_file) << mode;
    auto text = *fs::read_file(out / file);
    auto map_name = stdfs::path(file).filename().string() + ".map";
    if (mode == "hidden") {
      EXPECT_EQ(text, "export const x = 1;\n");
      EXPECT_FALSE(stdfs::exists(out / (file + ".map")));
    } else {
      EXPECT_EQ(text, "export const x = 1;\n//# sourceMappingURL=" + map_name + "\n") << mode;
      EXPECT_TRUE(stdfs::exists(out / (file + ".map"))) << mode;
    }
  }
}

// A stylesheet's url() values name the files the build writes, also for a
// file that scripts would get inline; verification finds a url() whose file
// the output lacks.
TEST(Emit, StylesheetUrlsNameWrittenFiles) {
  Project p;
  p.file("src/main.js", "import \"./styles/app.css\";\n");
  // Mixes references that must be followed with text that must be left alone: a query and fragment
  // after a font name, quoted and bare URLs, a data URL, and url() inside a comment and inside a
  // string.
  p.file("src/styles/app.css",
         "@font-face{font-family:F;src:url(./fonts/f.woff2?v=1#x) format(\"woff2\")}\n"
         "body{background:url('img/dot.png'),url(data:image/png;base64,AAAA)}\n"
         "/* url(./not-a-ref.png) */ .a{content:\"url(./nor-this.png)\"}\n"
         ".h{background-image:image-set(\"img/one.png\" 1x,'img/two.png' type(\"image/png\") 2x)}\n");
  p.file("src/styles/fonts/f.woff2", "wOF2-bytes");
  p.file("src/styles/img/dot.png", "tiny");
  p.file("src/styles/img/one.png", "one");
  p.file("src/styles/img/two.png", "two");
  auto engine = build(p);
  ASSERT_TRUE(engine) << engine.error().chain();
  OutputSettings s;
  s.entry = {"src/main.js"};
  s.verify_output = true;
  auto out = p.root / "dist";
  ASSERT_TRUE(emit_output(*engine, s, out));
  std::string css;
  // The project has one stylesheet, so the loop ends with that file's text whichever order the
  // directory is listed in.
  for (const auto& e : stdfs::recursive_directory_iterator(out))
    if (e.path().extension() == ".css") css = *fs::read_file(e.path());
  // The query and the fragment stay on the URL, while the file is found and written without them.
  EXPECT_NE(css.find("url(/src/styles/fonts/f.woff2?v=1#x)"), std::string::npos) << css;
  EXPECT_NE(css.find("url('/src/styles/img/dot.png')"), std::string::npos) << css;
  EXPECT_NE(css.find("url(data:image/png;base64,AAAA)"), std::string::npos) << css;
  EXPECT_NE(css.find("url(./not-a-ref.png)"), std::string::npos) << css;
  // The bytes are compared as well, so a file written under the right name with the wrong content
  // is noticed.
  EXPECT_EQ(*fs::read_file(out / "src/styles/fonts/f.woff2"), "wOF2-bytes");
  EXPECT_EQ(*fs::read_file(out / "src/styles/img/dot.png"), "tiny");
  // image-set() names its images by strings too: each is written, its URL rewritten.
  EXPECT_NE(css.find("image-set(\"/src/styles/img/one.png\" 1x,'/src/styles/img/two.png' type(\"image/png\") 2x)"),
            std::string::npos)
      << css;
  EXPECT_EQ(fs::read_file(out / "src/styles/img/two.png").value_or(""), "two");

  // A root-relative URL with no file behind it passes the build, as the next assertion shows, and
  // is caught when emission verifies the output.
  p.file("src/styles/app.css", ".b{background:url(/gone.png)}\n");
  engine = build(p);
  ASSERT_TRUE(engine) << engine.error().chain();
  auto failed = emit_output(*engine, s, p.root / "dist2");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("verification failed: 1 error"), std::string::npos) << failed.error().message();
}

// A stylesheet's map, in a side file or inline in its comment, follows the
// url() values that emission rewrites.
TEST(Emit, StylesheetMapsFollowRewrittenUrls) {
  Project p;
  p.file("src/main.js", "import \"./mapped.css\";\nimport \"./inline-mapped.css\";\n");
  // The rule a takes 30 characters, so b starts at column 30. Rewriting img/dot.png to
  // /src/img/dot.png adds five, which moves b to column 35 in the output.
  const std::string css = "a{background:url(img/dot.png)}b{color:red}\n";
  p.file("src/mapped.css", css);
  p.file("src/inline-mapped.css", css);
  p.file("src/img/dot.png", "tiny");
  auto engine = build(p);
  ASSERT_TRUE(engine) << engine.error().chain();
  OutputSettings s;
  s.entry = {"src/main.js"};
  auto out = p.root / "dist";
  ASSERT_TRUE(emit_output(*engine, s, out));
  const long long original = static_cast<long long>(css.find("b{"));
  // Counts the sheets checked, because a loop over an output without stylesheets would pass
  // without testing anything.
  int seen = 0;
  for (const auto& e : stdfs::recursive_directory_iterator(out)) {
    if (e.path().extension() != ".css") continue;
    auto text = *fs::read_file(e.path());
    ASSERT_NE(text.find("url(/src/img/dot.png)"), std::string::npos) << text;
    std::optional<std::string> map;
    // The comment has to name this very sheet plus .map; anything else is taken as an inline map
    // and has to match the marker below.
    if (auto side = text.find("/*# sourceMappingURL=" + e.path().filename().string() + ".map */\n");
        side != std::string::npos) {
      map = fs::read_file(e.path().string() + ".map").value_or("");
    } else {
      constexpr std::string_view kMark = "/*# sourceMappingURL=data:application/json;base64,";
      auto at = text.rfind(kMark);
      ASSERT_NE(at, std::string::npos) << text;
      auto begin = at + kMark.size();
      if (auto decoded = text::base64_decode(std::string_view(text).substr(begin, text.find(" */", begin) - begin)))
        map = *decoded;
    }
    ASSERT_TRUE(map.has_value());
    auto doc = json::parse(*map);
    ASSERT_TRUE(doc && doc->is_object()) << *map;
    auto lines = transform::decode_mappings(*doc->as_object()->find("mappings")->as_string());
    // The stub made two segments on the first line, the start and the rule b. Their number must
    // survive, since [1] is read next.
    ASSERT_TRUE(lines && !lines->empty() && (*lines)[0].size() == 2) << *map;
    // The original column stays at 30, and the generated one has to equal where b stands in the
    // emitted text.
    EXPECT_EQ((*lines)[0][1][3], original);
    EXPECT_EQ((*lines)[0][1][0], static_cast<long long>(text.find("b{"))) << e.path() << "\n" << text;
    ++seen;
  }
  EXPECT_EQ(seen, 2);
}

// The styles a component carries name files and sheets relative to the
// component, as a stylesheet does: the files are written and the URLs point
// at them; a sheet it imports is linked in the page before the component's.
TEST(Emit, ComponentStylesNameWrittenFiles) {
  Project p;
  p.file("src/main.js", "import { c } from \"./ui/card.js\";\nconsole.log(c);\n");
  // The script itself names no styles; the stub hands them over because the path ends in card.js.
  // Their URLs count from src/ui, so ../shared/d.svg means src/shared/d.svg.
  p.file("src/ui/card.js", "export const c = 1;\n");
  p.file("src/ui/theme.css", ".t{color:red}\n");
  p.file("src/ui/img/c.png", "png-bytes");
  p.file("src/shared/d.svg", "<svg/>");
  auto engine = build(p);
  ASSERT_TRUE(engine) << engine.error().chain();
  OutputSettings s;
  s.entry = {"src/main.js"};
  s.verify_output = true;
  auto out = p.root / "dist";
  auto emitted = emit_output(*engine, s, out);
  ASSERT_TRUE(emitted) << emitted.error().chain();
  std::string sheet, sheet_name, theme_name;
  for (const auto& e : stdfs::recursive_directory_iterator(out)) {
    auto name = e.path().filename().string();
    // The hashes in the names are not known beforehand, so sheets are recognised by the start and
    // the end of the name. The full names are kept to find their links in the page.
    if (name.starts_with("card.") && name.ends_with(".css")) {
      sheet = *fs::read_file(e.path());
      sheet_name = name;
    }
    if (name.starts_with("theme.") && name.ends_with(".css")) theme_name = name;
  }
  ASSERT_FALSE(sheet.empty());
  EXPECT_NE(sheet.find(".c{background:url(/src/ui/img/c.png?v=2)}"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find(".d{mask:url('/src/shared/d.svg#m')}"), std::string::npos) << sheet;
  // A URL that is just a fragment points into the document and names no file, so it stays as
  // written.
  EXPECT_NE(sheet.find(".e{background:url(#g)}"), std::string::npos) << sheet;
  // The sheet it imports is linked instead.
  EXPECT_EQ(sheet.find("theme.css"), std::string::npos) << sheet;
  // value_or turns an unreadable file into an empty string, which fails the comparison instead of
  // ending the test with an exception.
  EXPECT_EQ(fs::read_file(out / "src/ui/img/c.png").value_or(""), "png-bytes");
  EXPECT_EQ(fs::read_file(out / "src/shared/d.svg").value_or(""), "<svg/>");
  auto index = fs::read_file(out / "index.html");
  ASSERT_TRUE(index);
  ASSERT_FALSE(theme_name.empty());
  auto theme_at = index->find(theme_name), sheet_at = index->find(sheet_name);
  ASSERT_NE(theme_at, std::string::npos) << *index;
  ASSERT_NE(sheet_at, std::string::npos) << *index;
  // Order in the page decides the cascade: an imported sheet comes before the rules that import
  // it, so the component's rules win when both are equally specific.
  EXPECT_LT(theme_at, sheet_at) << *index;

  // A file the styles name that is not there stops the build, as in a stylesheet.
  stdfs::remove(p.root / "src/ui/img/c.png");
  // This relative reference is resolved while the modules are built, so build() fails already,
  // unlike the root-relative /gone.png above, which is noticed at emission.
  EXPECT_FALSE(build(p));
}

// Emits one script with an imported sheet and styles of its own under three values of rtl, and
// looks for mirrored copies. The two kinds of stylesheet name their copies differently, so both
// names are checked.
TEST(Emit, RightToLeftCopiesOnlyInAutoMode) {
  Project p;
  p.file("src/widget.js", "import \"./side.css\";\nexport const w = 1;\n");
  // Minified on one line, as a production build emits it; the nested rule
  // comes out under its full selector.
  p.file("src/side.css", ".s{margin-left:2px;color:red;&:hover{padding-right:1px}}");
  // The setting is compared with its case: "Auto" must produce no copies, just as "manual" does.
  for (std::string mode : {"Auto", "manual", "auto"}) {
    auto engine = build(p, "src/widget.js");
    ASSERT_TRUE(engine) << engine.error().chain();
    OutputSettings s;
    s.entry = {"src/widget.js"};
    s.rtl = mode;
    auto out = p.root / ("dist-" + mode);
    ASSERT_TRUE(emit_output(*engine, s, out));
    std::vector<std::string> copies;
    std::string css_module, extracted;
    for (const auto& e : stdfs::recursive_directory_iterator(out)) {
      auto name = e.path().filename().string();
      // Copies of an imported sheet end in .css.rtl and those of a script's own styles in
      // .rtl.css, so both endings are collected.
      if (name.ends_with(".rtl") || name.ends_with(".rtl.css")) copies.push_back(name);
      if (name.starts_with("side.") && name.ends_with(".css")) css_module = name;
      // The copy widget….rtl.css also ends in .css and has to be excluded, or it could be taken
      // for the original, depending on the listing order.
      if (name.starts_with("widget.") && name.ends_with(".css") && !name.ends_with(".rtl.css")) extracted = name;
    }
    if (mode != "auto") {
      EXPECT_TRUE(copies.empty()) << mode;
      continue;
    }
    ASSERT_FALSE(css_module.empty());
    ASSERT_FALSE(extracted.empty());
    // theme.<hash>.css gets theme.<hash>.css.rtl; widget.<hash>.<hash>.css gets widget.<hash>.<hash>.rtl.css.
    auto css_copy = fs::read_file(out / "src" / (css_module + ".rtl"));
    ASSERT_TRUE(css_copy);
    // The copy holds just the declarations that depend on direction: margin-left and padding-right
    // get their logical names, while color is left out.
    EXPECT_EQ(*css_copy,
              "/* Auto-generated RTL CSS */\n[dir=\"rtl\"] {\n  .s {\n  margin-inline-start: 2px;\n\n  }\n"
              "  .s:hover {\n  padding-inline-end: 1px;\n\n  }\n}\n");
    // Removes the four characters of ".css", so that .rtl.css can be put in their place.
    auto stem = extracted.substr(0, extracted.size() - 4);
    auto extracted_copy = fs::read_file(out / "src" / (stem + ".rtl.css"));
    ASSERT_TRUE(extracted_copy);
    // The float:left that the stub gave to widget.js comes out in its logical form.
    EXPECT_NE(extracted_copy->find("float: inline-start;"), std::string::npos) << *extracted_copy;
    // Nothing links the copies.
    auto index = fs::read_file(out / "index.html");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->find(".rtl"), std::string::npos) << *index;
  }
}

}  // namespace
