// Conformance over the npm corpora installed by the test set-up (.cache/corpus): test262-parser-tests,
// three, typescript and the TypeScript sources of @tanstack/react-query / query-core. Each test loops
// over its corpus and lists the failing files compactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "js/early_errors.hpp"
#include "js/parser.hpp"
#include "js/printer.hpp"
#include "js/tree_dump.hpp"

namespace fs = std::filesystem;
using namespace vornel;
using namespace vornel::js;

namespace {

const fs::path kModules = fs::path(VORNEL_CORPUS_DIR) / "node_modules";

// Binary mode keeps the bytes as they are on disk, so the offsets in diagnostic spans index the
// same text that was read. A file that cannot be opened comes back as an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A missing directory gives an empty list rather than an error, which is why several callers
// assert a minimum number of files. The extensions are compared with the end of the file name, so
// ".ts" also takes "x.d.ts" but not "x.tsx".
std::vector<fs::path> files_in(const fs::path& dir, std::initializer_list<std::string_view> exts) {
  std::vector<fs::path> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string name = e.path().filename().string();
    for (auto ext : exts)
      if (name.size() > ext.size() && name.ends_with(ext)) {
        // One match is enough: the break keeps a file from being listed twice when several
        // extensions fit its name.
        out.push_back(e.path());
        break;
      }
  }
  // Directory iteration has no specified order. Sorting keeps the failure lists and the numbered
  // output files the same from run to run.
  std::sort(out.begin(), out.end());
  return out;
}

// Collects failures instead of asserting file by file, so that one run reports on the whole corpus
// and the test fails once at the end.
struct Failures {
  std::vector<std::string> items;
  void add(const fs::path& p, std::string_view what) {
    items.push_back(p.filename().string() + ": " + std::string(what));
  }
  std::string summary() const {
    std::string s = std::to_string(items.size()) + " failing:\n";
    // Only the first 40 entries are printed, but the heading counts them all: 43 failures give "43
    // failing:", 40 lines and "...".
    for (std::size_t i = 0; i < items.size() && i < 40; ++i) s += "  " + items[i] + "\n";
    if (items.size() > 40) s += "  ...\n";
    return s;
  }
};

// Meant for a parse that did not succeed: no diagnostic then means that the parser panicked. `src`
// must be the text `r` was parsed from, since the span is an offset into it. The result reads
// "line:column message".
std::string first_error(const std::string& src, const ParseResult& r) {
  if (r.diagnostics.empty()) return "gave up without a diagnostic";
  auto [line, col] = line_column(src, r.diagnostics[0].span.start);
  return std::to_string(line) + ":" + std::to_string(col) + " " + r.diagnostics[0].message;
}

// The corpus marks modules in the file name: "x.module.js" is parsed as a module, "x.js" as a
// script. The distinction matters because `import`, `export` and strict mode depend on it.
SourceType test262_type(const fs::path& p) {
  bool module = p.filename().string().find(".module.") != std::string::npos;
  return SourceType{Language::JavaScript, module, false};
}

// Files of fail/ that this parser accepts on purpose, with the reason (one "name reason" a line).
std::map<std::string, std::string> known_accepted() {
  // The keys share one map and are told apart by prefix: "twin:" for tree differences in pass/,
  // "early:" for files of early/, and none for files of fail/. If the list cannot be opened the
  // map stays empty and nothing is excused.
  std::map<std::string, std::string> m;
  std::ifstream f(fs::path(VORNEL_SOURCE_DIR) / "tests/js/test262_known_accepted.txt");
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto sp = line.find(' ');
    // Splits at the first space: "twin:a.js some reason" becomes the key "twin:a.js" with the
    // value "some reason". Without a space, find returns npos and the whole line is the key. A
    // repeated name keeps the last reason.
    m[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
  }
  return m;
}

// The first early error of a parsed program ("" when there is none).
std::string first_early_error(const std::string& src, const ParseResult& r, SourceType st) {
  // Callers get here only after a parse without diagnostics, so the pass walks a complete tree.
  auto errors = early_errors(r.program, st);
  if (errors.empty()) return {};
  auto [line, col] = line_column(src, errors[0].span.start);
  return "early error " + std::to_string(line) + ":" + std::to_string(col) + " " + errors[0].message;
}

// Parses, prints, parses the print and prints again: the two prints must agree and the printed code
// must parse cleanly. Returns an empty string or what went wrong.
std::string round_trip(std::string_view src, SourceType st, bool minify, std::string* printed = nullptr) {
  Arena a1;
  ParseResult r1 = parse(a1, src, st);
  // PassFilesRoundTrip compares against this exact text to tell an unreadable source from a
  // printer fault; change both together.
  if (r1.panicked || !r1.diagnostics.empty()) return "source does not parse";
  std::string p1 = print(r1, {.minify = minify});
  Arena a2;
  ParseResult r2 = parse(a2, p1, st);
  if (r2.panicked || !r2.diagnostics.empty()) {
    // A panic without a diagnostic has no position, so the start of the printed text stands in for
    // it.
    auto [line, col] = line_column(p1, r2.diagnostics.empty() ? 0 : r2.diagnostics[0].span.start);
    return (minify ? "minified" : "pretty") + std::string(" print does not parse: ") + std::to_string(line) + ":" +
           std::to_string(col) + " " + (r2.diagnostics.empty() ? "" : r2.diagnostics[0].message);
  }
  std::string p2 = print(r2, {.minify = minify});
  if (p1 != p2) {
    std::size_t i = 0;
    while (i < p1.size() && i < p2.size() && p1[i] == p2[i]) ++i;
    // `i` is the first differing byte, or the shorter length when one print is a prefix of the
    // other. Up to 30 bytes of context precede it: i = 100 shows bytes 70 to 129, i = 12 starts at
    // 0. `from` never exceeds either length, so substr cannot throw.
    std::size_t from = i > 30 ? i - 30 : 0;
    return (minify ? "minified" : "pretty") + std::string(" print is not stable near: ") + p1.substr(from, 60) +
           " <> " + p2.substr(from, 60);
  }
  // Moved out only after both comparisons passed; on failure the caller's string is left
  // untouched.
  if (printed) *printed = std::move(p1);
  return {};
}

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper and the test would carry on.
#define REQUIRE_CORPUS(dir)                                                      \
  if (!fs::exists(dir)) GTEST_SKIP() << "corpus not installed: " << (dir).string()

const fs::path kTest262 = kModules / "test262-parser-tests";

TEST(Test262, PassFilesParseWithoutDiagnosticsAndMatchExplicitTwins) {
  REQUIRE_CORPUS(kTest262);
  auto known = known_accepted();
  Failures f;
  auto files = files_in(kTest262 / "pass", {".js"});
  // Guards against a partly installed corpus, which would otherwise pass with hardly any files
  // checked.
  ASSERT_GT(files.size(), 1000u);
  for (const auto& p : files) {
    std::string src = slurp(p);
    Arena arena;
    ParseResult r = parse(arena, src, test262_type(p));
    if (r.panicked || !r.diagnostics.empty()) {
      f.add(p, first_error(src, r));
      continue;
    }
    if (std::string e = first_early_error(src, r, test262_type(p)); !e.empty()) {
      f.add(p, e);
      continue;
    }
    // The twin is the same program with its semicolons and parentheses written out, under the same
    // file name, so both must give the same tree. Files without a twin are done at this point.
    fs::path twin = kTest262 / "pass-explicit" / p.filename();
    if (!fs::exists(twin)) continue;
    std::string tsrc = slurp(twin);
    Arena a2;
    ParseResult r2 = parse(a2, tsrc, test262_type(p));
    if (r2.panicked || !r2.diagnostics.empty()) {
      f.add(twin, "explicit twin: " + first_error(tsrc, r2));
      continue;
    }
    bool same = treedump::dump(r.program) == treedump::dump(r2.program);
    // The list is held exact in both directions: an unlisted difference fails, and so does a
    // listed one that no longer occurs.
    bool listed = known.count("twin:" + p.filename().string()) > 0;
    if (!same && !listed) f.add(p, "tree differs from its explicit twin");
    if (same && listed) f.add(p, "listed as a known twin difference but matches: remove it from the list");
  }
  EXPECT_TRUE(f.items.empty()) << f.summary();
}

// Leaves the early-error pass out, so that fail/ measures the grammar alone.
bool rejected_by_parser(const fs::path& p) {
  std::string src = slurp(p);
  Arena arena;
  ParseResult r = parse(arena, src, test262_type(p));
  return r.panicked || !r.diagnostics.empty();
}

// Rejected by the parser or by the early-error pass.
bool rejected(const fs::path& p) {
  std::string src = slurp(p);
  Arena arena;
  ParseResult r = parse(arena, src, test262_type(p));
  // The order matters: the early-error pass runs only when the parse gave a clean tree.
  return r.panicked || !r.diagnostics.empty() || !early_errors(r.program, test262_type(p)).empty();
}

TEST(Test262, FailFilesAreRejected) {
  REQUIRE_CORPUS(kTest262);
  auto known = known_accepted();
  Failures f;
  // This counter hides the function of the same name for the rest of the test.
  std::size_t rejected = 0, files = 0;
  for (const auto& p : files_in(kTest262 / "fail", {".js"})) {
    ++files;
    bool rejects = rejected_by_parser(p);
    if (rejects) ++rejected;
    bool is_known = known.count(p.filename().string()) > 0;
    if (!rejects && !is_known) f.add(p, "accepted");
    if (rejects && is_known) f.add(p, "listed as known but rejected: remove it from the list");
  }
  std::size_t listed = 0;
  // Entries of the other two tests are left out of the count. rfind with position 0 looks only at
  // the start of the name and returns 0 on a match.
  for (auto& [name, reason] : known) listed += name.rfind("twin:", 0) != 0 && name.rfind("early:", 0) != 0;
  std::printf("test262 fail/: %zu of %zu rejected, %zu listed as known\n", rejected, files, listed);
  EXPECT_TRUE(f.items.empty()) << f.summary();
}

TEST(Test262, EarlyErrorFilesAreRejected) {
  REQUIRE_CORPUS(kTest262);
  auto known = known_accepted();
  Failures f;
  // `by_parser` only feeds the printed line; passing depends on either stage rejecting the file.
  std::size_t by_parser = 0, by_either = 0, files = 0;
  for (const auto& p : files_in(kTest262 / "early", {".js"})) {
    ++files;
    if (rejected_by_parser(p)) ++by_parser;
    bool rejects = rejected(p);
    if (rejects) ++by_either;
    bool is_known = known.count("early:" + p.filename().string()) > 0;
    if (!rejects && !is_known) f.add(p, "accepted");
    if (rejects && is_known) f.add(p, "listed as known but rejected: remove it from the list");
  }
  std::printf("test262 early/: %zu of %zu rejected (%zu by the parser alone)\n", by_either, files, by_parser);
  EXPECT_GT(files, 600u);
  EXPECT_TRUE(f.items.empty()) << f.summary();
}

TEST(Test262, PassFilesRoundTrip) {
  REQUIRE_CORPUS(kTest262);
  Failures f;
  for (const auto& p : files_in(kTest262 / "pass", {".js"})) {
    std::string src = slurp(p);
    for (bool minify : {false, true}) {
      std::string err = round_trip(src, test262_type(p), minify);
      // Sources that do not parse are already reported by the first test, so they are passed over
      // here. The break lists a file once even if both print modes would fail.
      if (!err.empty() && err != "source does not parse") {
        f.add(p, err);
        break;
      }
    }
  }
  EXPECT_TRUE(f.items.empty()) << f.summary();
}

// Runs tests/js/node_check.mjs over the given files; returns its output ("" when node is missing).
bool node_available() { return std::system("node --version >/dev/null 2>&1") == 0; }
std::string node_check(const std::vector<fs::path>& files, int& status) {
  // The process id keeps test processes running at the same time from overwriting each other's
  // list.
  fs::path list = fs::temp_directory_path() / ("vornel-js-node-check-" + std::to_string(::getpid()) + ".txt");
  {
    // The inner block closes the stream, so the list is fully written before node reads it.
    std::ofstream o(list);
    for (const auto& p : files) o << p.string() << "\n";
  }
  std::string cmd = "node --no-warnings --experimental-vm-modules " +
                    (fs::path(VORNEL_SOURCE_DIR) / "tests/js/node_check.mjs").string() + " < " + list.string();
  std::string out;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  char buf[4096];
  std::size_t n;
  while (pipe && (n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  // pclose waits for node to finish and gives its wait status, which is 0 only for a clean exit;
  // -1 stands for a pipe that could not be opened. The list may be removed only after this.
  status = pipe ? ::pclose(pipe) : -1;
  fs::remove(list);
  return out;
}

struct RealFile {
  fs::path path;
  SourceType type;
};

// Takes each file through parse, early errors, pretty round trip and minified round trip, stopping
// at its first failure. Only minified text that passed them all goes to node, in a single process.
// `out_dir` is deleted with all its contents at the end, so it must belong to this call alone.
void check_real_code(const std::vector<RealFile>& files, const fs::path& out_dir, bool run_node) {
  Failures f;
  std::vector<fs::path> printed_files;
  fs::create_directories(out_dir);
  std::size_t index = 0;
  for (const auto& rf : files) {
    std::string src = slurp(rf.path);
    Arena arena;
    ParseResult r = parse(arena, src, rf.type);
    if (r.panicked || !r.diagnostics.empty()) {
      f.add(rf.path, first_error(src, r));
      continue;
    }
    if (std::string e = first_early_error(src, r, rf.type); !e.empty()) {
      f.add(rf.path, e);
      continue;
    }
    std::string err = round_trip(src, rf.type, false);
    if (!err.empty()) {
      f.add(rf.path, err);
      continue;
    }
    std::string minified;
    err = round_trip(src, rf.type, true, &minified);
    if (!err.empty()) {
      f.add(rf.path, err);
      continue;
    }
    if (run_node) {
      // The running number keeps files of the same name from different folders apart, and the
      // extension carries the source type: "0.mjs" for a module, "1.script.js" for a script.
      fs::path out = out_dir / (std::to_string(index++) + (rf.type.module ? ".mjs" : ".script.js"));
      // The temporary stream closes at the end of the statement, so the file is complete before
      // node sees it.
      std::ofstream(out, std::ios::binary) << minified;
      printed_files.push_back(out);
    }
  }
  EXPECT_TRUE(f.items.empty()) << f.summary();
  if (run_node && !printed_files.empty()) {
    int status = 0;
    std::string out = node_check(printed_files, status);
    EXPECT_EQ(status, 0) << "node rejects minified output:\n" << out.substr(0, 4000);
  }
  fs::remove_all(out_dir);
}

TEST(RealCode, ThreeSourcesParsePrintAndPassNode) {
  fs::path dir = kModules / "three" / "src";
  REQUIRE_CORPUS(dir);
  std::vector<RealFile> files;
  for (const auto& p : files_in(dir, {".js"})) files.push_back({p, SourceType{Language::JavaScript, true, false}});
  ASSERT_GT(files.size(), 100u);
  check_real_code(files, fs::temp_directory_path() / ("vornel-js-three-" + std::to_string(::getpid())),
                  node_available());
}

TEST(RealCode, TypeScriptCompilerParsesPrintsAndPassesNode) {
  fs::path file = kModules / "typescript" / "lib" / "typescript.js";
  REQUIRE_CORPUS(file);
  // The compiler is one classic script, hence `module` is false, unlike the three sources above.
  check_real_code({{file, SourceType{Language::JavaScript, false, false}}},
                  fs::temp_directory_path() / ("vornel-js-ts-" + std::to_string(::getpid())), node_available());
}

TEST(RealCode, TanstackQueryTypeScriptSourcesParse) {
  fs::path dir = kModules / "@tanstack";
  REQUIRE_CORPUS(dir);
  std::vector<RealFile> files;
  for (const char* pkg : {"react-query", "query-core"})
    for (const auto& p : files_in(dir / pkg / "src", {".ts", ".tsx"})) {
      // The path decides the language and whether JSX is on, so .ts and .tsx files are each parsed
      // by their own rules.
      auto st = source_type_from_path(p.string());
      ASSERT_TRUE(st.has_value());
      files.push_back({p, *st});
    }
  ASSERT_GT(files.size(), 20u);
  // Nothing here strips the types, so the printed text is not given to node.
  check_real_code(files, fs::temp_directory_path() / ("vornel-js-tsq-" + std::to_string(::getpid())), false);
}

}  // namespace
