// A warm build (with the cache of earlier builds) equals a cold build, byte
// for byte, after any input of a module's output changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace vornel {
namespace {

namespace stdfs = std::filesystem;
const std::string kBinary = std::string(VORNEL_BINARY_DIR) + "/bin/vornel";

struct Project {
  stdfs::path root = stdfs::temp_directory_path() / ("vornel-warm-" + fs::random_suffix());
  Project() { stdfs::create_directories(root); }
  ~Project() { stdfs::remove_all(root); }
  void write(const std::string& rel, const std::string& text) {
    stdfs::create_directories((root / rel).parent_path());
    ASSERT_TRUE(fs::write_file(root / rel, text));
  }
  // Builds; the output files by path.
  std::map<std::string, std::string> build(const std::vector<std::string>& env) {
    std::vector<std::string> argv = {"-u", "VORNEL_WORKER_THREADS", "-u", "VORNEL_LOG"};
    for (const auto& e : env) argv.push_back(e);
    for (const std::string& a : {kBinary, std::string("--root"), root.string(), std::string("build")}) argv.push_back(a);
    auto r = process::run("env", argv);
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error().message());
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
  p.write("src/view.tsx", "export const view = <b>x</b>;\n");
  p.write("src/main.ts",
          "import logo from './logo.svg';\nimport { view } from './view.tsx';\n"
          "const pages = import.meta.glob('./pages/*.ts', { eager: true });\n"
          "console.log(import.meta.env.VORNEL_GREETING, process.env.VORNEL_FLAG, __VERSION__, logo, view, Object.keys(pages));\n");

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

}  // namespace
}  // namespace vornel
