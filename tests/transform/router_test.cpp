// The app-directory scan and the generated route module.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "transform/node_eval.hpp"
#include "transform/router.hpp"
#include "transform/router_support.hpp"

namespace vornel::transform {
namespace {

namespace fs = std::filesystem;

class Router : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vornel-router-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  void touch(const std::string& rel) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << "export default function P() {}\n";
  }
  std::vector<std::string> patterns(const AppRouteTable& t) {
    std::vector<std::string> out;
    for (const auto& r : t.routes) out.push_back(r.pattern + " " + r.file);
    return out;
  }
  fs::path root_;
};

TEST_F(Router, ScanOrdersStaticBeforeDynamicBeforeCatchAll) {
  for (auto f : {"app/page.tsx", "app/about/page.tsx", "app/blog/page.tsx", "app/blog/[slug]/page.tsx",
                 "app/docs/[...path]/page.tsx", "app/[id]/page.tsx", "app/[id]/edit/page.tsx",
                 "app/(marketing)/pricing/page.js", "app/_components/page.tsx", "app/.cache/page.tsx",
                 "app/nopage/deep/page.jsx", "app/both/page.ts", "app/both/page.tsx"})
    touch(f);
  auto t = scan_app_routes(root_, "app");
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->app_dir, "app");
  EXPECT_EQ(patterns(*t), (std::vector<std::string>{
                              "/ app/page.tsx",
                              "/about app/about/page.tsx",
                              "/blog app/blog/page.tsx",
                              "/both app/both/page.tsx",
                              "/(marketing)/pricing app/(marketing)/pricing/page.js",
                              "/nopage/deep app/nopage/deep/page.jsx",
                              "/blog/:slug app/blog/[slug]/page.tsx",
                              "/docs/*path app/docs/[...path]/page.tsx",
                              "/:id app/[id]/page.tsx",
                              "/:id/edit app/[id]/edit/page.tsx",
                          }));
  const auto& slug = t->routes[6];
  EXPECT_EQ(slug.depth, 2u);
  EXPECT_EQ(slug.segments, (std::vector<RouteSegment>{{RouteSegment::Kind::Static, "blog"},
                                                      {RouteSegment::Kind::Dynamic, "slug"}}));
}

TEST_F(Router, LayoutsLoadingErrorAndNotFound) {
  for (auto f : {"src/app/page.tsx", "src/app/layout.tsx", "src/app/not-found.tsx", "src/app/about/page.tsx",
                 "src/app/blog/page.tsx", "src/app/blog/layout.tsx", "src/app/blog/loading.tsx",
                 "src/app/blog/error.js", "src/app/blog/[slug]/page.tsx"})
    touch(f);
  auto t = scan_app_routes(root_, "src/app");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->root_layout, "src/app/layout.tsx");
  EXPECT_EQ(t->not_found, "src/app/not-found.tsx");
  ASSERT_EQ(t->routes.size(), 4u);
  std::vector<std::string> got;
  for (const auto& r : t->routes)
    got.push_back(r.pattern + " " + r.layout.value_or("-") + " " + r.loading.value_or("-") + " " + r.error.value_or("-"));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "/ src/app/layout.tsx - -",
                     "/about src/app/layout.tsx - -",
                     "/blog src/app/blog/layout.tsx src/app/blog/loading.tsx src/app/blog/error.js",
                     "/blog/:slug src/app/blog/layout.tsx - -",
                 }));

  // No layout anywhere: null; a missing app directory is an empty table.
  fs::remove(root_ / "src/app/layout.tsx");
  fs::remove(root_ / "src/app/blog/layout.tsx");
  auto bare = scan_app_routes(root_, "src/app");
  ASSERT_TRUE(bare);
  for (const auto& r : bare->routes) EXPECT_EQ(r.layout, std::nullopt) << r.pattern;
  auto none = scan_app_routes(root_, "nowhere");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->routes.empty());
}

TEST_F(Router, LinkCyclesEndTheWalk) {
  touch("app/page.tsx");
  touch("app/a/page.tsx");
  fs::create_directory_symlink(root_ / "app", root_ / "app/a/loop");   // back to the top
  fs::create_directory_symlink(root_ / "app/a", root_ / "app/again");  // a second way into a
  fs::create_symlink(root_ / "missing", root_ / "app/dangling");
  auto t = scan_app_routes(root_, "app");
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(patterns(*t), (std::vector<std::string>{"/ app/page.tsx", "/a app/a/page.tsx"}));
}

TEST_F(Router, ListingErrorFailsTheScan) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  touch("app/page.tsx");
  fs::create_directories(root_ / "app/locked");
  fs::permissions(root_ / "app/locked", fs::perms::none);
  auto t = scan_app_routes(root_, "app");
  fs::permissions(root_ / "app/locked", fs::perms::owner_all);
  EXPECT_FALSE(t);
}

TEST(RouteModule, ImportsAndEntries) {
  AppRouteTable t;
  t.app_dir = "app";
  t.routes.push_back({"/", "app/page.tsx", {}, std::nullopt, std::nullopt, std::nullopt, 0});
  t.routes.push_back({"/blog", "app/blog/page.tsx", {{RouteSegment::Kind::Static, "blog"}}, "app/blog/layout.tsx",
                      std::nullopt, std::nullopt, 1});
  std::string m = generate_routes_module(t);
  EXPECT_TRUE(m.starts_with("// Auto-generated by Vornel — do not edit\n// File-based routing from app/ directory\n\n"
                            "import React from \"react\";\n"
                            "import Page0 from \"/app/page.tsx\";\n"
                            "import Page1 from \"/app/blog/page.tsx\";\n"
                            "import Layout1 from \"/app/blog/layout.tsx\";\n\n\n"
                            "const routes = [\n"
                            "  { pattern: \"/\", component: Page0, layout: null },\n"
                            "  { pattern: \"/blog\", component: Page1, layout: Layout1 },\n"
                            "];\n\nconst notFound = null;\n\n"))
      << m;
  EXPECT_TRUE(m.ends_with("\nexport { routes };\n"));
  // A quote in a file name cannot end the specifier early.
  t.routes[0].file = "app/x\"y/page.tsx";
  EXPECT_TRUE(generate_routes_module(t).find("import Page0 from \"/app/x\\\"y/page.tsx\";") != std::string::npos);
}

TEST_F(Router, ModuleMatchesPathsInNode) {
  if (!vornel::testing::have_node()) GTEST_SKIP() << "node is not installed";
  for (auto f : {"app/page.tsx", "app/layout.tsx", "app/not-found.tsx", "app/blog/[slug]/page.tsx",
                 "app/docs/[...path]/page.tsx", "app/(marketing)/v1.0/page.tsx"})
    touch(f);
  auto t = scan_app_routes(root_, "app");
  ASSERT_TRUE(t);
  auto out = vornel::testing::run_node(
      {{"route_hooks.mjs", std::string(vornel::testing::kRouteHooks)},
       {"router.mjs", generate_routes_module(*t)},
       {"main.mjs", vornel::testing::route_probe("router.mjs", {"/", "/blog/hello", "/docs/a/b", "/(marketing)/v1.0",
                                                                "/marketing/v1.0", "/(marketing)/v1x0", "/nope"})}},
      "main.mjs");
  ASSERT_TRUE(out);
  const std::string L = R"({"type":"/app/layout.tsx","props":{"children":)";
  EXPECT_EQ(*out,
            "/ " + L + R"({"type":"/app/page.tsx","props":{}},"params":{}}})" "\n" +
            "/blog/hello " + L + R"({"type":"/app/blog/[slug]/page.tsx","props":{"slug":"hello"}},"params":{"slug":"hello"}}})" "\n" +
            "/docs/a/b " + L + R"({"type":"/app/docs/[...path]/page.tsx","props":{"path":"a/b"}},"params":{"path":"a/b"}}})" "\n" +
            "/(marketing)/v1.0 " + L + R"({"type":"/app/(marketing)/v1.0/page.tsx","props":{}},"params":{}}})" "\n" +
            R"(/marketing/v1.0 {"type":"/app/not-found.tsx","props":null})" "\n" +
            R"(/(marketing)/v1x0 {"type":"/app/not-found.tsx","props":null})" "\n" +
            R"(/nope {"type":"/app/not-found.tsx","props":null})" "\n");
}

}  // namespace
}  // namespace vornel::transform
