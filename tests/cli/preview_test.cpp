// The static directory service of preview and serve, through its router.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/preview_command.hpp"
#include "config/fixture.hpp"

namespace vornel::cli {
namespace {

namespace stdfs = std::filesystem;

http::Response get(const http::Router& router, std::string target, std::string method = "GET",
                   std::vector<http::Header> headers = {}) {
  http::Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.headers = std::move(headers);
  return router.handle(r);
}

TEST(Preview, ServesTheDirectoryAsStored) {
  testing::TempDir dir;
  dir.write("dist/index.html", "<p>home</p>");
  dir.write("dist/docs/index.html", "<p>docs</p>");
  dir.write("dist/assets/app.js", std::string(70000, 'x'));
  dir.write("dist/assets/app.js.gz", std::string("\x1f\x8b\x08\x00", 4));
  dir.write("dist/a b.css", "b{}");
  http::Router router = static_dir_router(dir.path() / "dist");

  struct Case {
    std::string target;
    unsigned status;
    std::string body, type;
  };
  const std::vector<Case> cases = {
      {"/", 200, "<p>home</p>", "text/html; charset=utf-8"},
      {"/index.html?x=1", 200, "<p>home</p>", "text/html; charset=utf-8"},
      {"/docs/", 200, "<p>docs</p>", "text/html; charset=utf-8"},
      {"/docs", 200, "<p>docs</p>", "text/html; charset=utf-8"},
      {"/about", 404, "Not Found", "text/plain; charset=utf-8"},  // no single-page fallback
      {"/assets/app.js", 200, std::string(70000, 'x'), "text/javascript; charset=utf-8"},
      {"/assets/app.js.gz", 200, std::string("\x1f\x8b\x08\x00", 4), "application/gzip"},
      {"/a%20b.css", 200, "b{}", "text/css; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto res = get(router, c.target, "GET", {{"Accept-Encoding", "gzip, br"}});
    EXPECT_EQ(res.status, c.status) << c.target;
    EXPECT_EQ(res.body, c.body) << c.target;
    EXPECT_EQ(res.header("Content-Type").value_or(""), c.type) << c.target;
    EXPECT_FALSE(res.header("Content-Encoding")) << c.target;  // never compressed, never a .gz chosen
  }
  auto head = get(router, "/assets/app.js", "HEAD");
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("Content-Length").value_or(""), "70000");
  EXPECT_EQ(get(router, "/", "POST").status, 405u);
  EXPECT_EQ(get(router, "/x", "DELETE").status, 405u);

  // Files rebuilt while serving are served in their new state.
  dir.write("dist/index.html", "<p>new</p>");
  EXPECT_EQ(get(router, "/").body, "<p>new</p>");
}

TEST(Preview, NothingOutsideTheDirectory) {
  testing::TempDir dir;
  dir.write("secret.txt", "secret");
  dir.write("dist/index.html", "ok");
  dir.write("dist/real.txt", "inside");
  stdfs::create_symlink(dir.path() / "secret.txt", dir.path() / "dist/out.txt");
  stdfs::create_symlink(dir.path(), dir.path() / "dist/up");
  stdfs::create_symlink("real.txt", dir.path() / "dist/in.txt");
  http::Router router = static_dir_router(dir.path() / "dist");
  for (std::string target : {"/../secret.txt", "/%2e%2e/secret.txt", "/x/..%2f..%2fsecret.txt", "/..%5csecret.txt",
                             "/a%5c..%5c..%5csecret.txt", "/out.txt", "/up/secret.txt"}) {
    auto res = get(router, target);
    EXPECT_EQ(res.status, 404u) << target;
    EXPECT_EQ(res.body.find("secret"), std::string::npos) << target;
  }
  EXPECT_EQ(get(router, "/%00").status, 400u);
  EXPECT_EQ(get(router, "/in.txt").body, "inside");  // a link that stays inside is fine
}

TEST(Preview, FilesHoldingCredentialsOrStateAreNotServed) {
  testing::TempDir dir;
  const char* refused[] = {".env", ".env.production", ".git/config", ".npmrc", "assets/.htpasswd", "tls/site.pem",
                           "tls/site.KEY", "tls/site.crt", "id_rsa", "keys/id_ed25519.pub",
                           "node_modules/.cache/x.json", ".vornel/history.json", "history.json", "bench.json",
                           ".vornel-build.lock"};
  for (const char* f : refused) dir.write(std::string("dist/") + f, "secret");
  dir.write("dist/assets/id.js", "fine");
  dir.write("dist/docs/history.json", "fine");
  http::Router router = static_dir_router(dir.path() / "dist");
  for (const char* f : refused) {
    auto res = get(router, std::string("/") + f);
    EXPECT_EQ(res.status, 404u) << f;
    EXPECT_EQ(res.body.find("secret"), std::string::npos) << f;
  }
  EXPECT_EQ(get(router, "/assets/id.js").body, "fine");
  EXPECT_EQ(get(router, "/docs/history.json").body, "fine");
}

TEST(Preview, MissingOutputDirectoryNamesIt) {
  VornelConfig config;
  config.out_dir = "no-such-dist-dir";
  for (std::string word : {"preview", "serve"}) {
    std::string out;
    ASSERT_TRUE(run_preview_command(std::nullopt, config, word, [&](std::string_view t) { out += t; }));
    EXPECT_EQ(out, "\n  \x1b[33mvornel " + word + "\x1b[0m — no-such-dist-dir/ not found. Run `vornel build` first.\n\n");
  }
}

}  // namespace
}  // namespace vornel::cli
