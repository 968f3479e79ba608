// The static directory service of preview and serve, through its router.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <memory>

#include "cli/preview_command.hpp"
#include "common/program.hpp"
#include "common/running.hpp"
#include "common/temp_dir.hpp"
#include "platform/process.hpp"
#include "platform/http_client.hpp"

namespace vornel::cli {
namespace {

namespace stdfs = std::filesystem;

// Hands a request straight to the router, with no socket or server in between, so a test sees the
// response object before anything is sent. The target is passed as a client would write it, with
// query and percent escapes.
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
  // The explicit length of 4 matters: the last byte is NUL, and a string built from the literal
  // alone would stop after three bytes.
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
      {"/docs", 301, "Moved Permanently", "text/plain; charset=utf-8"},  // to "/docs/", below
      {"/about", 404, "Not Found", "text/plain; charset=utf-8"},  // no single-page fallback
      {"/assets/app.js", 200, std::string(70000, 'x'), "text/javascript; charset=utf-8"},
      {"/assets/app.js.gz", 200, std::string("\x1f\x8b\x08\x00", 4), "application/gzip"},
      {"/a%20b.css", 200, "b{}", "text/css; charset=utf-8"},
  };
  for (const auto& c : cases) {
    // The client offers gzip and br, and app.js has a .gz beside it, so the missing
    // Content-Encoding shows that the offer was declined and not just never made.
    auto res = get(router, c.target, "GET", {{"Accept-Encoding", "gzip, br"}});
    EXPECT_EQ(res.status, c.status) << c.target;
    EXPECT_EQ(res.body, c.body) << c.target;
    EXPECT_EQ(res.header("Content-Type").value_or(""), c.type) << c.target;
    EXPECT_FALSE(res.header("Content-Encoding")) << c.target;  // never compressed, never a .gz chosen
  }
  // A folder named without its slash is sent to the name with it, where the
  // page's relative URLs find its files; never to another host.
  for (const auto& [target, location] : std::vector<std::pair<std::string, std::string>>{
           {"/docs", "/docs/"}, {"/docs?tab=2", "/docs/?tab=2"}, {"//docs", "/docs/"}, {"/%64ocs", "/%64ocs/"}}) {
    // A browser reads a Location that starts with two slashes as a host name, so "//docs" must
    // lead to "/docs/". The escape in "/%64ocs" (%64 is d) is kept as sent, and a query moves
    // behind the added slash.
    auto res = get(router, target);
    EXPECT_EQ(res.status, 301u) << target;
    EXPECT_EQ(res.header("Location").value_or(""), location) << target;
  }
  // HEAD gives the length GET would send, 70000, with an empty body.
  auto head = get(router, "/assets/app.js", "HEAD");
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("Content-Length").value_or(""), "70000");
  EXPECT_EQ(get(router, "/", "POST").status, 405u);
  // The method is judged before the path: /x does not exist, yet the answer is 405 and not 404.
  EXPECT_EQ(get(router, "/x", "DELETE").status, 405u);

  // Files rebuilt while serving are served in their new state.
  dir.write("dist/index.html", "<p>new</p>");
  EXPECT_EQ(get(router, "/").body, "<p>new</p>");
}

TEST(Preview, NothingOutsideTheDirectory) {
  testing::TempDir dir;
  // The secret lies beside dist, so a request can reach it only by climbing out with dots or by
  // following a link.
  dir.write("secret.txt", "secret");
  dir.write("dist/index.html", "ok");
  dir.write("dist/real.txt", "inside");
  stdfs::create_symlink(dir.path() / "secret.txt", dir.path() / "dist/out.txt");
  // This link points to a directory, so in /up/secret.txt the last part is an ordinary file and
  // the escape happens midway. Looking at the final name alone would miss it.
  stdfs::create_symlink(dir.path(), dir.path() / "dist/up");
  // The target is relative and resolves from dist, so this link stays inside and must keep
  // working.
  stdfs::create_symlink("real.txt", dir.path() / "dist/in.txt");
  http::Router router = static_dir_router(dir.path() / "dist");
  // The targets climb with plain dots and with escapes: %2e is a dot, %2f a slash and %5c a
  // backslash. An escaped separator has to be judged after decoding, and a backslash must not get
  // through as one either.
  for (std::string target : {"/../secret.txt", "/%2e%2e/secret.txt", "/x/..%2f..%2fsecret.txt", "/..%5csecret.txt",
                             "/a%5c..%5c..%5csecret.txt", "/out.txt", "/up/secret.txt"}) {
    auto res = get(router, target);
    // The answer is the one a missing file gets, so it does not reveal that something exists
    // there.
    EXPECT_EQ(res.status, 404u) << target;
    EXPECT_EQ(res.body.find("secret"), std::string::npos) << target;
  }
  // %00 decodes to a NUL byte, which no file name can hold, so the request itself is bad: 400 and
  // not 404.
  EXPECT_EQ(get(router, "/%00").status, 400u);
  EXPECT_EQ(get(router, "/in.txt").body, "inside");  // a link that stays inside is fine
}

TEST(Preview, FilesHoldingCredentialsOrStateAreNotServed) {
  testing::TempDir dir;
  // The list mixes places and spellings: names in the top folder and in subfolders, files whose
  // parent folder is the reason (.git/config), and an extension in capitals (site.KEY), which must
  // match regardless of case.
  const char* refused[] = {".env", ".env.production", ".git/config", ".npmrc", "assets/.htpasswd", "tls/site.pem",
                           "tls/site.KEY", "tls/site.crt", "id_rsa", "keys/id_ed25519.pub",
                           "node_modules/.cache/x.json", ".vornel/history.json", "history.json", "bench.json",
                           ".vornel-build.lock"};
  for (const char* f : refused) dir.write(std::string("dist/") + f, "secret");
  // Two near misses that must still be served: id.js shares its first letters with id_rsa, and
  // history.json is refused at the top of the directory but not inside docs.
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

// The resident memory of this process, in bytes (0 when it cannot be read).
std::size_t resident_bytes() {
  // Linux gives the value in kB, as in "VmRSS:    1234 kB". Dropping the 6 characters of the label
  // leaves leading blanks, which stoull skips, and it stops at the unit: 1234 * 1024 = 1263616
  // bytes.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

TEST(Preview, SlowClientsOfALargeFileHoldAPieceEachNotTheFile) {
  testing::TempDir dir;
  const std::size_t size = std::size_t(24) << 20;
  std::string big(size, '\0');
  // The letters repeat every 26 bytes, which does not divide a power of two. A piece put 65536
  // bytes off would be shifted by 16 letters, so the comparison at the end catches misplaced
  // pieces as well as missing ones.
  for (std::size_t i = 0; i < size; ++i) big[i] = static_cast<char>('a' + i % 26);
  dir.write("dist/video.mp4", big);
  // Port 0 lets the system choose a free port, read back with port(). Two threads face twelve
  // clients, so a stalled download must not keep a thread to itself.
  auto server = http::Server::bind({.host = "127.0.0.1", .port = 0, .threads = 2}, static_dir_router(dir.path() / "dist"));
  ASSERT_TRUE(server) << server.error().chain();
  (*server)->start();
  // Measured once the file's content is in memory and the server has started, so that neither
  // counts towards what the downloads hold.
  const std::size_t before = resident_bytes();
  // Clients that ask and then read only the head: the server can send no more than the sockets hold.
  std::vector<std::unique_ptr<vornel::test::RawConnection>> clients;
  // The connections stay in the vector, and so stay open, until after the measurement; closing
  // them would let the server drop what it holds for them.
  for (int i = 0; i < 12; ++i) {
    clients.push_back(std::make_unique<vornel::test::RawConnection>((*server)->port()));
    ASSERT_TRUE(clients.back()->send("GET /video.mp4 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  }
  for (auto& c : clients) ASSERT_TRUE(c->fill());
  const std::size_t held = resident_bytes() - before;
  // Twelve full copies would take 12 * 24 = 288 MiB. The limit of 60 MiB leaves about 5 MiB a
  // client, counting both ends, as clients and server share this process.
  EXPECT_LT(held, std::size_t(60) << 20) << "12 slow downloads of a 24 MiB file";
  // A client that reads gets the whole file, byte for byte.
  vornel::test::RawConnection reader((*server)->port());
  ASSERT_TRUE(reader.send("GET /video.mp4 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  auto answer = reader.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->header("Content-Length").value_or(""), std::to_string(size));
  // Compared inside EXPECT_TRUE so that a mismatch prints the size received instead of two 24 MiB
  // strings.
  EXPECT_TRUE(answer->body == big) << answer->body.size();
  auto head = get(static_dir_router(dir.path() / "dist"), "/video.mp4", "HEAD");
  EXPECT_EQ(head.header("Content-Length").value_or(""), std::to_string(size));
  // With HEAD the response gives the length but names no file, so there is no content to stream.
  EXPECT_TRUE(head.file_path.empty());
}

// Media elements seek by asking for byte ranges: one range gets that part
// of the file, from memory or streamed; what cannot be served as one range
// gets the whole file.
TEST(Preview, AnswersOneByteRangeOfAFile) {
  testing::TempDir dir;
  std::string small(1000, '\0');
  for (std::size_t i = 0; i < small.size(); ++i) small[i] = static_cast<char>('a' + i % 26);
  dir.write("dist/clip.wav", small);
  http::Router router = static_dir_router(dir.path() / "dist");
  // The last two fields cut the expected body out of the file's content. Rows with 416 leave them
  // at 0, as their body is not compared.
  struct Case {
    std::string range;
    unsigned status;
    std::string content_range;
    std::size_t from, length;  // of the body within the file
  };
  // Both ends of a range are included, so 0-99 is 100 bytes. "-10" means the last ten: 1000 - 10 =
  // 990, up to 999. An end past the file is cut to 999, and a suffix longer than the file gives
  // all of it, still as 206. A start of 1000 is past the last byte and "-0" asks for nothing, so
  // both get 416. A reversed range, another unit or a non-number is ignored, and the whole file is
  // sent with 200.
  const std::vector<Case> cases = {
      {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
      {"bytes=900-", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=-10", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=990-5000", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {" Bytes=5-5 ", 206, "bytes 5-5/1000", 5, 1},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"bytes=-0", 416, "bytes */1000", 0, 0},
      {"bytes=0-0,5-9", 200, "", 0, 1000},  // several ranges: the whole file
      {"items=0-9", 200, "", 0, 1000},
      {"bytes=9-0", 200, "", 0, 1000},
      {"bytes=x-", 200, "", 0, 1000},
  };
  for (const auto& c : cases) {
    auto res = get(router, "/clip.wav", "GET", {{"Range", c.range}});
    EXPECT_EQ(res.status, c.status) << c.range;
    // An absent header reads as empty text, so the rows with 200 also check that no Content-Range
    // is sent.
    EXPECT_EQ(res.header("Content-Range").value_or(""), c.content_range) << c.range;
    if (c.status != 416) {
      EXPECT_EQ(res.body, small.substr(c.from, c.length)) << c.range;
      EXPECT_EQ(res.header("Accept-Ranges").value_or(""), "bytes") << c.range;
    }
  }
  // A range asked only if the file is still what the client saw is not
  // honoured (nothing tells that), nor is one asked with HEAD.
  EXPECT_EQ(get(router, "/clip.wav", "GET", {{"Range", "bytes=0-9"}, {"If-Range", "\"x\""}}).body, small);
  EXPECT_EQ(get(router, "/clip.wav", "HEAD", {{"Range", "bytes=0-9"}}).status, 200u);
  // The file is looked up before the range matters: a missing one is 404, not 416.
  EXPECT_EQ(get(router, "/missing.wav", "GET", {{"Range", "bytes=0-9"}}).status, 404u);

  // A large file is streamed from where the range starts.
  std::string big(std::size_t(3) << 20, '\0');
  // The pattern repeats only every 53 bytes, as 7 and 53 share no factor, so a stream that starts
  // a few bytes off does not match.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('A' + (i * 7) % 53);
  dir.write("dist/video.mp4", big);
  auto server = http::Server::bind({.host = "127.0.0.1", .port = 0, .threads = 2}, static_dir_router(dir.path() / "dist"));
  ASSERT_TRUE(server) << server.error().chain();
  (*server)->start();
  vornel::test::RawConnection reader((*server)->port());
  // Both ends count, so the length is 2200000 - 2097000 + 1 = 103001 bytes, all within the 3145728
  // of the file.
  ASSERT_TRUE(reader.send("GET /video.mp4 HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=2097000-2200000\r\n"
                          "Connection: close\r\n\r\n"));
  auto answer = reader.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 206);
  EXPECT_EQ(answer->header("Content-Range").value_or(""), "bytes 2097000-2200000/" + std::to_string(big.size()));
  EXPECT_EQ(answer->header("Content-Length").value_or(""), "103001");
  EXPECT_TRUE(answer->body == big.substr(2097000, 103001)) << answer->body.size();
}

TEST(Preview, MissingOutputDirectoryNamesIt) {
  VornelConfig config;
  config.out_dir = "no-such-dist-dir";
  for (std::string word : {"preview", "serve"}) {
    std::string out;
    // With the directory missing, the call returns an error instead of serving. The callback
    // gathers what would be printed, so the hint for the user and the returned error can be
    // checked apart.
    auto served = run_preview_command(std::nullopt, config, word, [&](std::string_view t) { out += t; });
    ASSERT_FALSE(served.has_value());
    EXPECT_EQ(served.error().message(), "output directory ./no-such-dist-dir not found");
    EXPECT_EQ(out, "\n  \x1b[33mvornel " + word + "\x1b[0m — ./no-such-dist-dir/ not found. Run `vornel build` first.\n\n");
  }
}

// A free loopback port (the moment it is asked for).
std::uint16_t free_port() {
  // The address leaves the port at 0, so bind picks a free one and getsockname reads it back,
  // converted from network byte order. Closing the socket frees the port for the program under
  // test, but another process could take it first. A result of 0 means that bind or getsockname
  // failed.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// Runs the program to its end with fixed settings. NO_COLOR=1 asks for plain text, which the
// searches and exact comparisons of its output rely on.
process::RunOutput run_program(const stdfs::path& cwd, std::vector<std::string> args) {
  return run_vornel(cwd, {"VORNEL_LOG=", "NO_COLOR=1"}, args);
}

// Under --root, preview serves what the build wrote there: the root's out_dir.
TEST(Preview, ServesTheOutputOfTheBuildUnderTheRoot) {
  testing::TempDir dir;
  dir.write("app/index.html",
            "<!doctype html><html><body><p>the app page</p><script type=\"module\" src=\"/src/main.js\"></script></body></html>");
  dir.write("app/src/main.js", "document.body.dataset.ready = 'yes';\n");
  dir.write("app/vornel.json", "{\"out_dir\": \"dist\"}");
  // The program starts in the parent of app, so the working directory and the root differ, and a
  // path resolved from the wrong one shows up.
  auto built = run_program(dir.path(), {"--root", "app", "build"});
  ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
  ASSERT_TRUE(stdfs::exists(dir.path() / "app/dist/index.html"));
  // The relative out_dir has to be resolved from the root, so no dist may appear in the working
  // directory.
  ASSERT_FALSE(stdfs::exists(dir.path() / "dist"));

  const std::string port = std::to_string(free_port());
  Running preview(dir.path(), {"--root", "app", "preview", "--port", port});
  ASSERT_TRUE(preview.read_until("on http://localhost:" + port)) << preview.out();
  EXPECT_NE(preview.out().find((dir.path() / "app/dist").string()), std::string::npos) << preview.out();
  // The banner goes out just before the bind: the first tries may find no listener yet.
  std::string page;
  // Up to 100 tries, with a pause of 20 ms after a failed one, so about 2 seconds of waiting if
  // connections are refused. The loop ends as soon as the expected text arrives.
  for (int attempt = 0; attempt < 100 && page.find("the app page") == std::string::npos; ++attempt) {
    auto got = process::run("curl", {"-s", "--max-time", "2", "http://127.0.0.1:" + port + "/"});
    if (got && got->success()) page = got->out;
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(page.find("the app page"), std::string::npos) << page;

  // A root without a build: exit 1, naming the directory looked for.
  stdfs::create_directories(dir.path() / "empty");
  // The root has no config file, so the default output directory, .vornel, is expected. The path
  // is made canonical because the message shows it with links resolved, and the temporary
  // directory may itself lie behind one.
  const std::string looked_for = (stdfs::canonical(dir.path() / "empty") / ".vornel").string();
  for (std::string word : {"preview", "serve"}) {
    auto missing = run_program(dir.path(), {"--root", "empty", word});
    EXPECT_EQ(missing.exit_code, 1) << word;
    EXPECT_NE(missing.out.find(looked_for + "/ not found. Run `vornel build` first."), std::string::npos) << missing.out;
    // The whole of stderr is compared, so the error must be printed once, with nothing around it;
    // the advice to build first belongs to stdout.
    EXPECT_EQ(missing.err, "Error: output directory " + looked_for + " not found\n") << word;
  }
}

}  // namespace
}  // namespace vornel::cli
