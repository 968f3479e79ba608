#include "platform/http_server.hpp"

#include <gtest/gtest.h>

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/http_client.hpp"
#include "platform/http_fetch.hpp"
#include "platform/http_server_asio.hpp"
#include "platform/log.hpp"

#include <boost/asio/write.hpp>

namespace vornel::http {
namespace {

using test::http_request;
using test::RawConnection;

std::string inflate_all(std::string_view data, int window_bits) {
  z_stream zs{};
  inflateInit2(&zs, window_bits);
  std::string out(1 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : std::string("<inflate failed>");
}

std::string decode(std::string_view coding, std::string_view data) {
  if (coding == "gzip") return inflate_all(data, 15 + 16);
  if (coding == "deflate") return inflate_all(data, 15);
  if (coding == "br") {
    std::string out(1 << 20, '\0');
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS)
      return "<brotli failed>";
    out.resize(size);
    return out;
  }
  if (coding == "zstd") {
    std::string out(1 << 20, '\0');
    auto size = ZSTD_decompress(out.data(), out.size(), data.data(), data.size());
    if (ZSTD_isError(size)) return "<zstd failed>";
    out.resize(size);
    return out;
  }
  return std::string(data);
}

const std::string kLong(200, 'x');

Router sample_router() {
  Router r;
  r.get("/", [](const Request&) { return Response::html("<p>index</p>"); });
  r.get("/long", [](const Request&) { return Response::text(200, kLong); });
  r.get("/grpc", [](const Request&) { return Response::bytes(200, kLong, "application/grpc"); });
  r.get("/grpc-web", [](const Request&) { return Response::bytes(200, kLong, "application/grpc-web+proto"); });
  r.get("/plain", [](const Request&) { return Response::text(200, kLong); }, {.compress = false});
  r.route("/submit", kPost, [](const Request& q) { return Response::text(200, "got " + q.body); });
  r.get("/query", [](const Request& q) { return Response::text(200, q.path + "|" + q.query); });
  r.get("/throws", [](const Request&) -> Response { throw std::runtime_error("boom"); });
  r.prefix("/files/", kGet, [](const Request& q) { return Response::text(200, "files:" + q.capture); });
  r.prefix("/files/deep/", kGet, [](const Request& q) { return Response::text(200, "deep:" + q.capture); });
  r.prefix("/api/", kAnyMethod, [](const Request& q) { return Response::text(200, q.method + " api:" + q.capture); });
  r.fallback(kGet, [](const Request& q) { return Response::text(200, "fallback:" + q.capture); });
  return r;
}

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start(sample_router()); }
  void start(Router router, ServerOptions options = {}) {
    options.threads = 2;
    auto s = Server::bind(std::move(options), std::move(router));
    ASSERT_TRUE(s) << s.error().chain();
    server = std::move(*s);
    server->start();
  }
  std::uint16_t port() const { return server->port(); }
  std::unique_ptr<Server> server;
};

TEST_F(HttpServerTest, RoutesByExactPathThenLongestPrefixThenFallback) {
  struct Case {
    std::string method, target;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/", 200, "<p>index</p>"},
      {"GET", "/files/a/b.txt", 200, "files:a/b.txt"},
      {"GET", "/files/deep/x.js", 200, "deep:x.js"},
      {"GET", "/files/", 200, "fallback:files/"},   // a prefix needs a non-empty rest
      {"GET", "/api", 200, "fallback:api"},
      {"POST", "/api/users/1", 200, "POST api:users/1"},
      {"DELETE", "/api/x", 200, "DELETE api:x"},
      {"GET", "/some/page", 200, "fallback:some/page"},
      {"GET", "/files/a%20b%2Fc", 200, "files:a b/c"},  // the capture is decoded once
      {"GET", "/files/%252e%252e", 200, "files:%2e%2e"},  // and only once
      {"GET", "/query?a=%20b&c", 200, "/query|a=%20b&c"},
      {"GET", "/files/%zz", 400, "Bad Request"},
      {"GET", "/files/a%00b", 400, "Bad Request"},
      {"GET", "/files/a%0", 400, "Bad Request"},
      {"POST", "/submit", 200, "got payload"},
      {"GET", "/throws", 500, "Internal Server Error"},
  };
  for (const auto& c : cases) {
    auto a = http_request(port(), c.method, c.target, {}, c.method == "POST" ? "payload" : "");
    ASSERT_TRUE(a) << c.target;
    EXPECT_EQ(a->status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(a->body, c.body) << c.method << " " << c.target;
  }
}

TEST_F(HttpServerTest, WrongMethodIs405WithAllowAndNoRouteIs404) {
  auto a = http_request(port(), "POST", "/", {}, "x");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 405);
  EXPECT_EQ(a->header("Allow"), "GET, HEAD");
  auto b = http_request(port(), "PUT", "/some/page", {}, "x");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->status, 405);
  auto c = http_request(port(), "GET", "/submit");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->status, 405);
  EXPECT_EQ(c->header("Allow"), "POST");

  Router only_exact;
  only_exact.get("/x", [](const Request&) { return Response::text(200, "x"); });
  Request q;
  q.method = "GET";
  q.target = "/y";
  EXPECT_EQ(only_exact.handle(q).status, 404u);
}

TEST_F(HttpServerTest, HeadAnswersTheGetHeadersWithoutABody) {
  RawConnection c(port());
  ASSERT_TRUE(c.send("HEAD /long HTTP/1.1\r\nHost: localhost\r\n\r\nGET / HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  auto head = c.read_answer(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("Content-Length"), std::to_string(kLong.size()));
  EXPECT_EQ(head->header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(head->body, "");
  // The connection stays usable: the next answer starts right after the head.
  auto next = c.read_answer();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "<p>index</p>");
}

TEST_F(HttpServerTest, CompressesByAcceptEncodingAndSkipsWhatMustNotBe) {
  for (std::string coding : {"gzip", "deflate", "br", "zstd"}) {
    auto a = http_request(port(), "GET", "/long", "Accept-Encoding: " + coding + "\r\n");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->header("Content-Encoding"), coding);
    EXPECT_EQ(a->header("Vary"), "Accept-Encoding");
    EXPECT_EQ(decode(coding, a->body), kLong) << coding;
  }
  struct Case {
    std::string target;
    bool compressed;
  } cases[] = {{"/", false},  // 12 bytes: below the threshold
               {"/grpc", false},
               {"/grpc-web", true},
               {"/plain", false}};  // route registered without compression
  for (const auto& c : cases) {
    auto a = http_request(port(), "GET", c.target, "Accept-Encoding: gzip\r\n");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->header("Content-Encoding").has_value(), c.compressed) << c.target;
  }
  auto none = http_request(port(), "GET", "/long");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->header("Content-Encoding"));
  EXPECT_EQ(none->body, kLong);
}

TEST(HttpCompression, ChoosesTheHighestQualityThenZstdBrGzipDeflate) {
  struct Case {
    std::optional<std::string> accept;
    Encoding expected;
  } cases[] = {
      {std::nullopt, Encoding::Identity},
      {"", Encoding::Identity},
      {"identity", Encoding::Identity},
      {"gzip, deflate, br, zstd", Encoding::Zstd},
      {"gzip, deflate, br", Encoding::Brotli},
      {"deflate, GZIP", Encoding::Gzip},
      {"x-gzip", Encoding::Gzip},
      {"br;q=0.5, gzip;q=0.8", Encoding::Gzip},
      {"br;q=0, gzip;q=0", Encoding::Identity},
      {"*", Encoding::Zstd},
      {"*;q=0.1, zstd;q=0, br;q=0", Encoding::Gzip},
      {"gzip;q=1.000, br ; q=0.999", Encoding::Gzip},
      {"compress, unknown", Encoding::Identity},
  };
  for (const auto& c : cases) {
    auto got = choose_encoding(c.accept ? std::optional<std::string_view>(*c.accept) : std::nullopt);
    EXPECT_EQ(got, c.expected) << (c.accept ? *c.accept : "<none>");
  }
}

TEST_F(HttpServerTest, KeepsConnectionsAliveAndAnswersExpectContinue) {
  RawConnection c(port());
  ASSERT_TRUE(c.send("GET /files/1 HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  auto a = c.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "files:1");
  ASSERT_TRUE(c.send("POST /submit HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n"));
  auto cont = c.read_answer();
  ASSERT_TRUE(cont);
  EXPECT_EQ(cont->status, 100);
  ASSERT_TRUE(c.send("abc"));
  auto b = c.read_answer();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->body, "got abc");
}

TEST_F(HttpServerTest, RefusesForeignHostHeadersOnLoopback) {
  struct Case {
    std::string host;
    int status;
  } cases[] = {{"localhost", 200},        {"localhost:3000", 200}, {"LOCALHOST:1", 200},
               {"127.0.0.1:80", 200},     {"[::1]:3000", 200},     {"evil.example", 403},
               {"evil.example:3000", 403}, {"localhost.evil.example", 403}, {"127.0.0.2", 403}};
  for (const auto& c : cases) {
    RawConnection conn(port());
    ASSERT_TRUE(conn.send("GET / HTTP/1.1\r\nHost: " + c.host + "\r\nConnection: close\r\n\r\n"));
    auto a = conn.read_answer();
    ASSERT_TRUE(a) << c.host;
    EXPECT_EQ(a->status, c.status) << c.host;
    if (c.status == 403) {
      EXPECT_EQ(a->body, "Invalid Host header");
    }
  }
  // HTTP/1.0 without Host passes.
  RawConnection conn(port());
  ASSERT_TRUE(conn.send("GET / HTTP/1.0\r\n\r\n"));
  auto a = conn.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
}

TEST_F(HttpServerTest, RejectsOversizedBodiesAndGarbage) {
  server.reset();
  start(sample_router(), {.max_body_bytes = 16});
  auto big = http_request(port(), "POST", "/submit", {}, std::string(100, 'b'));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  // A chunked body is held to the same limit as it arrives.
  RawConnection chunked(port());
  ASSERT_TRUE(chunked.send("POST /submit HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                           "a\r\n0123456789\r\na\r\n0123456789\r\n0\r\n\r\n"));
  auto big_chunks = chunked.read_answer();
  ASSERT_TRUE(big_chunks);
  EXPECT_EQ(big_chunks->status, 413);
  RawConnection c(port());
  ASSERT_TRUE(c.send("NOT AN HTTP REQUEST\r\n\r\n"));
  auto bad = c.read_answer();
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  // A chunked body that does not parse is answered, not dropped.
  for (std::string body : {"zz\r\nab\r\n0\r\n\r\n", "2\r\nabXY0\r\n\r\n", "2;\x01\r\nab\r\n0\r\n\r\n"}) {
    RawConnection broken(port());
    ASSERT_TRUE(broken.send("POST /submit HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" + body));
    auto answer = broken.read_answer();
    ASSERT_TRUE(answer) << body;
    EXPECT_EQ(answer->status, 400) << body;
  }
}

// The opening bytes of a connection have one time limit however slowly they
// come: the HTTP/2 preface sent a byte at a time used to start it again at
// each byte.
TEST_F(HttpServerTest, AClientTricklingThePrefaceIsClosedAtTheTimeLimit) {
  server.reset();
  start(sample_router(), {.request_timeout = std::chrono::milliseconds(1000)});
  const std::string_view preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  RawConnection c(port());
  ASSERT_TRUE(c.ok());
  bool closed = false;
  // 24 bytes, one each 250 ms: 6 s unless the server closes first.
  for (char byte : preface) {
    if (!c.send(std::string_view(&byte, 1))) {
      closed = true;
      break;
    }
    pollfd p{c.fd(), POLLIN, 0};
    if (::poll(&p, 1, 250) > 0) {
      char got;
      if (::recv(c.fd(), &got, 1, MSG_PEEK) <= 0) {
        closed = true;
        break;
      }
    }
  }
  EXPECT_TRUE(closed);
}

TEST_F(HttpServerTest, UpgradeRoutesTakeOverTheSocket) {
  server.reset();
  Router r = sample_router();
  r.upgrade("/socket", [](const Request& q, std::unique_ptr<UpgradedConnection> conn) {
    std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: echo\r\nConnection: Upgrade\r\n\r\n" +
                        q.path + "|" + conn->buffered;
    boost::system::error_code ec;
    boost::asio::write(conn->socket, boost::asio::buffer(reply), ec);
    conn->socket.close(ec);
  });
  start(std::move(r));
  RawConnection c(port());
  ASSERT_TRUE(c.send("GET /socket HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive, Upgrade\r\n"
                     "Upgrade: echo\r\n\r\nearly-bytes"));
  auto a = c.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 101);
  while (c.fill()) {
  }
  // The handler saw the path and the bytes the client sent past the request.
  EXPECT_TRUE(c.buffer() == "/socket|early-bytes" || c.buffer() == "/socket|") << c.buffer();
  // Without the upgrade headers the same path is an ordinary request.
  auto plain = http_request(port(), "GET", "/socket");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body, "fallback:socket");
}

// A browser may take localhost for 127.0.0.1 or for ::1: the server
// listens on both, on one port.
TEST(HttpServer, LocalhostListensOnBothLoopbackAddresses) {
  Router router;
  router.get("/", [](const Request&) { return Response::text(200, "here"); });
  auto s = Server::bind({.host = "localhost", .port = 0, .threads = 1}, std::move(router));
  ASSERT_TRUE(s) << s.error().chain();
  (*s)->start();
  for (const char* address : {"127.0.0.1", "::1"}) {
    vornel::test::RawConnection c((*s)->port(), address);
    ASSERT_TRUE(c.ok()) << address;
    ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")) << address;
    auto a = c.read_answer();
    ASSERT_TRUE(a) << address;
    EXPECT_EQ(a->body, "here") << address;
  }
}

TEST(HttpServer, BindErrorsComeBackAsValues) {
  auto first = Server::bind({.host = "127.0.0.1", .port = 0}, Router{});
  ASSERT_TRUE(first);
  auto second = Server::bind({.host = "127.0.0.1", .port = (*first)->port()}, Router{});
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message().find("in use"), std::string::npos) << second.error().message();
  auto unknown = Server::bind({.host = "no-such-host.invalid", .port = 0}, Router{});
  EXPECT_FALSE(unknown);
  // The loopback page server returns the bind error rather than serving.
  auto taken = serve_on_loopback(Router{}, (*first)->port());
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(), second.error().message());
}

TEST(HttpServer, HeaderListsNameWholeTokensInAnyCase) {
  struct Case {
    std::string_view value, token;
    bool named;
  };
  for (const Case& c : std::initializer_list<Case>{{"keep-alive, Upgrade", "upgrade", true},
                                                   {" close ,\tX-Trace\t", "x-trace", true},
                                                   {"upgraded", "upgrade", false},
                                                   {"x-upgrade, keep-alive", "upgrade", false},
                                                   {"a,,b", "", false},
                                                   {"", "upgrade", false}})
    EXPECT_EQ(list_has_token(c.value, c.token), c.named) << '"' << c.value << "\" names \"" << c.token << '"';
}

TEST(HttpServer, RunReturnsOnceStoppedFromAnotherThread) {
  std::atomic<Server*> running{nullptr};
  Router r;
  r.get("/stop", [&](const Request&) {
    running.load()->stop();
    return Response::text(200, "stopping");
  });
  auto s = Server::bind({.threads = 2}, std::move(r));
  ASSERT_TRUE(s);
  running = s->get();
  auto port = (*s)->port();
  std::thread client([port] { (void)http_request(port, "GET", "/stop"); });
  (*s)->run();  // returns once the handler stopped the server
  s->reset();
  client.join();
  EXPECT_FALSE(RawConnection(port).ok());
}

// With no descriptor left every accept fails at once. The loop pauses between tries instead of
// spinning (and logging a line each time), and serves again once descriptors are free.
TEST(HttpServerAcceptErrors, PauseBetweenFailedAcceptsAndServeOnceDescriptorsReturn) {
  using Clock = std::chrono::steady_clock;
  struct Failures {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Clock::time_point> at;
  };
  static auto* failures = new Failures;
  log::install(std::make_unique<log::Subscriber>(log::Filter::parse("warn"), false, log::Subscriber::Clock{},
                                                 [](std::string_view line) {
                                                   if (line.find("Accept failed") != std::string_view::npos) {
                                                     std::lock_guard lock(failures->mu);
                                                     failures->at.push_back(Clock::now());
                                                     failures->cv.notify_all();
                                                   }
                                                   return true;
                                                 }));
  auto serve = [] {
    Router r;
    r.get("/", [](const Request&) { return Response::text(200, "here"); });
    auto s = Server::bind({.host = "127.0.0.1", .port = 0, .threads = 2}, std::move(r));
    if (s) (*s)->start();
    return s;
  };
  // What the failures run through (a server's connection, the error's text, a log line) runs
  // once first, on a server of its own that is gone before the descriptors are: the sanitizers'
  // first look at a type can take descriptors, and none will be left.
  {
    auto first = serve();
    ASSERT_TRUE(first) << first.error().chain();
    ASSERT_TRUE(http_request((*first)->port(), "GET", "/"));
    log::warn("vornel::test", "Before: {}", boost::system::error_code(EMFILE, boost::system::system_category()).message());
  }
  auto s = serve();
  ASSERT_TRUE(s) << s.error().chain();

  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(highest) + 8;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // Every free descriptor taken but one, which the client's socket takes.
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  ::close(fillers.back());
  fillers.pop_back();
  auto connection = std::make_unique<RawConnection>((*s)->port());
  const bool connected = connection->ok();
  std::vector<Clock::time_point> at;
  {
    std::unique_lock lock(failures->mu);
    if (connected) failures->cv.wait_for(lock, std::chrono::seconds(60), [] { return failures->at.size() >= 3; });
    at = failures->at;
  }
  // The limit first: the server may accept the moment a descriptor is free, and what it then
  // does (and the sanitizers' checks of it) takes more than one.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  for (int fd : fillers) ::close(fd);

  ASSERT_TRUE(connected);
  ASSERT_GE(at.size(), 3u) << "the accepts did not fail";
  // Two pauses of 50 ms at least lie between the first failure and the third.
  EXPECT_GE(at[2] - at[0], std::chrono::milliseconds(90));
  ASSERT_TRUE(connection->send("GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
  auto answer = connection->read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "here");
}

// ---- TLS on first use ----

// A self-signed certificate for localhost and 127.0.0.1, valid until 2126.
constexpr std::string_view kLocalhostCert = R"(-----BEGIN CERTIFICATE-----
MIIBnDCCAUGgAwIBAgIUXoZC53m1+TzjgysQYDJPB76BhdYwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJbG9jYWxob3N0MCAXDTI2MTIxNjEzNDMzMVoYDzIxMjYxMTIy
MTM0MzMxWjAUMRIwEAYDVQQDDAlsb2NhbGhvc3QwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAATyjJI+pcBGdU/YJKc5L7ZoNKYYHlUUZ54vJRrfHivGrmn+Qyq7QpgP
b0q/jfFtcxq0IDcDOCsh2/cnSIj1QuImo28wbTAdBgNVHQ4EFgQUZ6NkfodIrPHa
JSPjSdyDeDK2KMMwHwYDVR0jBBgwFoAUZ6NkfodIrPHaJSPjSdyDeDK2KMMwDwYD
VR0TAQH/BAUwAwEB/zAaBgNVHREEEzARgglsb2NhbGhvc3SHBH8AAAEwCgYIKoZI
zj0EAwIDSQAwRgIhANV9j5fAJJdLow773cHXwR/u6AfuofkMyTNmV4/tJjvfAiEA
ubF9kqE2FdX45vVK6M37GbFoSzkrjZp+K+SQaJ2PnuU=
-----END CERTIFICATE-----
)";
constexpr std::string_view kLocalhostKey = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgZ0nw7AiHMJYzAe/U
a3wGEJXjSFHGePyC3yRc25NivmOhRANCAATyjJI+pcBGdU/YJKc5L7ZoNKYYHlUU
Z54vJRrfHivGrmn+Qyq7QpgPb0q/jfFtcxq0IDcDOCsh2/cnSIj1QuIm
-----END PRIVATE KEY-----
)";

bool tls_library_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream all;
  all << maps.rdbuf();
  return all.str().find("/libssl.so") != std::string::npos;
}

// The program links no TLS library: libssl is loaded by the first TLS
// configuration, and the server and the client then speak TLS through it.
TEST(TlsOnFirstUse, LoadsTheLibraryThenServesAndFetchesOverTls) {
  EXPECT_FALSE(tls_library_mapped());
  namespace stdfs = std::filesystem;
  const stdfs::path dir = stdfs::temp_directory_path() / ("vornel-tls-" + std::to_string(::getpid()));
  stdfs::create_directories(dir);
  std::ofstream(dir / "cert.pem") << kLocalhostCert;
  std::ofstream(dir / "key.pem") << kLocalhostKey;
  auto tls = load_tls_config(dir / "cert.pem", dir / "key.pem");
  ASSERT_TRUE(tls) << tls.error().chain();
  EXPECT_TRUE(tls_library_mapped());

  Router router;
  router.route("/hook", kPost, [](const Request& q) { return Response::text(200, "got " + q.body); });
  auto server = Server::bind({.host = "127.0.0.1", .port = 0, .threads = 1, .tls = *tls}, std::move(router));
  ASSERT_TRUE(server) << server.error().chain();
  (*server)->start();
  ClientRequest request;
  request.method = "POST";
  request.url = "https://localhost:" + std::to_string((*server)->port()) + "/hook";
  request.body = "{}";
  // Not in the system's trust store: refused, then trusted through the given file.
  auto refused = send(request);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().chain().starts_with("TLS handshake failed: certificate verify failed"))
      << refused.error().chain();
  request.ca_file = (dir / "cert.pem").string();
  auto response = send(request);
  ASSERT_TRUE(response) << response.error().chain();
  EXPECT_EQ(response->status, 200u);
  (*server)->stop();
  stdfs::remove_all(dir);
}

}  // namespace
}  // namespace vornel::http
