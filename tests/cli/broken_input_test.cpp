// Broken projects as a user meets them: every failure exits with 1 and its
// report names the file, the line and column, and shows the source around it.
// Input far beyond hand-written sizes builds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "common/temp_dir.hpp"
#include "common/program.hpp"
#include "platform/process.hpp"

namespace vornel {
namespace {

namespace stdfs = std::filesystem;

// A project directory of its own for one test, filled from a map of relative path to content.
// Tests run the program inside it, so paths in its arguments, such as `nope.json`, are relative to
// this directory.
struct Project : vornel::testing::TempDir {
  // The base class is constructed before this member, so `path()` already names the directory when
  // the reference is bound.
  const stdfs::path& dir = path();
  explicit Project(const std::map<std::string, std::string>& files) : TempDir("vornel-broken") {
    for (const auto& [name, text] : files) write(name, text);
  }

  // Colour is off unless a test passes its own `env`, so expected text can be compared without
  // escape sequences. `log` is the level for the program's log lines, which the tests look for in
  // `out`, while the error report is read from `err`.
  process::RunOutput run(std::vector<std::string> args, std::vector<std::string> env = {"NO_COLOR=1"},
                         std::string log = "") const {
    // These entries have the form of arguments to `env`: `-u NO_COLOR` drops an inherited variable
    // and the assignments follow. They go in front so that a caller's `NO_COLOR=1` comes after the
    // removal and still counts. VORNEL_LOG is set in every run, so a level from the developer's
    // shell cannot change the output.
    env.insert(env.begin(), {"-u", "NO_COLOR", "VORNEL_LOG=" + log});
    return run_vornel(dir, env, args);
  }

  // The text with the project directory written as "<dir>".
  std::string relative(std::string text) const {
    const std::string d = dir.string();
    // The directory differs between runs, so expected reports cannot spell it out. With a
    // directory `/tmp/x`, the text `/tmp/x/src/main.ts` becomes `<dir>/src/main.ts`. The search
    // resumes at the replaced spot and ends because `<dir>` does not contain the path; this relies
    // on the path not being empty.
    for (std::size_t at = text.find(d); at != std::string::npos; at = text.find(d, at)) text.replace(at, d.size(), "<dir>");
    return text;
  }
};

// `src/main.ts` gives `{"entry": ["src/main.ts"]}` and a newline. The entry is pasted in without
// JSON escaping, so it must hold no quotes or backslashes.
std::string entry_config(std::string_view entry) { return "{\"entry\": [\"" + std::string(entry) + "\"]}\n"; }

// One row of the table: the files to write, the command line to run in their directory and the
// text expected back. `files` may be empty, as for a `--root` that does not exist.
struct BrokenCase {
  std::string name;
  std::map<std::string, std::string> files;
  std::vector<std::string> args;
  // It is compared for equality after the project directory is replaced, so one extra warning or a
  // changed blank line fails the case.
  std::string report;  // the whole of standard error
};

// A report opens with an `Error:` line, and what led to it follows under `Caused by:`. A single
// cause is only indented, while several may be numbered from 0, as for the configuration file that
// does not parse, whose code frame is then indented further. Failures with no source text to show,
// such as a bad `--config` path, have no frame. For a page script the line is that of its tag:
// `index.html:3` is the third line of the page, and the `?v=2` is left off the file name looked
// up.
TEST(BrokenInput, ExitsWithOneAndShowsWhereTheProblemIs) {
  // Lines and columns count from 1, and columns count characters, not bytes. In the multi-byte
  // case the stray `;` is character 33 but byte 38, and its caret stands in terminal column 35
  // because two characters before it are wide. A frame shows the neighbouring lines that exist.
  // Input that ends too early is reported after the last newline, so a file of two lines gives
  // 3:1. For an import the carets cover the specifier without its quotes: `left-pad` starts at
  // column 18 and gets eight.
  const std::vector<BrokenCase> cases = {
      {"ts syntax error at the start",
       {{"vornel.json", entry_config("src/main.ts")}, {"src/main.ts", "@@\nexport const a = 1;\n"}},
       {"build"},
       "Error: Failed to parse <dir>/src/main.ts: Expected `identifier` but found `@`\n\n"
       "Caused by:\n"
       "    src/main.ts:1:2: Expected `identifier` but found `@`\n"
       "    > 1 | @@\n"
       "        |  ^\n"
       "      2 | export const a = 1;\n"},
      {"tsx syntax error in the middle",
       {{"vornel.json", entry_config("src/App.tsx")},
        {"src/App.tsx", "export function App() {\n  return <div>{1 +}</div>;\n}\n"}},
       {"build"},
       "Error: Failed to parse <dir>/src/App.tsx: Unexpected token `}`\n\n"
       "Caused by:\n"
       "    src/App.tsx:2:19: Unexpected token `}`\n"
       "      1 | export function App() {\n"
       "    > 2 |   return <div>{1 +}</div>;\n"
       "        |                   ^\n"
       "      3 | }\n"},
      {"js syntax error at the end",
       {{"vornel.json", entry_config("src/main.js")}, {"src/main.js", "export const a = 1;\nexport function f() {\n"}},
       {"build"},
       "Error: Failed to parse <dir>/src/main.js: Expected `}` but found end of file\n\n"
       "Caused by:\n"
       "    src/main.js:3:1: Expected `}` but found end of file\n"
       "      2 | export function f() {\n"
       "    > 3 |\n"
       "        | ^\n"},
      {"a name declared twice (valid syntax the language rejects)",
       {{"vornel.json", entry_config("src/main.js")}, {"src/main.js", "let a = 1;\nvar a = 2;\nexport { a };\n"}},
       {"build"},
       "Error: Failed to parse <dir>/src/main.js: Identifier 'a' has already been declared\n\n"
       "Caused by:\n"
       "    src/main.js:2:5: Identifier 'a' has already been declared\n"
       "      1 | let a = 1;\n"
       "    > 2 | var a = 2;\n"
       "        |     ^\n"
       "      3 | export { a };\n"},
      {"multi-byte characters before the error count as one column each",
       {{"vornel.json", entry_config("src/main.ts")},
        {"src/main.ts", "const s = \"h\xc3\xa9llo \xe6\x97\xa5\xe6\x9c\xac\"; const t = ;\nexport { s, t };\n"}},
       {"build"},
       "Error: Failed to parse <dir>/src/main.ts: Unexpected token `;`\n\n"
       "Caused by:\n"
       "    src/main.ts:1:33: Unexpected token `;`\n"
       "    > 1 | const s = \"h\xc3\xa9llo \xe6\x97\xa5\xe6\x9c\xac\"; const t = ;\n"
       // The two wide characters take two terminal columns each.
       "        |                                   ^\n"
       "      2 | export { s, t };\n"},
      {"a tsconfig.json that does not read, which the module takes its settings from",
       {{"vornel.json", entry_config("src/main.ts")},
        {"src/main.ts", "export const a: number = 1;\n"},
        {"tsconfig.json", "{\n  \"compilerOptions\": {\n    \"jsx\": \"react-jsx\"\n    \"strict\": true\n  }\n}\n"}},
       {"build"},
       "Error: Failed to read tsconfig.json, which src/main.ts takes its settings from\n\n"
       "Caused by:\n"
       "    tsconfig.json:4:5: expected `,` or `}`\n"
       "      3 |     \"jsx\": \"react-jsx\"\n"
       "    > 4 |     \"strict\": true\n"
       "        |     ^\n"
       "      5 |   }\n"},
      {"css error at the start",
       {{"vornel.json", entry_config("src/main.js")},
        {"src/main.js", "import \"./style.css\";\n"},
        {"src/style.css", "}\na { color: red }\n"}},
       {"build"},
       "Error: CSS parse error in <dir>/src/style.css: Unexpected '}' at line 1, column 1\n\n"
       "Caused by:\n"
       "    src/style.css:1:1: Unexpected '}'\n"
       "    > 1 | }\n"
       "        | ^\n"
       "      2 | a { color: red }\n"},
      {"css error in the middle",
       {{"vornel.json", entry_config("src/main.js")},
        {"src/main.js", "import \"./style.css\";\n"},
        {"src/style.css", "a { color: red }\nb:: { color: blue }\nc { }\n"}},
       {"build"},
       "Error: CSS parse error in <dir>/src/style.css: Invalid selector: ':' must be followed by a pseudo-class name "
       "at line 2, column 1\n\n"
       "Caused by:\n"
       "    src/style.css:2:1: Invalid selector: ':' must be followed by a pseudo-class name\n"
       "      1 | a { color: red }\n"
       "    > 2 | b:: { color: blue }\n"
       "        | ^\n"
       "      3 | c { }\n"},
      {"css error at the end, after a multi-byte character",
       {{"vornel.json", entry_config("src/main.js")},
        {"src/main.js", "import \"./style.css\";\n"},
        {"src/style.css", "a { color: red } /* \xc3\xa9 */ b[x\n  color: blue;\n"}},
       {"build"},
       "Error: CSS parse error in <dir>/src/style.css: Unclosed '[' at line 1, column 27\n\n"
       "Caused by:\n"
       "    src/style.css:1:27: Unclosed '['\n"
       "    > 1 | a { color: red } /* \xc3\xa9 */ b[x\n"
       "        |                           ^\n"
       "      2 |   color: blue;\n"},
      {"a data module names its file",
       {{"vornel.json", entry_config("src/main.js")},
        {"src/main.js", "import d from \"./data.json\";\nexport default d;\n"},
        {"src/data.json", "{\n  \"a\": 1,\n  \"b\": oops\n}\n"}},
       {"build"},
       "Error: JSON parse error: expected value at line 3 column 8\n\n"
       "Caused by:\n"
       "    src/data.json:3:8: JSON parse error: expected value\n"
       "      2 |   \"a\": 1,\n"
       "    > 3 |   \"b\": oops\n"
       "        |        ^\n"
       "      4 | }\n"},
      {"a missing relative import",
       {{"vornel.json", entry_config("src/main.ts")},
        {"src/main.ts", "import { helper } from \"./utils/helper\";\nexport default helper;\n"}},
       {"build"},
       "Error: Cannot resolve module: ./utils/helper\n\n"
       "Caused by:\n"
       "    src/main.ts:1:25: no file src/utils/helper with one of the extensions .tsx, .ts, .jsx, .js, .mjs, .json, "
       ".css exists, nor an index file in src/utils/helper/\n"
       "    > 1 | import { helper } from \"./utils/helper\";\n"
       "        |                         ^^^^^^^^^^^^^^\n"
       "      2 | export default helper;\n"},
      {"a package that is not installed",
       {{"vornel.json", entry_config("src/main.ts")},
        {"src/main.ts", "export const a = 1;\nimport pad from 'left-pad';\nexport default pad;\n"}},
       {"build"},
       "Error: Cannot resolve module: left-pad\n\n"
       "Caused by:\n"
       "    src/main.ts:2:18: package \"left-pad\" is not installed: node_modules/left-pad does not exist\n"
       "      1 | export const a = 1;\n"
       "    > 2 | import pad from 'left-pad';\n"
       "        |                  ^^^^^^^^\n"
       "      3 | export default pad;\n"},
      {"a package without the requested subpath",
       {{"vornel.json", entry_config("src/main.ts")},
        {"node_modules/lodash/package.json", "{\"name\": \"lodash\", \"exports\": {\"./fp\": \"./fp.js\"}}"},
        {"src/main.ts", "import nope from \"lodash/nope\";\nexport default nope;\n"}},
       {"build"},
       "Error: Cannot resolve module: lodash/nope\n\n"
       "Caused by:\n"
       "    src/main.ts:1:19: package \"lodash\" is installed but has no subpath \"./nope\": its \"exports\" do not "
       "map it and no file node_modules/lodash/nope exists\n"
       "    > 1 | import nope from \"lodash/nope\";\n"
       "        |                   ^^^^^^^^^^^\n"
       "      2 | export default nope;\n"},
      {"a --config path that does not exist",
       {},
       {"--config", "nope.json", "build"},
       "Error: Failed to read the configuration file nope.json\n\n"
       "Caused by:\n"
       "    No such file or directory (os error 2)\n"},
      {"a configuration file that does not parse",
       {{"vornel.json", "{\n  \"out_dir\": \"dist\",\n  \"mode\": prod\n}\n"}},
       {"build"},
       "Error: Failed to parse the configuration file vornel.json\n\n"
       "Caused by:\n"
       "    0: expected value at line 3 column 11\n"
       "    1: vornel.json:3:11: expected value\n"
       "         2 |   \"out_dir\": \"dist\",\n"
       "       > 3 |   \"mode\": prod\n"
       "           |           ^\n"
       "         4 | }\n"},
      {"a --root that does not exist",
       {},
       {"--root", "nope", "build"},
       "Error: The project root nope does not exist\n"},
      // The page's module scripts must name files: the page keeps what names nothing as written.
      {"a page module script naming a missing file",
       {{"vornel.json", entry_config("src/main.js")},
        {"src/main.js", "export const a = 1;\n"},
        {"index.html", "<!doctype html>\n<script type=\"module\" src=\"/src/main.js\"></script>\n"
                       "<script type=\"module\" src=\"/src/missing.js?v=2\"></script>\n"}},
       {"build"},
       "Error: index.html:3: the module script \"/src/missing.js?v=2\" names no file: src/missing.js does not exist\n"},
      {"a page module script naming a folder",
       {{"vornel.json", entry_config("src/main.js")},
        {"src/main.js", "export const a = 1;\n"},
        {"index.html", "<!doctype html><script type=\"module\" src=\"./src/\"></script>\n"}},
       {"build"},
       "Error: index.html:1: the module script \"./src/\" names no file: src/ is not a file\n"},
      // What no branch builds would go out as a script that does not run (a stylesheet
      // the page links would be lost with it), as it would for an import.
      {"a page module script naming a text file",
       {{"vornel.json", entry_config("src/main.js")},
        {"src/main.js", "export const a = 1;\n"},
        {"src/notes.txt", "hello\n"},
        {"index.html", "<!doctype html><script type=\"module\" src=\"/src/notes.txt\"></script>\n"}},
       {"build"},
       "Error: No loader for 'src/notes.txt' (an entry of the build): an entry is a script, a stylesheet or a "
       "component\n\n"
       "Caused by:\n"
       "    while loading the entry \"src/notes.txt\"\n"},
      {"a page stylesheet in Sass",
       {{"vornel.json", entry_config("src/main.js")},
        {"src/main.js", "export const a = 1;\n"},
        {"src/a.scss", "$c: red;\na { color: $c; }\n"},
        {"index.html", "<!doctype html><link rel=\"stylesheet\" href=\"/src/a.scss\">\n"
                       "<script type=\"module\" src=\"/src/main.js\"></script>\n"}},
       {"build"},
       "Error: No loader for 'src/a.scss' (an entry of the build): Sass stylesheets are not supported; write the "
       "styles in CSS (or compile them to a .css file first)\n\n"
       "Caused by:\n"
       "    while loading the entry \"src/a.scss\"\n"},
      {"a configured entry of no kind",
       {{"vornel.json", entry_config("src/app.coffee")}, {"src/app.coffee", "square = (x) -> x * x\n"}},
       {"build"},
       "Error: No loader for 'src/app.coffee' (an entry of the build): an entry is a script, a stylesheet or a "
       "component\n\n"
       "Caused by:\n"
       "    while loading the entry \"src/app.coffee\"\n"},
      {"a page module script outside the project",
       {{"vornel.json", entry_config("src/main.js")},
        {"src/main.js", "export const a = 1;\n"},
        {"index.html", "<!doctype html><script type=\"module\" src=\"/../outside.js\"></script>\n"}},
       {"build"},
       "Error: index.html:1: the module script \"/../outside.js\" is outside the project root <dir>\n"},
      // (A page whose module scripts exist is built from them; this one names a file not written yet.)
      {"no configuration and no default entry",
       {{"index.html", "<html><body><script type=\"module\" src=\"/src/main.ts\"></script></body></html>\n"}},
       {"build"},
       "Error: Cannot resolve module: src/index.tsx\n\n"
       "Caused by:\n"
       "    no configuration file was found, so the default entry \"src/index.tsx\" was tried and does not exist; "
       "name the entry module with \"entry\" in vornel.json, for example { \"entry\": [\"src/main.ts\"] }\n"
       "    index.html loads the module script \"/src/main.ts\": \"entry\": [\"src/main.ts\"] names it\n"},
  };
  // Each case gets a fresh project, so no output or cached result of one build can affect the
  // next. The checks do not stop the test, so one run shows every case that differs.
  for (const auto& c : cases) {
    // The rows share the same two checks, so without the trace a failure would not say which row
    // it came from.
    SCOPED_TRACE(c.name);
    Project p(c.files);
    auto r = p.run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(p.relative(r.err), c.report);
  }
}

TEST(BrokenInput, ParseWarningsCarryTheLocation) {
  // The first line is valid, so the error has to be placed on the second: in `let b = (;` the
  // semicolon is the tenth character, which gives 2:10.
  Project p({{"vornel.json", entry_config("src/main.ts")}, {"src/main.ts", "let a = 1;\nlet b = (;\n"}});
  // At level `warn` the parse error is also written to the log. The checks below read `out`, not
  // the report in `err`.
  auto r = p.run({"build"}, {"NO_COLOR=1"}, "warn");
  EXPECT_EQ(r.exit_code, 1);
  // The log line keeps the diagnostic's debug form and adds where it is.
  EXPECT_NE(r.out.find("WARN divuduvevi_rovu::transform: Parse error in " + p.dir.string() + "/src/main.ts: Diagnostic {"),
            std::string::npos)
      << r.out;
  // The newline in front requires the location to begin a line of its own. The absolute path in
  // the log line above it therefore cannot satisfy this check.
  EXPECT_NE(r.out.find("\nsrc/main.ts:2:10: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("> 2 | let b = (;\n"), std::string::npos) << r.out;
}

// An entry the configuration names that is not there gives way to the page's
// scripts, and the log says so (a misspelt second entry was left out without
// a word); with no configuration file the default entry gives way silently.
TEST(BrokenInput, AMissingConfiguredEntryBesideAPageIsNamed) {
  const std::string page = "<!doctype html><script type=\"module\" src=\"/src/main.js\"></script>\n";
  // The second entry is a misspelling of `src/admin.js`, which does exist. The page loads only
  // `src/main.js`, so the build can succeed without the wrong name, and the log is the only place
  // where the user would learn of it.
  Project p({{"vornel.json", "{\"entry\": [\"src/main.js\", \"src/admni.js\"]}"},
             {"src/main.js", "console.log(1);\n"},
             {"src/admin.js", "console.log(2);\n"},
             {"index.html", page}});
  auto r = p.run({"build"}, {"NO_COLOR=1"}, "warn");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("The entry \"src/admni.js\" named in vornel.json does not exist; the build has the page's "
                       "scripts without it"),
            std::string::npos)
      << r.out;
  // The entry that exists must not be reported along with the one that does not.
  EXPECT_EQ(r.out.find("\"src/main.js\" named in"), std::string::npos) << r.out;

  // The same page without vornel.json. The default entry `src/index.tsx` is absent here too, but
  // the user never named it, so the log must not mention a file that does not exist.
  Project bare({{"src/main.js", "console.log(1);\n"}, {"index.html", page}});
  auto b = bare.run({"build"}, {"NO_COLOR=1"}, "warn");
  EXPECT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(b.out.find("does not exist"), std::string::npos) << b.out;
}

// A glob pattern that matches nothing is named once in every build: a cold
// one (the module's hash and its transform both expand the calls; it was said
// twice), a warm one that keeps the output, one after an edit, and beside an
// import of the same file as text, which is not expanded at all.
TEST(BrokenInput, AGlobThatMatchesNothingIsNamedOnceABuild) {
  const std::string main =
      "import text from './main.js?raw';\n"
      "export const pages = import.meta.glob('./pages/*.js');\n"
      "export const none = import.meta.glob('./none/*.md', { eager: true });\n"
      "console.log(text.length, pages, none);\n";
  Project p({{"vornel.json", entry_config("src/main.js")}, {"src/main.js", main}, {"src/pages/a.js", "export default 1;\n"}});
  auto count = [](const std::string& out, std::string_view what) {
    std::size_t n = 0;
    // The search moves on by one character after a match, so repeated messages are counted
    // separately, even on the same line.
    for (auto at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
    return n;
  };
  const std::string said = "import.meta.glob(\"./none/*.md\") in src/main.js matches no file";
  // The order matters, because all three builds share one project: the warm build needs what the
  // cold one left, and the edited build must find results that have become stale. Declaring `step`
  // as a string makes the comparison below compare text and not pointers.
  for (const std::string step : {"cold", "warm", "edited"}) {
    // A trailing comment changes the bytes of the module but not its glob calls, so it has to be
    // processed again with the same single message as the result.
    if (step == "edited") p.write("src/main.js", main + "// edited\n");
    auto r = p.run({"build"}, {"NO_COLOR=1"}, "warn");
    // A failed build ends the test here, since the later steps depend on its results.
    ASSERT_EQ(r.exit_code, 0) << step << "\n" << r.err;
    EXPECT_EQ(count(r.out, said), 1u) << step << "\n" << r.out;
    // The pattern that matches a file must not appear in the log at all.
    EXPECT_EQ(count(r.out, "./pages/*.js"), 0u) << step << "\n" << r.out;
  }
}

// Every recoverable error is logged; only the first ones carry a code frame
// (each frame locates its line from the text's start: a line of 20,000 errors
// took minutes to report).
TEST(BrokenInput, ManyParseWarningsAreLoggedWithFramesForTheFirst) {
  std::string source = "export let a = 1;\n";
  for (int i = 0; i < 30; ++i) source += "--a--;\n";
  Project p({{"vornel.json", entry_config("src/main.js")}, {"src/main.js", source}});
  auto r = p.run({"build"}, {"NO_COLOR=1"}, "warn");
  auto count = [&](std::string_view what) {
    std::size_t n = 0;
    for (auto at = r.out.find(what); at != std::string::npos; at = r.out.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Parse error in "), 30u) << r.out;
  // Only a frame puts the relative path at the start of a line; the log lines carry the absolute
  // path further in. This therefore counts frames and not errors.
  EXPECT_EQ(count("\nsrc/main.js:"), 20u) << r.out;
  EXPECT_NE(r.out.find("\nsrc/main.js:21:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\nsrc/main.js:22:"), std::string::npos) << r.out;
}

TEST(BrokenInput, ImportsKeptAsWrittenAreResolved) {
  // An import only used as a value nowhere is dropped by the type stripper,
  // unless tsconfig.json asks for imports to stay as written.
  const std::map<std::string, std::string> files = {
      {"vornel.json", entry_config("src/main.ts")},
      {"src/main.ts", "import { unused } from \"./missing\";\nexport const a = 1;\n"}};
  Project plain(files);
  // The import is dropped before anything looks for `./missing`, so the build passes although no
  // such file exists.
  EXPECT_EQ(plain.run({"build"}).exit_code, 0);
  // Each option is set alone, so both are shown to keep the import without help from the other.
  for (std::string_view option : {"verbatimModuleSyntax", "preserveValueImports"}) {
    SCOPED_TRACE(option);
    auto with = files;
    // The comment and the trailing comma are deliberate: they are allowed in tsconfig.json but not
    // in strict JSON. A reader that rejected them would fail with a different first line and so
    // fail this test.
    with["tsconfig.json"] = "{\n  // strict module output\n  \"compilerOptions\": {\"" + std::string(option) + "\": true,},\n}\n";
    Project kept(with);
    auto r = kept.run({"build"});
    EXPECT_EQ(r.exit_code, 1);
    // Only the first line is compared, because the frame for an unresolved import is covered by
    // the table of broken projects.
    EXPECT_TRUE(r.err.starts_with("Error: Cannot resolve module: ./missing\n")) << r.err;
  }
}

TEST(ExtremeInput, LongChainsAndDeepNestingComeOutOfAProductionBuildWhole) {
  // Generated modules far longer and deeper than hand-written code, through the whole production build:
  // the compile, the compressor and printer, the second reading of the output for its specifiers.
  auto repeat = [](std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  // The concatenation has 200,000 operators in about 1.4 million characters of source, and the
  // member chain has 100,000 calls followed by 100,000 subtractions. Code that recurses once per
  // operator or bracket could exhaust the stack on such input.
  const std::size_t n = 200000, deep = 10000;
  // `late.js` is reachable only through the import inside 10,000 brackets, so it gets into the
  // output only if that nesting is walked to the bottom. The output is searched and never run, so
  // the undeclared `c` in `members.js` does no harm.
  Project p({{"vornel.json", "{\"entry\": [\"src/main.js\"], \"out_dir\": \"dist\"}\n"},
             {"src/main.js",
              "import { s } from './concat.js';\nimport { m } from './members.js';\nimport { d } from './deep.js';\n"
              "console.log(s, m, d);\n"},
             {"src/concat.js", "export const s = 'a'" + repeat(" + 'bc'", n) + ";\n"},
             {"src/members.js", "export const m = (o) => o" + repeat(".b(c)", n / 2) + " + o" + repeat(" - o", n / 2) + ";\n"},
             {"src/deep.js", "export const d = " + repeat("[", deep) + "import('./late.js')" + repeat("]", deep) + ";\n"},
             {"src/late.js", "export const late = 'late module';\n"}});
  auto r = p.run({"build"});
  // The message is cut to 2,000 characters because an error report may quote a source line of more
  // than a million.
  ASSERT_EQ(r.exit_code, 0) << r.err.substr(0, 2000);
  std::string js;
  // The scripts are joined in whatever order the directory yields them, so the test does not
  // depend on how modules are split into files or what those are called. Each text searched for
  // comes from a single module.
  for (const auto& e : stdfs::recursive_directory_iterator(p.dir / "dist"))
    if (e.path().extension() == ".js") {
      std::ifstream in(e.path(), std::ios::binary);
      js += std::string(std::istreambuf_iterator<char>(in), {});
    }
  // Both quotes are part of the search, so the 400,001 characters must form one complete literal,
  // with no `+` left and nothing lost at either end.
  EXPECT_NE(js.find("\"a" + repeat("bc", n) + "\""), std::string::npos) << "the concatenation folds to one string";
  // The calls, the addition and the subtractions must come out complete, in source order and
  // without spaces. A chain cut short or regrouped would not match.
  EXPECT_NE(js.find(repeat(".b(c)", n / 2) + "+o" + repeat("-o", n / 2)), std::string::npos);
  // This requires at least 10,000 opening brackets in a row, so the nested array must not be
  // flattened or split.
  EXPECT_NE(js.find(repeat("[", deep)), std::string::npos);
  EXPECT_NE(js.find("late module"), std::string::npos) << "the import inside the nesting was found";
}

TEST(BrokenInput, NoColourMeansNoEscapeSequences) {
  Project p({{"vornel.json", entry_config("src/main.ts")}, {"src/main.ts", "export const a = 1;\n"}});
  // The empty list replaces the default `NO_COLOR=1`, and `run` removes an inherited one, so this
  // build shows the default behaviour. It also proves that there is colour to turn off; without it
  // the checks below could pass for a program that never colours anything.
  auto coloured = p.run({"build"}, {}, "info");
  ASSERT_EQ(coloured.exit_code, 0) << coloured.err;
  EXPECT_NE(coloured.out.find("\x1b["), std::string::npos) << "the banner and summary are coloured by default";
  auto plain = p.run({"build"}, {"NO_COLOR=1"}, "info");
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  // This looks for the bare escape character, not only for `\x1b[`, so other kinds of terminal
  // sequence are caught as well.
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos) << plain.out;
  EXPECT_EQ(plain.err.find('\x1b'), std::string::npos) << plain.err;
  // The banner has to be there in plain form, since empty output would also be free of escape
  // characters.
  EXPECT_NE(plain.out.find("vornel building for production..."), std::string::npos) << plain.out;
  // The error report is printed on a different path from the build summary, so it needs a failing
  // run of its own. The root that does not exist makes the program stop with an error at once.
  auto failed = p.run({"--root", "nope", "build"}, {"NO_COLOR=1"}, "info");
  EXPECT_EQ(failed.err.find('\x1b'), std::string::npos) << failed.err;
}

}  // namespace
}  // namespace vornel
