// JSX lowered to the automatic runtime must give React the same element trees
// as the same components written by hand, in production and development.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "js/toolchain.hpp"
#include "common/run_command.hpp"
#include "platform/fs.hpp"

namespace stdfs = std::filesystem;
using namespace vornel;

namespace {

const stdfs::path kFixtures = stdfs::path(VORNEL_SOURCE_DIR) / "tests/js/fixtures/jsx";
// Serves twice: it shows whether react is installed, and its parent folder hosts the scratch
// directory.
const stdfs::path kModules = stdfs::path(VORNEL_CORPUS_DIR) / "node_modules";

using vornel::testing::run_command;

// Serialises element trees: type, key and props, children included.
constexpr std::string_view kCompare = R"(
import { trees as ours } from "./ours.mjs";
import { trees as hand } from "./hand.mjs";
const show = (v) => {
  if (Array.isArray(v)) return v.map(show);
  if (v && typeof v === "object" && v.$$typeof) {
    const props = {};
    for (const [k, x] of Object.entries(v.props)) props[k] = show(x);
    return { type: typeof v.type === "string" ? v.type : (v.type && (v.type.name || String(v.type))), key: v.key, props };
  }
  if (typeof v === "function") return "fn:" + v.name;
  return v;
};
const a = JSON.stringify(show(ours)), b = JSON.stringify(show(hand));
if (a !== b) { console.log("ours: " + a + "\nhand: " + b); process.exit(1); }
console.log("same");
)";

// Compiles the fixture, runs the result in node beside the hand-written module and compares what
// the script prints. It returns void because the GTEST_SKIP and ASSERT macros leave the function
// with a bare return.
void check(bool development) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  if (!stdfs::exists(kModules / "react")) GTEST_SKIP() << "react is not installed (scripts/setup --test)";
  auto source = fs::read_file(kFixtures / "elements.jsx");
  ASSERT_TRUE(source);
  js::CompileOptions opts;
  opts.source_type = js::SourceType{js::Language::JavaScript, true, true};
  opts.transform.jsx_development = development;
  auto r = js::compile(*source, opts);
  ASSERT_FALSE(r.gave_up);
  EXPECT_TRUE(r.transform_diagnostics.empty());
  // Neither path contains the other as a substring, so finding one proves which runtime was
  // imported.
  EXPECT_NE(r.code.find(development ? "react/jsx-dev-runtime" : "react/jsx-runtime"), std::string::npos) << r.code;
  // The tree comparison cannot notice a lost annotation, since it is only a comment to node, so
  // the text is searched here.
  EXPECT_NE(r.code.find("/* @__PURE__ */"), std::string::npos) << r.code;
  // Inside the corpus folder so that "react" resolves.
  auto dir = kModules / ".." / ("jsx-" + fs::random_suffix());
  // The random suffix keeps separate runs from overwriting each other's modules. Node looks for
  // node_modules in each parent folder, so a sibling of that folder is enough.
  stdfs::create_directories(dir);
  ASSERT_TRUE(fs::write_file(dir / "ours.mjs", r.code));
  ASSERT_TRUE(fs::write_file(dir / "hand.mjs", *fs::read_file(kFixtures / "elements.hand.mjs")));
  ASSERT_TRUE(fs::write_file(dir / "compare.mjs", kCompare));
  // React picks its production or development build from NODE_ENV, so it has to agree with the
  // runtime the code was compiled for.
  std::string env = development ? "NODE_ENV=development " : "NODE_ENV=production ";
  std::string out = run_command(env + "node " + (dir / "compare.mjs").string() + " 2>&1");
  // The match is exact and stderr is merged in, so a warning or import error fails too. EXPECT
  // lets the cleanup below still run.
  EXPECT_EQ(out, "same\n") << r.code;
  stdfs::remove_all(dir);
}

TEST(JsxRuntime, ProductionTreesMatchHandWritten) { check(false); }
TEST(JsxRuntime, DevelopmentTreesMatchHandWritten) { check(true); }

TEST(JsxRuntime, NamespacedNamesAreDiagnostics) {
  js::CompileOptions opts;
  opts.source_type = js::SourceType{js::Language::JavaScript, true, true};
  auto r = js::compile("const a = <svg:rect xlink:href=\"#x\" />;", opts);
  ASSERT_FALSE(r.gave_up);
  // One diagnostic is for the element name svg:rect, the other for the attribute xlink:href.
  EXPECT_EQ(r.transform_diagnostics.size(), 2u);
}

TEST(JsxRuntime, InjectedNamesAvoidCollisions) {
  js::CompileOptions opts;
  opts.source_type = js::SourceType{js::Language::JavaScript, true, true};
  auto r = js::compile("const _jsx = 1;\nexport const a = <div />;", opts);
  // The source already binds _jsx, so the import takes the suffix 2, and the call checked next
  // must use that same alias.
  EXPECT_NE(r.code.find("jsx as _jsx2"), std::string::npos) << r.code;
  EXPECT_NE(r.code.find("_jsx2(\"div\""), std::string::npos) << r.code;
}

}  // namespace
