// The production output (compressor + whitespace-free printer) of real code bases must still be
// accepted by node and behave as the original: three's sources module by module, zod's modules, and
// the TypeScript compiler as one script; the TypeScript/TSX sources of the TanStack packages must give modules node
// accepts. One node process checks a whole tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "common/run_command.hpp"
#include "js/toolchain.hpp"
#include "platform/fs.hpp"

namespace stdfs = std::filesystem;
using namespace vornel;

namespace {

const stdfs::path kModules = stdfs::path(VORNEL_CORPUS_DIR) / "node_modules";
const stdfs::path kTests = stdfs::path(VORNEL_SOURCE_DIR) / "tests/js";

bool node_available() { return std::system("node --version > /dev/null 2>&1") == 0; }

// What the script transform does to a module in a production build, before the text passes.
Result<std::string> production_output(const stdfs::path& file, js::SourceType type) {
  auto source = fs::read_file(file);
  if (!source) return std::unexpected(source.error());
  js::CompileOptions opts;
  opts.source_type = type;
  opts.compress = true;
  opts.minify = true;
  auto r = js::compile(*source, opts);
  if (r.gave_up || !r.parse_diagnostics.empty())
    return failf("{}", r.parse_diagnostics.empty() ? "gave up" : r.parse_diagnostics[0].debug());
  if (!r.transform_diagnostics.empty()) return failf("{}", r.transform_diagnostics[0].debug());
  return std::move(r.code);
}

using vornel::testing::TempDir;

std::string node(const std::string& args) { return vornel::testing::run_command("node --no-warnings " + args + " 2>&1; echo \"exit $?\""); }

// The production output of every .js module below `root`, written at the same
// place below `out`: the modules' paths relative to `root` (`list`) and as
// written (`check_list`), a line each, and what failed, a line each.
struct CompressedTree {
  std::size_t modules = 0;
  std::string failures, list, check_list;
};
CompressedTree compress_tree(const stdfs::path& root, const stdfs::path& out) {
  std::vector<std::string> rel;
  for (const auto& e : stdfs::recursive_directory_iterator(root))
    if (e.is_regular_file() && e.path().extension() == ".js") rel.push_back(stdfs::relative(e.path(), root).string());
  std::sort(rel.begin(), rel.end());
  CompressedTree tree;
  tree.modules = rel.size();
  for (const auto& r : rel) {
    auto code = production_output(root / r, js::SourceType{js::Language::JavaScript, true, false});
    Status written = code ? fs::create_dirs((out / r).parent_path()) : Status(std::unexpected(code.error()));
    if (written) written = fs::write_file(out / r, *code);
    if (!written) {
      tree.failures += r + ": " + written.error().message() + "\n";
      continue;
    }
    tree.list += r + "\n";
    tree.check_list += (out / r).string() + "\n";
  }
  return tree;
}

TEST(CompressedCorpus, ThreeModulesPassNodeAndBehaveAsTheOriginal) {
  stdfs::path root = kModules / "three" / "src";
  if (!node_available()) GTEST_SKIP() << "node is not installed";
  if (!stdfs::exists(root)) GTEST_SKIP() << "three is not installed (scripts/setup --test)";
  TempDir tmp;
  // The copy is laid out as an installed package whose sources are the compressed ones, so that its
  // imports of the package itself ("three/webgpu") resolve to the same built files.
  stdfs::path package = tmp.path() / "node_modules" / "three";
  stdfs::path out = package / "src";
  ASSERT_TRUE(fs::create_dirs(package));
  stdfs::copy_file(root.parent_path() / "package.json", package / "package.json");
  stdfs::create_directory_symlink(root.parent_path() / "build", package / "build");
  auto tree = compress_tree(root, out);
  ASSERT_GT(tree.modules, 100u);
  EXPECT_EQ(tree.failures, "");
  ASSERT_TRUE(fs::write_file(tmp.path() / "check.txt", tree.check_list));
  ASSERT_TRUE(fs::write_file(tmp.path() / "list.txt", tree.list));
  EXPECT_EQ(node("--experimental-vm-modules " + (kTests / "node_check.mjs").string() + " < " +
                 (tmp.path() / "check.txt").string()),
            "exit 0\n");
  EXPECT_EQ(node((kTests / "compressed_smoke.mjs").string() + " modules " + root.string() + " " + out.string() +
                 " < " + (tmp.path() / "list.txt").string()),
            "exit 0\n");
}

TEST(CompressedCorpus, ZodModulesPassNodeAndValidateAsTheOriginal) {
  stdfs::path root = kModules / "zod";
  if (!node_available()) GTEST_SKIP() << "node is not installed";
  if (!stdfs::exists(root / "index.js")) GTEST_SKIP() << "zod is not installed (scripts/setup --test)";
  TempDir tmp;
  stdfs::path out = tmp.path() / "zod";
  ASSERT_TRUE(fs::create_dirs(out));
  stdfs::copy_file(root / "package.json", out / "package.json");
  auto tree = compress_tree(root, out);
  ASSERT_GT(tree.modules, 50u);
  EXPECT_EQ(tree.failures, "");
  ASSERT_TRUE(fs::write_file(tmp.path() / "list.txt", tree.list));
  EXPECT_EQ(node((kTests / "compressed_smoke.mjs").string() + " modules " + root.string() + " " + out.string() + " < " +
                 (tmp.path() / "list.txt").string()),
            "exit 0\n");
}

TEST(CompressedCorpus, TypeScriptCompilerPassesNodeAndStillTranspiles) {
  stdfs::path file = kModules / "typescript" / "lib" / "typescript.js";
  if (!node_available()) GTEST_SKIP() << "node is not installed";
  if (!stdfs::exists(file)) GTEST_SKIP() << "typescript is not installed (scripts/setup --test)";
  TempDir tmp;
  auto code = production_output(file, js::SourceType{js::Language::JavaScript, false, false});
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_LT(code->size(), stdfs::file_size(file));
  stdfs::path out = tmp.path() / "typescript.cjs";
  ASSERT_TRUE(fs::write_file(out, *code));
  EXPECT_EQ(node("--check " + out.string()), "exit 0\n");
  EXPECT_EQ(node((kTests / "compressed_smoke.mjs").string() + " commonjs " + file.string() + " " + out.string()),
            "exit 0\n");
}

TEST(CompressedCorpus, TanStackTypeScriptSourcesGiveModulesNodeAccepts) {
  stdfs::path scope = kModules / "@tanstack";
  if (!node_available()) GTEST_SKIP() << "node is not installed";
  if (!stdfs::exists(scope / "react-router")) GTEST_SKIP() << "@tanstack/react-router is not installed (scripts/setup --test)";
  TempDir tmp;
  std::string failures, check_list;
  std::size_t index = 0, tsx = 0;
  for (const char* pkg : {"history", "query-core", "react-query", "react-router", "react-store", "router-core", "store"}) {
    for (const auto& e : stdfs::recursive_directory_iterator(scope / pkg / "src")) {
      std::string name = e.path().filename().string();
      if (!e.is_regular_file() || name.ends_with(".d.ts") || !(name.ends_with(".ts") || name.ends_with(".tsx"))) continue;
      tsx += name.ends_with(".tsx");
      auto type = js::source_type_from_path(e.path().string());
      ASSERT_TRUE(type) << e.path();
      auto code = production_output(e.path(), *type);
      if (!code) {
        failures += e.path().string() + ": " + code.error().message() + "\n";
        continue;
      }
      stdfs::path out = tmp.path() / (std::to_string(index++) + "-" + e.path().stem().string() + ".mjs");
      ASSERT_TRUE(fs::write_file(out, *code));
      check_list += out.string() + "\n";
    }
  }
  EXPECT_EQ(failures, "");
  EXPECT_GT(tsx, 20u);
  ASSERT_TRUE(fs::write_file(tmp.path() / "check.txt", check_list));
  EXPECT_EQ(node("--experimental-vm-modules " + (kTests / "node_check.mjs").string() + " < " +
                 (tmp.path() / "check.txt").string()),
            "exit 0\n");
}

}  // namespace
