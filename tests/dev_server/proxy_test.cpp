// The HTTP and WebSocket proxies against backends on 127.0.0.1 that the
// tests start and stop themselves.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "dev_server/fixture.hpp"
#include "dev_server/proxy.hpp"
#include "platform/log.hpp"

namespace vornel::dev_server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

using test::LogCapture;

// A backend that serves one connection at a time on a thread of its own,
// until it is destroyed.
class Backend {
 public:
  using Serve = std::function<void(tcp::socket&)>;
  explicit Backend(Serve serve) : acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this, serve = std::move(serve)] {
      for (;;) {
        boost::system::error_code ec;
        tcp::socket socket(ioc_);
        acceptor_.accept(socket, ec);
        if (ec || stopping_) return;
        try {
          serve(socket);
        } catch (...) {
        }
      }
    });
  }
  ~Backend() {
    stopping_ = true;
    // Wakes the blocking accept with one last connection.
    boost::system::error_code ec;
    tcp::socket poke(ioc_);
    poke.connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

struct Seen {
  std::mutex mu;
  std::vector<bhttp::request<bhttp::string_body>> requests;
  void add(bhttp::request<bhttp::string_body> r) {
    std::lock_guard lock(mu);
    requests.push_back(std::move(r));
  }
  bhttp::request<bhttp::string_body> last() {
    std::lock_guard lock(mu);
    return requests.back();
  }
};

// The HTTP backend: echoes what it got, and a few special paths.
Backend::Serve http_backend(Seen& seen) {
  return [&seen](tcp::socket& socket) {
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request<bhttp::string_body> req;
      boost::system::error_code ec;
      bhttp::read(socket, buffer, req, ec);
      if (ec) return;
      seen.add(req);
      std::string target(req.target());
      if (target.starts_with("/api/stream")) {
        // A chunked answer written in pieces.
        std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: text/plain\r\n\r\n";
        asio::write(socket, asio::buffer(head));
        for (std::string piece : {"first,", "second,", "third"}) {
          auto chunk = fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
          asio::write(socket, asio::buffer(chunk));
        }
        asio::write(socket, asio::buffer(std::string_view("0\r\n\r\n")));
        continue;
      }
      bhttp::response<bhttp::string_body> res{bhttp::status::ok, 11};
      if (target.starts_with("/api/redirect")) {
        res.result(bhttp::status::found);
        res.set(bhttp::field::location, "/api/echo/after-redirect");
      } else if (target.starts_with("/api/missing")) {
        res.result(bhttp::status::not_found);
        res.body() = "no such thing";
      } else {
        res.body() = std::string(req.method_string()) + " " + target + " " + req.body();
      }
      res.insert(bhttp::field::set_cookie, "a=1; Path=/");
      res.insert(bhttp::field::set_cookie, "b=2; Path=/");
      res.set(bhttp::field::connection, "keep-alive");
      res.set("Keep-Alive", "timeout=5");
      res.set("X-Bad", "caf\xc3\xa9");
      res.set("X-Backend", "yes");
      res.prepare_payload();
      bhttp::write(socket, res, ec);
      if (ec) return;
    }
  };
}

// The dev server side: the proxy routes of `entries` on 127.0.0.1.
std::unique_ptr<http::Server> serve_proxies(std::vector<ProxyConfig> entries, const ProxyOptions& options = {}) {
  LogCapture::get();
  http::Router router;
  add_proxy_routes(router, entries, options);
  router.fallback(http::kGet, [](const http::Request&) { return http::Response::text(200, "fallback"); });
  auto server = http::Server::bind({.host = "127.0.0.1", .port = 0, .threads = 2}, std::move(router));
  EXPECT_TRUE(server.has_value());
  (*server)->start();
  return std::move(*server);
}

struct Reply {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<std::string> all(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers)
      if (http::iequals(n, name)) out.push_back(v);
    return out;
  }
};

Reply send(std::uint16_t port, bhttp::request<bhttp::string_body> req) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  req.version(11);
  req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
  req.prepare_payload();
  bhttp::write(socket, req);
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  if (req.method() == bhttp::verb::head) parser.skip(true);
  bhttp::read(socket, buffer, parser);
  Reply reply;
  reply.status = parser.get().result_int();
  for (const auto& f : parser.get()) reply.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  reply.body = parser.get().body();
  return reply;
}

bhttp::request<bhttp::string_body> request(std::string_view method, std::string_view target, std::string body = {}) {
  bhttp::request<bhttp::string_body> req;
  req.method_string(method);
  req.target(target);
  req.body() = std::move(body);
  return req;
}

TEST(ProxyUrl, BuiltFromTheEncodedPathWithQuery) {
  struct Case {
    ProxyConfig entry;
    std::string rest, query;
    std::optional<std::string> url;
  } cases[] = {
      {{"/api", "http://h:8080/"}, "users", "id=1", "http://h:8080/api/users?id=1"},
      {{"/api", "http://h:8080"}, "users", "", "http://h:8080/api/users"},
      {{"/api", "http://h:8080///", true}, "users/1", "", "http://h:8080/users/1"},
      {{"api", "http://h:8080"}, "x", "", "http://h:8080/api/x"},
      {{"//api", "http://h:8080/base"}, "x", "", "http://h:8080/base/api/x"},
      {{"/api", "http://h"}, "a%20b/c%2Fd", "q=%26", "http://h/api/a%20b/c%2Fd?q=%26"},
      {{"/api", "http://h"}, "..", "", std::nullopt},
      {{"/api", "http://h"}, "a/./b", "", std::nullopt},
      {{"/api", "http://h"}, "%2e%2E/secret", "", std::nullopt},
      {{"/api", "http://h"}, "a%2F..%2Fb", "", std::nullopt},
      {{"/api", "http://h"}, "bad%zz", "", std::nullopt},
      {{"/api", "http://h"}, "a..b/.x", "", "http://h/api/a..b/.x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(proxy_upstream_url(c.entry, c.rest, c.query), c.url) << c.entry.target << " " << c.rest;

  EXPECT_EQ(ws_upstream_url({"/api", "http://localhost:8080/"}, "socket", "id=1"), "ws://localhost:8080/api/socket?id=1");
  EXPECT_EQ(ws_upstream_url({"/api", "https://localhost:8443", true}, "socket", ""), "wss://localhost:8443/socket");
  EXPECT_EQ(ws_upstream_url({"/api", "wss://h"}, "s", ""), "wss://h/api/s");
  // Only the scheme is mapped; the same text later in the URL stays.
  EXPECT_EQ(ws_upstream_url({"/r", "http://h/x/http://y"}, "s", ""), "ws://h/x/http://y/r/s");

  EXPECT_EQ(redact_url("https://user:secret@h:1/p?q=a@b"), "https://h:1/p?q=a@b");
  EXPECT_EQ(redact_url("http://h/p@x"), "http://h/p@x");
  EXPECT_EQ(raw_rest_after("/api/a%20b/c?x=1", "/api/"), "a%20b/c");
  EXPECT_EQ(raw_rest_after("/%61pi/x", "/api/"), "x");
}

TEST(HttpProxy, ForwardsMethodsBodiesQueriesAndEndToEndHeaders) {
  Seen seen;
  Backend backend(http_backend(seen));
  auto server = serve_proxies({{"/api", backend.url() + "/"}});

  auto get = request("GET", "/api/users?id=1&x=%20");
  get.set(bhttp::field::authorization, "Bearer t0ken");
  get.set(bhttp::field::cookie, "session=abc");
  get.set(bhttp::field::accept, "application/json");
  get.set(bhttp::field::connection, "keep-alive, X-Hop");
  get.set("X-Hop", "drop me");
  get.set(bhttp::field::te, "trailers");
  auto r = send(server->port(), get);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "GET /api/users?id=1&x=%20 ");
  auto seen_get = seen.last();
  EXPECT_EQ(seen_get[bhttp::field::authorization], "Bearer t0ken");
  EXPECT_EQ(seen_get[bhttp::field::cookie], "session=abc");
  EXPECT_EQ(seen_get[bhttp::field::accept], "application/json");
  EXPECT_EQ(seen_get[bhttp::field::host], "127.0.0.1:" + std::to_string(backend.port()));
  EXPECT_EQ(seen_get.count("X-Hop"), 0u);
  EXPECT_EQ(seen_get.count(bhttp::field::te), 0u);

  // Both cookies arrive; hop-by-hop headers and non-ASCII values do not; the
  // length is that of the body sent.
  EXPECT_EQ(r.all("Set-Cookie"), (std::vector<std::string>{"a=1; Path=/", "b=2; Path=/"}));
  EXPECT_TRUE(r.all("Keep-Alive").empty());
  EXPECT_TRUE(r.all("X-Bad").empty());
  EXPECT_EQ(r.all("X-Backend"), std::vector<std::string>{"yes"});
  EXPECT_EQ(r.all("Content-Length"), std::vector<std::string>{std::to_string(r.body.size())});

  struct Case {
    std::string method, target, body, expected;
  } cases[] = {
      {"POST", "/api/items", R"({"name":"x"})", R"(POST /api/items {"name":"x"})"},
      {"PUT", "/api/items/1", "put-body", "PUT /api/items/1 put-body"},
      {"PATCH", "/api/items/1", "p", "PATCH /api/items/1 p"},
      {"DELETE", "/api/items/1", "", "DELETE /api/items/1 "},
      {"PURGE", "/api/cache/a%2Fb", "", "PURGE /api/cache/a%2Fb "},
  };
  for (const auto& c : cases) {
    auto req = request(c.method, c.target, c.body);
    req.set(bhttp::field::content_type, "application/json");
    auto reply = send(server->port(), req);
    EXPECT_EQ(reply.status, 200u) << c.method;
    EXPECT_EQ(reply.body, c.expected);
    EXPECT_EQ(seen.last()[bhttp::field::content_type], "application/json") << c.method;
  }

  auto head = send(server->port(), request("HEAD", "/api/users"));
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.all("Content-Length"), std::vector<std::string>{std::to_string(std::string("HEAD /api/users ").size())});
  EXPECT_EQ(seen.last().method_string(), "HEAD");
}

// An entry's `headers` are set on the forwarded request, over the browser's.
TEST(HttpProxy, ConfiguredHeadersReachTheBackend) {
  Seen seen;
  Backend backend(http_backend(seen));
  ProxyConfig entry{"/api", backend.url() + "/"};
  entry.headers = {{"X-Api-Key", "k1"}, {"Accept", "text/plain"}, {"Host", "elsewhere.example"}};
  auto server = serve_proxies({entry});
  auto get = request("GET", "/api/users");
  get.set(bhttp::field::accept, "application/json");
  auto r = send(server->port(), get);
  EXPECT_EQ(r.status, 200u);
  auto got = seen.last();
  EXPECT_EQ(got["X-Api-Key"], "k1");
  EXPECT_EQ(got[bhttp::field::accept], "text/plain");
  EXPECT_EQ(got.count(bhttp::field::accept), 1u);
  // Headers of the connection are the proxy's own.
  EXPECT_EQ(got[bhttp::field::host], "127.0.0.1:" + std::to_string(backend.port()));
}

TEST(HttpProxy, StreamedRedirectedAndErrorAnswers) {
  Seen seen;
  Backend backend(http_backend(seen));
  auto server = serve_proxies({{"/api", backend.url()}, {"/v2", backend.url() + "/api", true}});

  auto streamed = send(server->port(), request("GET", "/api/stream"));
  EXPECT_EQ(streamed.status, 200u);
  EXPECT_EQ(streamed.body, "first,second,third");
  EXPECT_TRUE(streamed.all("Transfer-Encoding").empty());
  EXPECT_EQ(streamed.all("Content-Length"), std::vector<std::string>{"18"});

  auto redirected = send(server->port(), request("POST", "/api/redirect", "gone"));
  EXPECT_EQ(redirected.status, 200u);
  EXPECT_EQ(redirected.body, "GET /api/echo/after-redirect ");

  auto missing = send(server->port(), request("GET", "/api/missing"));
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "no such thing");

  auto rewritten = send(server->port(), request("GET", "/v2/echo/x?y=1"));
  EXPECT_EQ(rewritten.body, "GET /api/echo/x?y=1 ");

  // Dot segments never reach the backend, encoded or not.
  std::size_t before = seen.requests.size();
  for (std::string target : {"/api/%2e%2e/secret", "/api/a/%2E/b", "/api/x%2F..%2Fy"})
    EXPECT_EQ(send(server->port(), request("GET", target)).status, 400u) << target;
  EXPECT_EQ(seen.requests.size(), before);

  // The bare prefix is not proxied.
  EXPECT_EQ(send(server->port(), request("GET", "/api")).body, "fallback");
}

// Polls with a bound (no sleeps as waits).
template <class F>
bool eventually(F f) {
  for (int i = 0; i < 500; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A backend that takes connections and never answers; it counts the ones whose other end closed.
class HangingBackend {
 public:
  HangingBackend() : acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
      for (;;) {
        auto socket = std::make_shared<tcp::socket>(ioc_);
        boost::system::error_code ec;
        acceptor_.accept(*socket, ec);
        if (ec || stopping_) return;
        ++accepted;
        readers_.emplace_back([this, socket] {
          std::array<char, 4096> buf;
          boost::system::error_code rec;
          while (!stopping_ && !rec) socket->read_some(asio::buffer(buf), rec);
          if (!stopping_) ++closed;
        });
        std::lock_guard lock(mu_);
        sockets_.push_back(socket);
      }
    });
  }
  ~HangingBackend() {
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket poke(ioc_);
    poke.connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
    thread_.join();
    {
      std::lock_guard lock(mu_);
      for (auto& s : sockets_) s->shutdown(tcp::socket::shutdown_both, ec);
    }
    for (auto& t : readers_) t.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::atomic<int> accepted = 0;
  std::atomic<int> closed = 0;

 private:
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::mutex mu_;
  std::vector<std::shared_ptr<tcp::socket>> sockets_;
  std::vector<std::thread> readers_;
  std::thread thread_;
};

// A connection whose reads give up after `seconds`, so that a server that never answers fails the
// test instead of hanging it.
struct TimedConnection {
  asio::io_context ioc;
  tcp::socket socket{ioc};
  explicit TimedConnection(std::uint16_t port, int seconds = 10) {
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    timeval tv{seconds, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  void send(std::string_view bytes) { asio::write(socket, asio::buffer(bytes)); }
  // Everything up to the end of the answer's head and the bytes after it read so far; empty when
  // the connection ended or the reads timed out first.
  std::string read_head() {
    std::string got;
    std::array<char, 4096> buf;
    while (got.find("\r\n\r\n") == std::string::npos) {
      boost::system::error_code ec;
      std::size_t n = socket.read_some(asio::buffer(buf), ec);
      if (ec) return {};
      got.append(buf.data(), n);
    }
    return got;
  }
  std::string read_all() {
    std::string got;
    std::array<char, 4096> buf;
    for (;;) {
      boost::system::error_code ec;
      std::size_t n = socket.read_some(asio::buffer(buf), ec);
      if (ec) return got;
      got.append(buf.data(), n);
    }
  }
};

TEST(HttpProxy, HangingBackendsHoldNoServerThread) {
  HangingBackend hanging;
  auto server = serve_proxies({{"/hang", hanging.url()}}, {.time_limit = std::chrono::seconds(60)});
  // Twice as many hanging requests as the server has threads, then another route.
  std::vector<std::unique_ptr<TimedConnection>> waiting;
  for (int i = 0; i < 8; ++i) {
    waiting.push_back(std::make_unique<TimedConnection>(server->port()));
    waiting.back()->send("GET /hang/x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  EXPECT_TRUE(eventually([&] { return hanging.accepted.load() == 8; }));
  TimedConnection other(server->port());
  other.send("GET /elsewhere HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(other.read_all().find("fallback"), std::string::npos);
  // A browser that goes takes its backend request with it.
  waiting.pop_back();
  EXPECT_TRUE(eventually([&] { return hanging.closed.load() == 1; }));
}

TEST(HttpProxy, BackendsThatNeverAnswerGet504AfterTheTimeLimit) {
  HangingBackend hanging;
  auto server = serve_proxies({{"/hang", hanging.url()}}, {.time_limit = std::chrono::milliseconds(200)});
  TimedConnection c(server->port());
  c.send("POST /hang/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\nabc");
  std::string answer = c.read_all();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 504")) << answer;
  EXPECT_NE(answer.find("Proxy error: timed out"), std::string::npos) << answer;
  EXPECT_TRUE(eventually([&] { return hanging.closed.load() == 1; }));
  EXPECT_NE(LogCapture::get().lines().find("Proxy error: timed out"), std::string::npos);
}

TEST(HttpProxy, UploadsWaitingFor100ContinueStreamPastSixteenMebibytes) {
  // The backend sends an interim 100 of its own before the answer, as many do.
  Backend backend([](tcp::socket& socket) {
    beast::flat_buffer buffer;
    bhttp::request_parser<bhttp::string_body> parser;
    parser.body_limit(boost::none);
    bhttp::read_header(socket, buffer, parser);
    asio::write(socket, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")));
    bhttp::read(socket, buffer, parser);
    const std::string& body = parser.get().body();
    bool intact = true;
    for (std::size_t i = 0; i < body.size(); ++i) intact = intact && body[i] == static_cast<char>('a' + i % 26);
    bhttp::response<bhttp::string_body> res{bhttp::status::created, 11};
    res.body() = fmt::format("{} bytes{}", body.size(), intact ? "" : " (changed)");
    res.prepare_payload();
    bhttp::write(socket, res);
  });
  auto server = serve_proxies({{"/up", backend.url()}});
  const std::size_t size = std::size_t(20) << 20;
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with a length");
    TimedConnection c(server->port());
    c.send(fmt::format("PUT /up/file HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n{}\r\n",
                       chunked ? "Transfer-Encoding: chunked\r\n" : fmt::format("Content-Length: {}\r\n", size)));
    std::string interim = c.read_head();
    ASSERT_TRUE(interim.starts_with("HTTP/1.1 100")) << interim;
    if (chunked) {
      for (std::size_t at = 0; at < size; at += 1 << 20) c.send(fmt::format("100000\r\n{}\r\n", body.substr(at, 1 << 20)));
      c.send("0\r\n\r\n");
    } else {
      c.send(body);
    }
    std::string answer = c.read_all();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 201")) << answer.substr(0, 200);
    EXPECT_TRUE(answer.ends_with(fmt::format("\r\n\r\n{} bytes", size))) << answer.substr(0, 300);
  }
}

TEST(HttpProxy, DeadOrUntrustedBackendAnswers502WithoutCredentialsInTheLog) {
  std::uint16_t dead_port;
  {
    asio::io_context ioc;
    tcp::acceptor a(ioc, {asio::ip::make_address("127.0.0.1"), 0});
    dead_port = a.local_endpoint().port();
  }
  // A TLS backend with a certificate nobody trusts: a handshake is tried
  // and refused by the proxy.
  std::atomic<int> handshakes = 0;
  Backend tls_backend([&](tcp::socket& socket) {
    asio::ssl::context ctx(asio::ssl::context::tls_server);
    ++handshakes;
    asio::ssl::stream<tcp::socket&> stream(socket, ctx);
    boost::system::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
  });
  auto server = serve_proxies({{"/dead", "http://alice:s3cret@127.0.0.1:" + std::to_string(dead_port)},
                               {"/tls", "https://127.0.0.1:" + std::to_string(tls_backend.port())},
                               {"/bad", "not a url"}});
  for (std::string target : {"/dead/x", "/tls/x", "/bad/x"}) {
    auto r = send(server->port(), request("GET", target));
    EXPECT_EQ(r.status, 502u) << target;
    EXPECT_TRUE(r.body.starts_with("Proxy error: ")) << r.body;
    EXPECT_EQ(r.all("Content-Type"), std::vector<std::string>{"text/plain; charset=utf-8"});
  }
  EXPECT_EQ(handshakes.load(), 1);
  auto lines = LogCapture::get().lines();
  EXPECT_NE(lines.find("Proxy error: "), std::string::npos);
  EXPECT_NE(lines.find("127.0.0.1:" + std::to_string(dead_port) + "/dead/x"), std::string::npos);
  EXPECT_EQ(lines.find("s3cret"), std::string::npos);
  EXPECT_EQ(lines.find("alice"), std::string::npos);
}

// ---- WebSocket ----

struct WsSeen {
  std::mutex mu;
  std::string target;
  std::vector<std::string> events;
  void add(std::string e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mu);
    return events;
  }
};

// Echoes every message with its kind; "close" makes it close with 4000.
Backend::Serve ws_echo_backend(WsSeen& seen) {
  return [&seen](tcp::socket& socket) {
    websocket::stream<tcp::socket&> ws(socket);
    ws.set_option(websocket::stream_base::decorator([](websocket::response_type&) {}));
    bhttp::request<bhttp::string_body> req;
    beast::flat_buffer buffer;
    bhttp::read(socket, buffer, req);
    {
      std::lock_guard lock(seen.mu);
      seen.target = std::string(req.target());
    }
    ws.accept(req);
    ws.control_callback([&seen](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::ping) seen.add("ping:" + std::string(payload));
    });
    for (;;) {
      beast::flat_buffer msg;
      boost::system::error_code ec;
      ws.read(msg, ec);
      if (ec == websocket::error::closed) {
        seen.add(fmt::format("closed:{}:{}", static_cast<int>(ws.reason().code), std::string(ws.reason().reason.data(), ws.reason().reason.size())));
        return;
      }
      if (ec) return;
      std::string text = beast::buffers_to_string(msg.data());
      if (text == "close") {
        ws.close(websocket::close_reason(static_cast<websocket::close_code>(4000), "bye"));
        // Drains until the peer's close arrives.
        for (;;) {
          beast::flat_buffer rest;
          ws.read(rest, ec);
          if (ec) return;
        }
      }
      ws.text(ws.got_text());
      ws.write(msg.data());
    }
  };
}

struct WsClient {
  asio::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  std::vector<std::string> pongs;
  WsClient(std::uint16_t port, std::string target) {
    beast::get_lowest_layer(ws).connect({asio::ip::make_address("127.0.0.1"), port});
    ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) pongs.push_back(std::string(payload));
    });
    ws.handshake("127.0.0.1:" + std::to_string(port), target);
  }
  std::pair<std::string, bool> read() {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return {beast::buffers_to_string(buffer.data()), ws.got_text()};
  }
};

TEST(WsProxy, RelaysMessagesPingsAndCloseCodesBothWays) {
  WsSeen seen;
  Backend backend(ws_echo_backend(seen));
  auto server = serve_proxies({{"/api", backend.url() + "/", false, {}, true}});

  {
    WsClient client(server->port(), "/api/socket?id=1");
    client.ws.text(true);
    client.ws.write(asio::buffer(std::string_view("hello")));
    EXPECT_EQ(client.read(), (std::pair<std::string, bool>{"hello", true}));
    client.ws.binary(true);
    std::string bytes("\x00\x01\xff", 3);
    client.ws.write(asio::buffer(bytes));
    EXPECT_EQ(client.read(), (std::pair<std::string, bool>{bytes, false}));
    client.ws.ping("p1");
    EXPECT_TRUE(eventually([&] { return !seen.all().empty(); }));
    EXPECT_EQ(seen.all().front(), "ping:p1");
    client.ws.close(websocket::close_reason(static_cast<websocket::close_code>(4001), "done"));
  }
  EXPECT_TRUE(eventually([&] { return seen.all().size() == 2; }));
  EXPECT_EQ(seen.all().back(), "closed:4001:done");
  {
    std::lock_guard lock(seen.mu);
    EXPECT_EQ(seen.target, "/api/socket?id=1");
  }

  // The backend closes with a code and a reason; the page gets both.
  WsClient client(server->port(), "/api/socket");
  client.ws.text(true);
  client.ws.write(asio::buffer(std::string_view("close")));
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  client.ws.read(buffer, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(client.ws.reason().code, 4000);
  EXPECT_EQ(std::string(client.ws.reason().reason.data(), client.ws.reason().reason.size()), "bye");
}

TEST(WsProxy, PagesOfOtherSitesCannotOpenAProxiedSocket) {
  WsSeen seen;
  Backend backend(ws_echo_backend(seen));
  auto server = serve_proxies({{"/api", backend.url() + "/", false, {}, true}});
  const std::string port = std::to_string(server->port());
  struct Case {
    std::string origin;
    unsigned status;
  } cases[] = {
      {"http://evil.example", 403},
      {"http://localhost." + port, 403},
      {"http://localhost:1", 403},
      {"null", 403},
      {"http://localhost:" + port, 101},
      {"http://127.0.0.1:" + port, 101},
  };
  for (const auto& c : cases) {
    asio::io_context ioc;
    websocket::stream<tcp::socket> ws{ioc};
    beast::get_lowest_layer(ws).connect({asio::ip::make_address("127.0.0.1"), server->port()});
    ws.set_option(websocket::stream_base::decorator(
        [&](websocket::request_type& req) { req.set(bhttp::field::origin, c.origin); }));
    websocket::response_type res;
    boost::system::error_code ec;
    ws.handshake(res, "127.0.0.1:" + port, "/api/socket", ec);
    EXPECT_EQ(res.result_int(), c.status) << c.origin;
    if (c.status != 101) continue;
    ASSERT_FALSE(ec) << c.origin << ": " << ec.message();
    ws.write(asio::buffer(std::string_view("hi")));
    beast::flat_buffer buffer;
    ws.read(buffer);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), "hi");
    ws.close(websocket::close_code::normal);
  }
}

TEST(WsProxy, UnreachableUpstreamDropsThePageSocketAndPlainRequestsStayHttp) {
  std::uint16_t dead_port;
  {
    asio::io_context ioc;
    tcp::acceptor a(ioc, {asio::ip::make_address("127.0.0.1"), 0});
    dead_port = a.local_endpoint().port();
  }
  auto server = serve_proxies({{"/ws", "http://127.0.0.1:" + std::to_string(dead_port), false, {}, true},
                               {"/plain", "http://127.0.0.1:" + std::to_string(dead_port)}});
  WsClient client(server->port(), "/ws/socket");
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  client.ws.read(buffer, ec);
  EXPECT_TRUE(ec);
  EXPECT_NE(ec, websocket::error::closed);  // no close frame
  EXPECT_NE(LogCapture::get().lines().find("WS Proxy connection failed: "), std::string::npos);

  // A GET without upgrade under a ws entry is proxied over HTTP; an upgrade
  // under an entry without ws is too.
  EXPECT_EQ(send(server->port(), request("GET", "/ws/items")).status, 502u);
  auto upgrade = request("GET", "/plain/socket");
  upgrade.set(bhttp::field::connection, "Upgrade");
  upgrade.set(bhttp::field::upgrade, "websocket");
  EXPECT_EQ(send(server->port(), upgrade).status, 502u);
}

}  // namespace
}  // namespace vornel::dev_server
