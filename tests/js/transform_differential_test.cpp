// TypeScript fixtures compiled by our toolchain must behave in node exactly as
// the reference compiler's isolated-module output does.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "js/toolchain.hpp"
#include "common/run_command.hpp"
#include "platform/fs.hpp"

namespace stdfs = std::filesystem;
using namespace vornel;

namespace {

const stdfs::path kFixtures = stdfs::path(VORNEL_SOURCE_DIR) / "tests/js/fixtures/ts";
const stdfs::path kTypeScript = stdfs::path(VORNEL_CORPUS_DIR) / "node_modules/typescript";

using vornel::testing::run_command;

// "./helper" → "./helper.mjs" so node can load the modules as written.
std::string with_mjs(const std::string& code) {
  // The captured name may hold letters, digits, underscores and hyphens but no dot or further
  // slash, so "./helper.mjs" and "./a/b" stay as they are. The pattern also covers re-exports,
  // since they contain the same from clause, and it expects double quotes.
  static const std::regex relative_import(R"re(from "\./([A-Za-z0-9_-]+)")re");
  static const std::regex bare(R"re(import "\./([A-Za-z0-9_-]+)")re");
  std::string s = std::regex_replace(code, relative_import, "from \"./$1.mjs\"");
  return std::regex_replace(s, bare, "import \"./$1.mjs\"");
}

class Differential : public ::testing::TestWithParam<std::string> {};

// All fixtures are compiled twice, into ours and ref under identical file names, because the one
// being run may import others. Only the fixture named by the parameter is then executed, through
// the same runner text on both sides, and the printed results are compared.
TEST_P(Differential, BehavesLikeTheReferenceCompiler) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  if (!stdfs::exists(kTypeScript)) GTEST_SKIP() << "typescript is not installed (scripts/setup --test)";
  // The random suffix keeps parameter instances that run at the same time out of each other's
  // files.
  auto dir = stdfs::temp_directory_path() / ("vornel-ts-" + fs::random_suffix());
  stdfs::create_directories(dir / "ours");
  stdfs::create_directories(dir / "ref");
  for (const auto& e : stdfs::directory_iterator(kFixtures)) {
    if (e.path().extension() != ".ts") continue;
    auto source = fs::read_file(e.path());
    ASSERT_TRUE(source);
    js::CompileOptions opts;
    opts.source_type = js::SourceType{js::Language::TypeScript, true, false};
    auto r = js::compile(*source, opts);
    ASSERT_FALSE(r.gave_up) << e.path() << ": " << (r.parse_diagnostics.empty() ? "" : r.parse_diagnostics[0].message);
    EXPECT_TRUE(r.parse_diagnostics.empty()) << e.path() << ": " << r.parse_diagnostics[0].message;
    ASSERT_TRUE(fs::write_file(dir / "ours" / (e.path().stem().string() + ".mjs"), with_mjs(r.code)));
  }
  // The reference: transpileModule with isolated modules.
  std::string ref_script =
      "const ts = require(" + ("\"" + kTypeScript.string() + "\"") + ");\n"
      "const fs = require('fs'), path = require('path');\n"
      "const [src, out] = process.argv.slice(2);\n"
      "for (const f of fs.readdirSync(src)) {\n"
      "  if (!f.endsWith('.ts')) continue;\n"
      "  const r = ts.transpileModule(fs.readFileSync(path.join(src, f), 'utf8'), { compilerOptions: {\n"
      "    module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022, isolatedModules: true,\n"
      "    useDefineForClassFields: true } });\n"
      "  let code = r.outputText.replace(/from \"\\.\\/([A-Za-z0-9_-]+)\"/g, 'from \"./$1.mjs\"')\n"
      "    .replace(/import \"\\.\\/([A-Za-z0-9_-]+)\"/g, 'import \"./$1.mjs\"');\n"
      "  fs.writeFileSync(path.join(out, f.replace(/\\.ts$/, '.mjs')), code);\n"
      "}\n";
  // The .cjs extension makes node treat the script as CommonJS, which its require calls need; the
  // .mjs outputs load as ES modules.
  ASSERT_TRUE(fs::write_file(dir / "ref.cjs", ref_script));
  ASSERT_EQ(std::system(("node " + (dir / "ref.cjs").string() + " " + kFixtures.string() + " " + (dir / "ref").string()).c_str()), 0);
  // A fixture listed as a parameter must export result, and only what JSON.stringify keeps of it
  // takes part in the comparison.
  std::string runner = "import { result } from './" + GetParam() + ".mjs';\nconsole.log(JSON.stringify(result));\n";
  ASSERT_TRUE(fs::write_file(dir / "ours" / "run.mjs", runner));
  ASSERT_TRUE(fs::write_file(dir / "ref" / "run.mjs", runner));
  // Folding stderr into the captured text makes a load error or exception show up as a difference.
  std::string ours = run_command("node " + (dir / "ours" / "run.mjs").string() + " 2>&1");
  std::string ref = run_command("node " + (dir / "ref" / "run.mjs").string() + " 2>&1");
  // Without this check, two runs that both print nothing would count as equal.
  EXPECT_FALSE(ref.empty());
  EXPECT_EQ(ours, ref) << "our output:\n" << *fs::read_file(dir / "ours" / (GetParam() + ".mjs"));
  stdfs::remove_all(dir);
}

// A new fixture runs only once its stem is added here; other .ts files in the directory are
// compiled but serve merely as imports.
INSTANTIATE_TEST_SUITE_P(TypeScript, Differential, ::testing::Values("enums", "namespaces", "classes", "imports", "decorators"),
                         [](const auto& info) { return info.param; });

}  // namespace
