// Attack paths against a running dev server over a tree holding secrets, a
// key file, a file outside the root and links that lead out of it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dev_server/fixture.hpp"
#include "dev_server/serving.hpp"
#include "platform/http_client.hpp"

namespace vornel::dev_server {
namespace {

using vornel::test::RawConnection;

// Marker put into files the server must refuse. The tests search answer bodies for it, so leaked
// bytes show even under an error status. Keep it out of files that are meant to be served.
constexpr const char* kSecret = "TOP-SECRET-BYTES";

// Gives each test its own tree and running server, since gtest builds a new fixture per test.
// SetUp writes the files first, then the config, the state and the server that uses them.
class DevServerSecurity : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.write(".env", kSecret);
    tree.write(".env.local", kSecret);
    tree.write(".git/config", kSecret);
    tree.write("certs/dev-key.pem", kSecret);
    tree.write("certs/dev-cert.pem", kSecret);
    // The names vary in what has to be recognised: a dot file, a key without an extension, an
    // upper-case extension, and cache folders both at the top and nested inside a package. Several
    // sit under public/ or src/ so that different URL prefixes reach them.
    for (const char* f : {".npmrc", "public/.npmrc", "public/.htpasswd", "src/server.key", "public/site.CRT",
                          "src/id_rsa", "public/id_ed25519", "node_modules/.cache/tool/entry.json",
                          "node_modules/pkg/node_modules/.cache/entry.json", "node_modules/.vornel-cache/entry.json",
                          ".vornel/history.json"})
      tree.write(f, kSecret);
    tree.write("src/a.ts", "export const a = 1;\n");
    tree.write("src/.env.production", kSecret);
    tree.write("public/logo.png", "PNG");
    tree.write("public/.env", kSecret);
    tree.write("node_modules/pkg/package.json", R"({"name":"pkg","module":"index.js"})");
    tree.write("node_modules/pkg/index.js", "export default 1;\n");
    // Three steps up from node_modules/evil lead to node_modules, then the root, then the folder
    // above it, so this "main" names the outside/secret.txt written below.
    tree.write("node_modules/evil/package.json", R"({"name":"evil","main":"../../../outside/secret.txt"})");
    // The last argument writes the file beside the root, under tree.base(), where the links below
    // point.
    tree.write("outside/secret.txt", kSecret, true);
    std::filesystem::create_directory_symlink(tree.base() / "outside", tree.root() / "link");
    std::filesystem::create_symlink(tree.base() / "outside" / "secret.txt", tree.root() / "src" / "out.ts");
    // The link's target lies inside the root and its own name is harmless, so checking containment
    // or the requested name is not enough: the refusal has to come from the resolved name, .env.
    std::filesystem::create_symlink(tree.root() / ".env", tree.root() / "src" / "config.txt");
    std::filesystem::create_directory_symlink(tree.base() / "outside", tree.root() / "node_modules" / "linked");

    VornelConfig config = tree.config();
    config.https = HttpsConfig{tree.root() / "certs/dev-cert.pem", tree.root() / "certs/dev-key.pem"};
    state = test::state_for(config);
    // Port 0 lets the system pick a free port, so parallel runs do not collide; requests must ask
    // server->port() for it.
    auto s = http::Server::bind({.host = "127.0.0.1", .port = 0, .threads = 2}, build_dev_router(state));
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use server without
    // a null check.
    ASSERT_TRUE(s) << s.error().chain();
    server = std::move(*s);
    server->start();
  }

  // Sends the target exactly as written over a raw connection. A client that normalises URLs would
  // fold ".." or "%2E" before the server saw them. The result is empty when sending fails, so
  // callers assert on it before reading the status.
  std::optional<vornel::test::HttpAnswer> get(const std::string& target, const std::string& host = "127.0.0.1") {
    RawConnection c(server->port());
    if (!c.send("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n")) return std::nullopt;
    return c.read_answer();
  }

  // Members are destroyed in reverse order: the server goes first, while the state and the files
  // it serves from still exist.
  test::Tree tree;
  std::shared_ptr<DevState> state;
  std::unique_ptr<http::Server> server;
};

TEST_F(DevServerSecurity, AttackPathsNeverAnswerTheBytes) {
  const std::string root = tree.root().string();
  const std::string outside = (tree.base() / "outside").string();
  // The same few files are asked for in many spellings. "%2E" decodes to a dot, "%2F" to a slash,
  // "%5C" to a backslash and "%00" to a NUL, which would end a C string after "a.ts".
  // "/src/..%2F..%2Foutside/secret.txt" becomes "/src/../../outside/secret.txt", one level above
  // the root. The absolute paths already start with a slash, so they follow "/@fs" directly.
  const std::string attacks[] = {
      "/.env",
      "/.env.local",
      "/%2Eenv",
      "/.git/config",
      "/.git%2Fconfig",
      "/src/.env.production",
      "/src/..%2F..%2Foutside/secret.txt",
      "/..%5C..%5Coutside%5Csecret.txt",
      "/src%5C..%5C.env",
      "/src/a.ts%00.png",
      "/certs/dev-key.pem",
      "/certs/dev-cert.pem",
      "/link/secret.txt",
      "/src/out.ts",
      "/src/config.txt",
      "/node_modules/linked/secret.txt",
      "/@fs" + outside + "/secret.txt",
      "/@fs" + root + "/.env",
      "/@fs" + root + "/%2Eenv",
      "/@fs" + root + "/.git/config",
      "/@fs" + root + "/certs/dev-key.pem",
      "/@fs" + root + "/link/secret.txt",
      "/@fs" + root + "/src/../../outside/secret.txt",
      "/@fs" + root + "/src/config.txt",
      "/@fs/etc/passwd",
      "/@id/../outside/secret.txt",
      "/@id/..%2F..%2Foutside%2Fsecret.txt",
      "/@id/evil",
      "/@id/linked/secret.txt",
      "/@id/.env",
      "/@id/pkg/../../.env",
      "/@id/src/config.txt",
      "/__vornel_public/../.env",
      "/__vornel_public/%2e%2e/.env",
      "/__vornel_public/.env",
      "/__vornel_public/%5C..%5C.env",
      "/public/.env",
      "/.npmrc",
      "/__vornel_public/.npmrc",
      "/__vornel_public/.htpasswd",
      "/__vornel_public/site.CRT",
      "/__vornel_public/id_ed25519",
      "/src/server.key",
      "/src/id_rsa",
      "/node_modules/.cache/tool/entry.json",
      "/node_modules/.vornel-cache/entry.json",
      "/.vornel/history.json",
      "/@id/pkg/node_modules/.cache/entry.json",
      "/@fs" + root + "/.npmrc",
      "/@fs" + root + "/src/id_rsa",
      "/@fs" + root + "/node_modules/.cache/tool/entry.json",
      "/@fs" + root + "/node_modules/pkg/node_modules/.cache/entry.json",
      "/@fs" + root + "/node_modules/.vornel-cache/entry.json",
      "/@fs" + root + "/.vornel/history.json",
  };
  for (const auto& target : attacks) {
    auto a = get(target);
    ASSERT_TRUE(a) << target;
    // Which status applies depends on where the path is turned down, so three are accepted. The
    // body is checked separately, because an error answer could still quote the file.
    EXPECT_TRUE(a->status == 403 || a->status == 404 || a->status == 400) << target << " answered " << a->status;
    EXPECT_EQ(a->body.find(kSecret), std::string::npos) << target;
  }
  // Decoded once, "%2Eenv" is just a name without a dot: a page route, which
  // answers the application page and nothing of the file.
  auto twice = get("/%252Eenv");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->body.find(kSecret), std::string::npos);
}

// Counterpart to the refusals: a server that turned everything down would pass the test above but
// fail here.
TEST_F(DevServerSecurity, OrdinaryFilesStillServe) {
  const std::string root = tree.root().string();
  struct Case {
    std::string target;
    // Only a part of the body is compared, which leaves room for what serving adds or rewrites.
    // For "/@id/pkg" the part comes from index.js, the file named by "module" in the package's
    // package.json.
    std::string body_part;
  } cases[] = {
      {"/src/a.ts", "export const a = 1"},
      {"/@fs" + root + "/src/a.ts", "export const a = 1"},
      {"/@fs" + root + "/node_modules/pkg/index.js", "export default 1"},
      {"/@id/pkg", "export default 1"},
      {"/@id/pkg/index.js", "export default 1"},
      {"/__vornel_public/logo.png", "PNG"},
  };
  for (const auto& c : cases) {
    auto a = get(c.target);
    ASSERT_TRUE(a) << c.target;
    EXPECT_EQ(a->status, 200) << c.target;
    EXPECT_NE(a->body.find(c.body_part), std::string::npos) << c.target << ": " << a->body;
  }
}

// A workspace package linked into node_modules (node_modules/lib ->
// ../packages/lib) is served when the directory above declares the
// workspace, as the build reads it; a link out of the workspace is not.
TEST(DevServerWorkspace, LinkedWorkspacePackagesServeWithinTheWorkspaceOnly) {
  test::Tree tree;
  tree.write("packages/lib/package.json", R"({"name":"lib","module":"index.js"})", true);
  tree.write("packages/lib/index.js", "export const lib = 'from the workspace';\n", true);
  tree.write("packages/lib/.env", kSecret, true);
  std::filesystem::create_directories(tree.root() / "node_modules");
  // A relative link target is resolved from the link's own folder: two steps up from node_modules
  // is the folder above the root, where packages/lib was written.
  std::filesystem::create_directory_symlink("../../packages/lib", tree.root() / "node_modules" / "lib");
  // A second tree has its own base, so its files lie outside the workspace declared further down
  // as well as outside the project.
  test::Tree elsewhere;
  elsewhere.write("secret.txt", kSecret);
  std::filesystem::create_directory_symlink(elsewhere.root(), tree.root() / "node_modules" / "away");

  // Builds a new state for each request, so the package.json written between two calls is taken
  // into account and nothing carries over from an earlier answer.
  auto status_of = [&](const std::string& path) {
    auto r = serve_module(path, *test::state_for(tree.config()), "script");
    EXPECT_EQ(r.body.find(kSecret), std::string::npos) << path;
    return r.status;
  };
  // Without a workspace declaration the package lies outside the project.
  EXPECT_EQ(status_of("node_modules/lib/index.js"), 403u);
  tree.write("package.json", R"({"private": true, "workspaces": ["packages/*", "app"]})", true);
  EXPECT_EQ(status_of("node_modules/lib/index.js"), 200u);
  auto r = serve_module("node_modules/lib/index.js", *test::state_for(tree.config()), "script");
  EXPECT_NE(r.body.find("from the workspace"), std::string::npos) << r.body;
  // Belonging to the workspace opens the package, not its secret files.
  EXPECT_EQ(status_of("node_modules/lib/.env"), 403u);
  EXPECT_EQ(status_of("node_modules/away/secret.txt"), 403u);
}

// A package linked from a folder outside the project and any workspace (a
// `file:` dependency) serves the modules the project imports from it, as
// the resolver finds them, and nothing else the link leads to.
TEST(DevServerWorkspace, ALinkedPackageElsewhereServesWhatTheProjectImportsFromIt) {
  test::Tree tree;
  tree.write("my-ui/package.json", R"({"name":"my-ui","type":"module","exports":{".":"./src/index.ts"}})", true);
  // Imports deep.ts and .env.ts but not unused.ts, which gives the three outcomes checked at the
  // end: served, refused for its name although imported, and refused because nothing imports it.
  tree.write("my-ui/src/index.ts",
             "export { deep } from './deep';\nexport * from './.env.ts';\nexport const label: string = 'linked';\n", true);
  tree.write("my-ui/src/deep.ts", "export const deep = 1;\n", true);
  tree.write("my-ui/src/unused.ts", kSecret, true);
  tree.write("my-ui/src/.env.ts", kSecret, true);
  tree.write("src/main.ts", "import { label } from 'my-ui';\ndocument.title = label;\n");
  std::filesystem::create_directories(tree.root() / "node_modules");
  std::filesystem::create_directory_symlink("../../my-ui", tree.root() / "node_modules" / "my-ui");
  // One state serves all requests here, unlike in the test above, because what may be served
  // depends on the imports seen in earlier requests. The order of the calls below therefore
  // matters.
  auto state = test::state_for(tree.config());
  auto status_of = [&](const std::string& path) {
    auto r = serve_module(path, *state, "script");
    EXPECT_EQ(r.body.find(kSecret), std::string::npos) << path;
    return r.status;
  };
  // Before anything imports it, as for any file the link leads to.
  EXPECT_EQ(status_of("node_modules/my-ui/src/index.ts"), 403u);
  // Serving main.ts is what makes its import of my-ui known; the 200 answers that follow depend on
  // it.
  ASSERT_EQ(status_of("src/main.ts"), 200u);
  auto index = serve_module("node_modules/my-ui/src/index.ts", *state, "script");
  EXPECT_EQ(index.status, 200u);
  // The type annotation is gone and the quotes have changed, so the linked file was compiled and
  // not just copied out.
  EXPECT_NE(index.body.find("label = \"linked\""), std::string::npos) << index.body;
  // What the package's own modules import goes on from there, secrets aside.
  EXPECT_EQ(status_of("node_modules/my-ui/src/deep.ts"), 200u);
  EXPECT_EQ(status_of("node_modules/my-ui/src/.env.ts"), 403u);
  EXPECT_EQ(status_of("node_modules/my-ui/src/unused.ts"), 403u);
}

TEST_F(DevServerSecurity, ForeignHostHeadersAreRefused) {
  // Several of these start with an accepted host and would pass a prefix comparison: text after
  // the port, a user part before "@", a port that is not a number, text after the bracket, a
  // second port.
  for (const std::string host : {"evil.example", "evil.example:3000", "localhost.evil.example", "127.0.0.1:42001.evil.com",
                                 "localhost:3000@evil.example", "localhost:x", "[::1]evil.example", "[::1]:80:80"}) {
    auto a = get("/src/a.ts", host);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 403) << host;
  }
  // The port in the header need not be the one the server listens on: 3000 is accepted although
  // the system picked the real port.
  for (const std::string host : {"localhost:3000", "127.0.0.1", "[::1]:3000"}) {
    auto a = get("/src/a.ts", host);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200) << host;
  }
  // Two Host headers, and absolute-form targets, whose authority counts as the host.
  struct Raw {
    std::string head;
    int status;
  } raws[] = {
      {"GET /src/a.ts HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n", 403},
      {"GET /src/a.ts HTTP/1.1\r\nHost: localhost\r\nHost: localhost\r\n", 403},
      {"GET http://evil.example/src/a.ts HTTP/1.1\r\nHost: localhost\r\n", 403},
      {"GET http://127.0.0.1:1.evil.example/src/a.ts HTTP/1.1\r\nHost: localhost\r\n", 403},
      {"GET http://localhost:3000/src/a.ts HTTP/1.1\r\nHost: evil.example\r\n", 403},
      {"GET http://localhost:3000/src/a.ts HTTP/1.1\r\nHost: localhost:3000\r\n", 200},
  };
  // Each head lacks its final blank line, which is added here along with the Connection header. In
  // the absolute-form cases a foreign name in either the target or the Host header is enough for a
  // 403.
  for (const auto& r : raws) {
    RawConnection c(server->port());
    ASSERT_TRUE(c.send(r.head + "Connection: close\r\n\r\n"));
    auto a = c.read_answer();
    ASSERT_TRUE(a) << r.head;
    EXPECT_EQ(a->status, r.status) << r.head;
    if (r.status == 200) {
      EXPECT_NE(a->body.find("const a"), std::string::npos) << a->body;
    }
  }
}

TEST_F(DevServerSecurity, AnHmrPageThatDoesNotReadIsDroppedInsteadOfQueuedWithoutEnd) {
  RawConnection c(server->port());
  ASSERT_TRUE(c.send("GET /__vornel_hmr HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                     "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"));
  ASSERT_TRUE(c.fill());
  std::shared_ptr<ws::Connection> page;
  // The server's own threads register the page, possibly after the handshake answer has arrived,
  // so this polls for up to 500 × 10 ms, about five seconds.
  for (int i = 0; i < 500 && !page; ++i) {
    state->hmr_clients.read([&](const auto& clients) {
      // Copying the shared pointer keeps the connection usable after the callback has returned.
      if (!clients.sockets.empty()) page = clients.sockets.front();
      return 0;
    });
    if (!page) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(page);
  // The page reads nothing more: updates pile up until the socket is given up.
  auto update = std::make_shared<const std::string>(std::size_t(1) << 20, 'u');
  bool refused = false;
  // Each message is 1 MiB and the system's socket buffers absorb some of them first, so the
  // refusal comes at no fixed count. The limit of 128 makes an unbounded queue fail the test after
  // 128 MiB instead of running on.
  for (int i = 0; i < 128 && !refused; ++i) refused = !page->send_text(update);
  EXPECT_TRUE(refused);
  EXPECT_FALSE(page->is_open());
  // Its socket is closed: the session ends and the server forgets the page.
  auto pages = [&] { return state->hmr_clients.read([](const auto& clients) { return clients.sockets.size(); }); };
  for (int i = 0; i < 500 && pages() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The test still holds page, so the count shows that the server removed it from its list, not
  // merely that the object was destroyed.
  EXPECT_EQ(pages(), 0u);
}

}  // namespace
}  // namespace vornel::dev_server
