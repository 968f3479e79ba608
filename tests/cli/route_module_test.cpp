// `vornel build` on a project with an app directory writes the route
// module; node imports it and matches paths to routes and parameters.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/program.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "transform/node_eval.hpp"
#include "transform/router_support.hpp"

namespace vornel {
namespace {

namespace fs = std::filesystem;

class RouteModuleBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart; the removal below clears anything left
    // under the same name.
    root_ = fs::temp_directory_path() / ("vornel-routes-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    write("vornel.json", R"({"entry": ["src/main.js"], "out_dir": "dist"})");
    write("src/main.js", "console.log('main');\n");
    // The route module renders its pages with React: the project has it.
    write("node_modules/react/package.json", R"({"name":"react","version":"19.0.0","main":"index.js"})");
    // An element names the file of its component, so the output shows which page and layouts matched.
    write("node_modules/react/index.js",
          "export function createElement(type, props) {\n"
          "  return { type: typeof type === 'function' ? type.file : type, props: props ?? null };\n"
          "}\n"
          "export default { createElement };\n");
    // These functions return nothing, so the elements in the expected output can only come from
    // createElement.
    write("node_modules/react/jsx-runtime.js", "export function jsx() {}\nexport function jsxs() {}\nexport const Fragment = 0;\n");
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // build reads it.
    std::ofstream(root_ / rel) << text;
  }
  process::RunOutput build() {
    auto r = process::run("env", {"-u", "VORNEL_LOG", "NO_COLOR=1", kBinary, "--root", root_.string(), "build"});
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : process::RunOutput{};
  }
  fs::path root_;
};

TEST_F(RouteModuleBuild, WritesTheModuleThatMatchesRoutes) {
  // Nine files but four routes: only the page files count, not layouts, not-found, loading or
  // error. Each component carries its own path in Page.file, which createElement reports as the
  // type.
  for (auto f : {"app/page.tsx", "app/layout.tsx", "app/not-found.tsx", "app/loading.tsx", "app/error.tsx",
                 "app/blog/[slug]/page.tsx", "app/blog/layout.tsx", "app/docs/[...rest]/page.jsx",
                 "app/(shop)/cart/page.ts"})
    write(f, std::string("export default function Page() { return null; }\nPage.file = \"/") + f + "\";\n");
  auto r = build();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("App router: 4 routes from app/"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  /blog/:slug → app/blog/[slug]/page.tsx"), std::string::npos) << r.out;
  const fs::path module = root_ / "dist" / "__vornel_router.js";
  // ASSERT, because node would have nothing to import below.
  ASSERT_TRUE(fs::is_regular_file(module));
  EXPECT_NE(r.out.find("  Generated router: "), std::string::npos);

  if (!vornel::testing::have_node()) GTEST_SKIP() << "node is not installed";
  // The built modules import each other by URL path, escaped ("(shop)" is
  // "%28shop%29"): node finds them under dist/ by the decoded path, as a
  // server would.
  const std::string hooks =
      "import { pathToFileURL } from 'node:url';\n"
      "export async function resolve(specifier, context, next) {\n"
      "  if (specifier.startsWith('/'))\n"
      "    return { url: pathToFileURL(" + text::js_string_literal((root_ / "dist").string()) +
      " + decodeURIComponent(specifier)).href, shortCircuit: true };\n"
      "  return next(specifier, context);\n"
      "}\n";
  auto out = vornel::testing::run_node(
      {{"route_hooks.mjs", hooks},
       {"main.mjs", vornel::testing::route_probe(module.string(), {"/", "/blog/first-post", "/docs/a/b/c",
                                                                   "/(shop)/cart", "/cart", "/blog"})}},
      "main.mjs");
  ASSERT_TRUE(out);
  // Left open on purpose: each expected line adds the child element, the params and the closing
  // braces.
  const std::string root_layout = R"({"type":"/app/layout.tsx","props":{"children":)";
  const std::string not_found = R"({"type":"/app/not-found.tsx","props":null})";
  // /blog/first-post is wrapped by the blog layout alone, not by the root layout as well. A rest
  // parameter arrives as one string, "a/b/c". The group folder is part of the path, so
  // /(shop)/cart matches and /cart does not. /blog has a layout but no page, so it falls to
  // not-found, which gets no layout around it.
  EXPECT_EQ(*out,
            "/ " + root_layout + R"({"type":"/app/page.tsx","props":{}},"params":{}}})" "\n" +
            R"(/blog/first-post {"type":"/app/blog/layout.tsx","props":{"children":{"type":"/app/blog/[slug]/page.tsx","props":{"slug":"first-post"}},"params":{"slug":"first-post"}}})" "\n" +
            "/docs/a/b/c " + root_layout + R"({"type":"/app/docs/[...rest]/page.jsx","props":{"rest":"a/b/c"}},"params":{"rest":"a/b/c"}}})" "\n" +
            "/(shop)/cart " + root_layout + R"({"type":"/app/(shop)/cart/page.ts","props":{}},"params":{}}})" "\n" +
            "/cart " + not_found + "\n" +
            "/blog " + not_found + "\n");
}

TEST_F(RouteModuleBuild, NoRoutesWritesNothing) {
  write("app/layout.tsx", "export default function L() {}\n");  // an app directory without a page
  auto r = build();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // With a layout but no page there are no routes, and the build still succeeds without the module
  // or its log line.
  EXPECT_FALSE(fs::exists(root_ / "dist" / "__vornel_router.js"));
  EXPECT_EQ(r.out.find("App router"), std::string::npos);
}

}  // namespace
}  // namespace vornel
