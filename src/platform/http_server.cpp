// The wire side of the server: listener, TLS handshakes, HTTP/1.1 (Beast)
// and HTTP/2 (nghttp2) connections. The only platform file that includes
// Beast, Asio's TLS streams or nghttp2.
#include <atomic>
#include <cctype>
#include <optional>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>

#include <nghttp2/nghttp2.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/http_server.hpp"
#include "platform/http_server_asio.hpp"
#include "platform/http_tls.hpp"
#include "platform/log.hpp"

namespace vornel::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// An open file descriptor, closed with its owner.
struct FileHandle {
  // -1 means no file; h2_read_body also uses it to tell a file answer from one held in memory.
  int fd = -1;
  FileHandle() = default;
  explicit FileHandle(int f) : fd(f) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  // The source is set to -1, so that only one of the two objects closes the descriptor.
  FileHandle(FileHandle&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  FileHandle& operator=(FileHandle&& o) noexcept {
    // The old descriptor moves into `o` and is closed when that is destroyed, which also makes
    // self-assignment harmless.
    std::swap(fd, o.fd);
    return *this;
  }
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
};

// Set again before each piece written and each HTTP/2 read: it limits how long a peer may stall,
// not how long a transfer takes.
constexpr auto kIdleTimeout = std::chrono::seconds(120);
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::string_view kH2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// Makes every awaited operation return its error as a value. Without it errors would be thrown
// through the connection coroutines.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Host part of a Host value written exactly as host[:port]: "[::1]:3000" gives "[::1]", "a:80"
// gives "a"; anything else after the host ("a:80.evil", "a:x", "[::1]b") gives nothing.
std::optional<std::string_view> host_name(std::string_view value) {
  std::string_view host, rest;
  if (value.starts_with('[')) {
    auto close = value.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = value.substr(0, close + 1);
    rest = value.substr(close + 1);
  } else {
    auto colon = value.find(':');
    host = value.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : value.substr(colon);
  }
  if (host.empty()) return std::nullopt;
  if (!rest.empty()) {
    rest.remove_prefix(1);
    // Looks at the character just removed from `rest`. For "[::1]b" it is the "b", so the value is
    // refused; for "a:80" it is the colon. At most five digits may follow, and none at all ("a:")
    // is accepted.
    if (value[value.size() - rest.size() - 1] != ':' || rest.size() > 5) return std::nullopt;
    for (char c : rest)
      if (c < '0' || c > '9') return std::nullopt;
  }
  return host;
}

// The authority of an absolute-form request target ("http://a:1/p" gives "a:1"), or nothing for
// the origin form. `rest` receives the path and query ("/" at least).
std::optional<std::string_view> absolute_authority(std::string_view target, std::string& rest) {
  // Other forms without a scheme, such as "*" or "host:443", also give nothing, and `rest` is then
  // left unchanged.
  if (target.starts_with('/')) return std::nullopt;
  auto sep = target.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  for (char c : target.substr(0, sep))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  std::string_view after = target.substr(sep + 3);
  auto end = after.find_first_of("/?#");
  std::string_view tail = end == std::string_view::npos ? std::string_view{} : after.substr(end);
  if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
  rest = tail.empty() || tail.front() != '/' ? "/" + std::string(tail) : std::string(tail);
  // The result is a view into `target`; callers copy it before they replace the target.
  return after.substr(0, end);
}

}  // namespace

// Everything the connections share. Options, router and TLS context are set up before any thread
// runs and are only read afterwards, so connections use them without a lock. `mu` guards only the
// start and stop state. The order of members matters: `options` feeds the constructor of `ioc`,
// and the acceptors are built on `ioc`, so they have to be destroyed before it.
struct ServerImpl {
  ServerOptions options;
  Router router;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  // "localhost" listens on each loopback address it names (127.0.0.1 and
  // ::1): the first binds in `acceptor`, the others here.
  std::vector<std::unique_ptr<tcp::acceptor>> more_acceptors;
  // The port really bound, which differs from options.port when that is 0.
  std::uint16_t port = 0;
  bool loopback = false;

  // Guards `stopped`, `started` and `threads`. `cv` wakes wait() once `stopped` is set.
  std::mutex mu;
  std::condition_variable cv;
  // Never goes back to false: a stopped server cannot be started again.
  bool stopped = false;
  bool started = false;
  std::vector<std::thread> threads;

  explicit ServerImpl(ServerOptions o, Router r)
      : options(std::move(o)), router(std::move(r)), ioc(static_cast<int>(thread_count())) {}

  std::size_t thread_count() const {
    if (options.threads) return options.threads;
    // hardware_concurrency() may return 0 when the count is unknown; at least one thread has to
    // serve.
    return std::max(1u, std::thread::hardware_concurrency());
  }

  // `authority`: that of an absolute-form target, checked like the Host header.
  bool host_allowed(const Request& request, std::optional<std::string_view> authority = {}) const {
    // Only a loopback listener checks names, so that a web page reaching this machine under some
    // other host name is refused. A listener on another address cannot know all the names it is
    // reached by.
    if (!loopback || !options.check_host) return true;
    std::size_t hosts = 0;
    for (const auto& h : request.headers) {
      if (!iequals(h.name, "Host")) continue;
      // A second Host header is refused even if both are acceptable. A request with no Host header
      // passes.
      if (++hosts > 1 || !host_value_allowed(h.value)) return false;
    }
    return !authority || host_value_allowed(*authority);
  }

  bool host_value_allowed(std::string_view value) const {
    auto parsed = host_name(value);
    if (!parsed) return false;
    std::string_view name = *parsed;
    if (iequals(name, "localhost") || name == "127.0.0.1" || name == "[::1]") return true;
    if (iequals(name, options.host)) return true;
    // The configured host may be a bare IPv6 address, while the request has to put it in brackets:
    // "fe80::1" (7 characters) matches "[fe80::1]" (9). host_name has already made sure of the
    // closing bracket.
    return options.host.find(':') != std::string::npos && name.size() == options.host.size() + 2 &&
           name.front() == '[' && iequals(name.substr(1, options.host.size()), options.host);
  }

  std::unique_ptr<asio::ssl::context> ssl_ctx;  // set for a TLS listener

  // The route that takes the request over with its connection (see RouteOptions::takeover), or
  // nullptr: none, or an upgrade that an upgrade route takes.
  template <class Head>
  const Router::Route* takeover_route(const Head& head) const {
    // Called with the head parsed and the body still unread, because a takeover handler reads the
    // body from the connection itself.
    std::string_view target(head.target().data(), head.target().size());
    std::string origin_form;
    if (absolute_authority(target, origin_form)) target = origin_form;
    auto path = percent_decode(target.substr(0, target.find('?')));
    // No takeover for a path that does not decode; the request goes the ordinary way and
    // Router::handle answers 400.
    if (!path) return nullptr;
    const Router::Route* route = router.find(*path, nullptr);
    // The method is tested against the mask directly, so unlike in Router::handle a HEAD request
    // does not match a route that lists only GET.
    if (!route || !route->options.takeover || !(route->methods & method_bit(std::string(head.method_string()))))
      return nullptr;
    // wants_upgrade looks only at the method and these two headers, so a small stand-alone request
    // is enough to ask it.
    Request probe;
    for (const auto& field : head) {
      std::string name(field.name_string());
      if (iequals(name, "Connection") || iequals(name, "Upgrade"))
        probe.headers.push_back({std::move(name), std::string(field.value())});
    }
    probe.method = std::string(head.method_string());
    if (probe.wants_upgrade() && router.find_upgrade(*path)) return nullptr;
    return route;
  }

  // One such loop runs for each listening socket. It holds a reference to its acceptor, which
  // therefore must stay at the same address while the loop lives.
  asio::awaitable<void> accept_loop(tcp::acceptor& acceptor) {
    for (;;) {
      // Each connection runs on a strand of its own.
      auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(ioc), use_tuple);
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        if (ssl_ctx) log::warn(options.log_target, "TCP accept error: {}", ec.message());
        else log::warn(options.log_target, "Accept failed: {}", ec.message());
        // An error that lasts (no descriptors left) would fail every accept at once: the pause
        // keeps the loop from spinning and flooding the log until connections end.
        asio::steady_timer pause(ioc, std::chrono::milliseconds(50));
        co_await pause.async_wait(use_tuple);
        continue;
      }
      // Taken before the socket is moved into the coroutine below. It is the strand made for this
      // connection, which keeps the connection's steps from running at the same time on two
      // serving threads.
      auto ex = socket.get_executor();
      asio::co_spawn(ex, connection(std::move(socket)), asio::detached);
    }
  }

  static Response answer(unsigned status, std::string body) { return Response::text(status, std::move(body)); }

  // Sends one HTTP/1.1 answer and reports through `ok` whether all of it went out. After a failure
  // the caller must close the connection, since the client could not tell where the next answer
  // starts.
  template <class Stream>
  asio::awaitable<void> write(Stream& stream, unsigned version, bool keep_alive, Response res, bool& ok) {
    if (!res.file_path.empty()) {
      co_await write_file(stream, version, keep_alive, std::move(res), ok);
      co_return;
    }
    bhttp::response<bhttp::string_body> out;
    out.version(version);
    out.result(static_cast<bhttp::status>(res.status));
    bool has_length = false;
    for (auto& h : res.headers) {
      // Router::handle sets the length of a HEAD answer and empties its body. That length has to
      // survive; computing it here would announce 0.
      if (iequals(h.name, "Content-Length")) has_length = true;
      // insert adds a line for each header, so repeated ones such as Set-Cookie are all sent; set
      // would keep only the last.
      out.insert(h.name, h.value);
    }
    out.body() = std::move(res.body);
    if (!has_length) out.content_length(out.body().size());
    out.keep_alive(keep_alive);
    auto [ec, n] = co_await bhttp::async_write(stream, out, use_tuple);
    ok = !ec;
  }

  // A streamed file answer: the head, then the file in pieces, each written before the next is
  // read. A file that ends early (or fails to read) ends the connection.
  template <class Stream>
  asio::awaitable<void> write_file(Stream& stream, unsigned version, bool keep_alive, Response res, bool& ok) {
    // Stays false through each early return below; only a file sent in full sets it to true.
    ok = false;
    FileHandle file(::open(res.file_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) {
      // The answer passed here has no file path, so write() does not come back to this method.
      // `ok` is reset afterwards because the connection is closed even if the 500 got through.
      co_await write(stream, version, false, answer(500, "Failed to read"), ok);
      ok = false;
      co_return;
    }
    bhttp::response<bhttp::empty_body> out;
    out.version(version);
    out.result(static_cast<bhttp::status>(res.status));
    for (auto& h : res.headers)
      if (!iequals(h.name, "Content-Length")) out.insert(h.name, h.value);
    out.content_length(res.file_size);
    out.keep_alive(keep_alive);
    bhttp::response_serializer<bhttp::empty_body> sr{out};
    // Sends the head alone; the file's bytes follow directly on the stream, outside the
    // serializer.
    auto [hec, hn] = co_await bhttp::async_write_header(stream, sr, use_tuple);
    if (hec) co_return;
    std::vector<char> piece(kFilePiece);
    for (std::uint64_t at = 0; at < res.file_size;) {
      // Never asks for more than is left, so a file that grows meanwhile cannot push extra bytes
      // past the announced length.
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), res.file_size - at));
      // Reads at an absolute offset, so a short read needs no special care: `at` moves on by what
      // arrived, and the next round continues there.
      const ssize_t got = ::pread(file.fd, piece.data(), want, static_cast<off_t>(res.file_offset + at));
      // The head has already promised a length, so this can no longer become an error answer;
      // closing is the only way to show the client that the body is incomplete.
      if (got <= 0) co_return;
      beast::get_lowest_layer(stream).expires_after(kIdleTimeout);
      auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(piece.data(), static_cast<std::size_t>(got)), use_tuple);
      if (wec) co_return;
      at += static_cast<std::uint64_t>(got);
    }
    ok = true;
  }

  static std::string remote_of(const tcp::socket& socket) {
    boost::system::error_code ec;
    auto ep = socket.remote_endpoint(ec);
    // Empty when the client is already gone.
    return ec ? std::string() : ep.address().to_string();
  }

  // Reads until the bytes seen show whether the client speaks HTTP/2 (its
  // connection preface) or not. False when the connection ended first.
  template <class Stream>
  asio::awaitable<bool> sniff_http2(Stream& stream, beast::flat_buffer& buffer, bool& http2) {
    // One time limit for the opening bytes: a client that sends them a byte
    // at a time gets no longer than one that sends them at once.
    beast::get_lowest_layer(stream).expires_after(options.request_timeout);
    for (;;) {
      // Bytes are only looked at and never consumed here. They stay in `buffer`, where the session
      // that follows has to find them.
      std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
      std::size_t n = std::min(seen.size(), kH2Preface.size());
      // Compares as much as has arrived: "G" already rules HTTP/2 out, "P" could still be either,
      // and "PO" decides for HTTP/1.1. An empty buffer matches and leads to the first read.
      if (seen.substr(0, n) != kH2Preface.substr(0, n)) {
        http2 = false;
        co_return true;
      }
      if (n == kH2Preface.size()) {
        http2 = true;
        co_return true;
      }
      auto [ec, got] = co_await stream.async_read_some(buffer.prepare(4096), use_tuple);
      if (ec) co_return false;
      buffer.commit(got);
    }
  }

  // The life of one connection: find out the protocol, run its session, close. On plain TCP the
  // opening bytes decide the protocol, on TLS the handshake does if the client negotiated one.
  asio::awaitable<void> connection(tcp::socket socket) {
    std::string remote = remote_of(socket);
    beast::flat_buffer buffer;
    if (!ssl_ctx) {
      beast::tcp_stream stream(std::move(socket));
      bool http2 = false;
      if (!co_await sniff_http2(stream, buffer, http2)) co_return;
      if (http2) co_await http2_session(stream, buffer, remote);
      else co_await http1_session(stream, buffer, remote);
      boost::system::error_code ignored;
      // Sends the end of the stream before closing. After an upgrade the socket has already been
      // released to the handler; the shutdown then fails and the error is dropped.
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      stream.close();
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *ssl_ctx);
    beast::get_lowest_layer(stream).expires_after(kHandshakeTimeout);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, use_tuple);
    if (ec) {
      bool eof = ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
      log::warn(options.log_target, "TLS accept error: {}", eof ? std::string("tls handshake eof") : ec.message());
      co_return;
    }
    const unsigned char* alpn = nullptr;
    unsigned alpn_len = 0;
    SSL_get0_alpn_selected(stream.native_handle(), &alpn, &alpn_len);
    // OpenSSL owns this name and does not end it with a NUL, so the length is needed. The pointer
    // is null when nothing was negotiated.
    std::string_view protocol(reinterpret_cast<const char*>(alpn), alpn ? alpn_len : 0);
    bool http2 = protocol == "h2";
    // The preface is looked for only when nothing was negotiated; a client that agreed on
    // "http/1.1" goes straight to that session.
    if (protocol.empty() && !co_await sniff_http2(stream, buffer, http2)) co_return;
    if (http2) co_await http2_session(stream, buffer, remote);
    else co_await http1_session(stream, buffer, remote);
    // Gives the client two seconds to answer the TLS closing message; the socket is closed after
    // that whether it did or not.
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
    co_await stream.async_shutdown(use_tuple);
    beast::get_lowest_layer(stream).close();
  }

  // An upgraded TLS connection: the handler gets one end of a local socket
  // pair and the bytes are carried between it and the TLS stream.
  // Gives the connection (with `rest`, the bytes read past the request's head) to the route's
  // handler; the server writes nothing more on it.
  template <class Stream>
  asio::awaitable<void> hand_over(Stream& stream, const Router::UpgradeRoute& route, Request& request,
                                  std::string rest) {
    // A plain socket can be given away as it is. A TLS connection cannot, since its encryption
    // state lives in this stream, so its bytes have to be relayed.
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      // The timer set for reading the request must not hit a connection that now belongs to the
      // handler.
      stream.expires_never();
      auto conn = std::make_unique<UpgradedConnection>(stream.release_socket(), std::move(rest));
      boost::system::error_code pec;
      auto local = conn->socket.local_endpoint(pec);
      if (!pec) conn->local_port = local.port();
      // The connection has already moved into the handler, so there is nothing left to answer on;
      // a failure is only logged and must not leave the coroutine.
      try {
        route.handler(request, std::move(conn));
      } catch (const std::exception& e) {
        log::warn(options.log_target, "Handler for {} failed: {}", request.path, e.what());
      }
    } else {
      co_await tls_upgrade(stream, route, request, std::move(rest));
    }
  }

  asio::awaitable<void> tls_upgrade(beast::ssl_stream<beast::tcp_stream>& stream, const Router::UpgradeRoute& route,
                                    Request& request, std::string rest) {
    // fds[0] becomes the handler's end, fds[1] the end relayed to and from the TLS stream.
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) co_return;
    auto ex = co_await asio::this_coro::executor;
    boost::system::error_code ec;
    tcp::socket handler_side(asio::make_strand(ioc));
    // Wraps a local socket in a TCP socket type, so that handlers get the same type with and
    // without TLS. Reading and writing work alike, but it has no TCP addresses, which is why the
    // local port is taken from the real connection below.
    handler_side.assign(tcp::v4(), fds[0], ec);
    asio::local::stream_protocol::socket pump(ex);
    pump.assign(asio::local::stream_protocol(), fds[1], ec);
    auto conn = std::make_unique<UpgradedConnection>(std::move(handler_side), std::move(rest));
    {
      boost::system::error_code pec;
      auto local = beast::get_lowest_layer(stream).socket().local_endpoint(pec);
      if (!pec) conn->local_port = local.port();
    }
    try {
      route.handler(request, std::move(conn));
    } catch (const std::exception& e) {
      log::warn(options.log_target, "Upgrade handler for {} failed: {}", request.path, e.what());
      co_return;
    }
    // An upgraded connection may stay silent for as long as its protocol likes.
    beast::get_lowest_layer(stream).expires_never();
    // Carries bytes from client to handler. Both of these coroutines refer to locals of this
    // method, which stay alive because it waits for both at its end.
    auto from_client = [&]() -> asio::awaitable<void> {
      std::array<char, 16384> buf;
      for (;;) {
        auto [rec, n] = co_await stream.async_read_some(asio::buffer(buf), use_tuple);
        if (rec) break;
        auto [wec, w] = co_await asio::async_write(pump, asio::buffer(buf.data(), n), use_tuple);
        if (wec) break;
      }
      boost::system::error_code ignored;
      // Closes one direction only: the handler reads the end of the stream but can still send what
      // it has left.
      pump.shutdown(asio::socket_base::shutdown_send, ignored);
    };
    auto to_client = [&]() -> asio::awaitable<void> {
      std::array<char, 16384> buf;
      for (;;) {
        auto [rec, n] = co_await pump.async_read_some(asio::buffer(buf), use_tuple);
        if (rec) break;
        auto [wec, w] = co_await asio::async_write(stream, asio::buffer(buf.data(), n), use_tuple);
        if (wec) break;
      }
      // The handler is done with the connection: so is the client.
      boost::system::error_code ignored;
      // Ending both directions also ends the read pending in from_client. Otherwise the wait for
      // both coroutines would last until the client hung up by itself.
      beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
      pump.close(ignored);
    };
    using namespace asio::experimental::awaitable_operators;
    // Waits until both directions have finished; only then may the sockets and the stream be
    // destroyed.
    co_await (from_client() && to_client());
  }

  // The client closed the connection, or let it lie longer than allowed.
  static bool client_gone(const boost::system::error_code& ec) {
    // In these cases the sessions close without an answer, since nobody is left to read it or the
    // time limit has already passed.
    return ec == bhttp::error::end_of_stream || ec == asio::error::operation_aborted || ec == beast::error::timeout ||
           ec == asio::error::connection_reset || ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
  }

  // Serves requests one after another until one side ends the connection. Bytes read past a
  // request stay in `buffer` and open the next round, so pipelined requests are answered in order.
  template <class Stream>
  asio::awaitable<void> http1_session(Stream& stream, beast::flat_buffer& buffer, const std::string& remote) {
    for (;;) {
      // One limit for the wait for a request, its head and its body together; it is not renewed
      // between the parts.
      beast::get_lowest_layer(stream).expires_after(options.request_timeout);
      // A parser handles a single message, so each request gets a new one.
      bhttp::request_parser<bhttp::string_body> parser;
      parser.header_limit(kHeaderLimit);
      // No limit while the head is read: a route that takes the connection over reads a body of
      // any size itself. The limit applies to the others from their head on.
      parser.body_limit(boost::none);
      auto [hec, hn] = co_await bhttp::async_read_header(stream, buffer, parser, use_tuple);
      if (hec) {
        if (hec == bhttp::error::header_limit) {
          bool ok = false;
          // The request's version is not known reliably after a failed head, so the answer goes
          // out as HTTP/1.1.
          co_await write(stream, 11, false, answer(431, "Request Header Fields Too Large"), ok);
        } else if (hec == bhttp::error::body_limit) {
          bool ok = false;
          co_await write(stream, 11, false, answer(413, "Payload Too Large"), ok);
        } else if (!client_gone(hec)) {
          bool ok = false;
          co_await write(stream, 11, false, answer(400, "Bad Request"), ok);
        }
        break;
      }
      auto& head = parser.get();
      // Has to be decided before the body is read and before any 100 Continue is sent: from here
      // on the handler speaks on the connection itself.
      if (const Router::Route* route = takeover_route(head)) {
        Request request;
        request.method = std::string(head.method_string());
        request.target = std::string(head.target());
        request.version = head.version();
        request.remote = remote;
        for (const auto& field : head) request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
        std::string origin_form;
        auto authority = absolute_authority(request.target, origin_form);
        std::string named = authority ? std::string(*authority) : std::string();
        if (!host_allowed(request, authority ? std::optional<std::string_view>(named) : std::nullopt)) {
          bool ok = false;
          co_await write(stream, request.version, false, answer(403, "Invalid Host header"), ok);
          break;
        }
        if (authority) request.target = std::move(origin_form);
        std::string_view target = request.target;
        // Has a value here: takeover_route has already decoded the same path.
        request.path = *percent_decode(target.substr(0, target.find('?')));
        if (auto q = target.find('?'); q != std::string_view::npos) request.query = std::string(target.substr(q + 1));
        // The route is known already; this second lookup is made only to fill in the capture.
        router.find(request.path, &request.capture);
        // Body bytes that arrived together with the head. The handler gets them with the
        // connection, as they can no longer be read from the socket.
        std::string rest(static_cast<const char*>(buffer.data().data()), buffer.size());
        // Dresses the takeover handler as an upgrade route, so that hand_over serves both. It
        // lives in this coroutine's frame until hand_over has finished.
        const Router::UpgradeRoute handover{route->path, true, route->options.takeover};
        co_await hand_over(stream, handover, request, std::move(rest));
        co_return;
      }
      // A declared length that is too large is refused before the client is told to go on and
      // before any of the body is stored. A chunked body declares none, so the parser's limit
      // below stops it as it grows.
      if (auto length = parser.content_length(); length && *length > options.max_body_bytes) {
        bool ok = false;
        co_await write(stream, head.version(), false, answer(413, "Payload Too Large"), ok);
        break;
      }
      parser.body_limit(options.max_body_bytes);
      // Such a client holds its body back until it is told to continue; without the interim answer
      // both sides would wait.
      if (auto expect = head.find(bhttp::field::expect);
          expect != head.end() && iequals(expect->value(), "100-continue")) {
        bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, head.version()};
        auto [cec, cn] = co_await bhttp::async_write(stream, cont, use_tuple);
        if (cec) break;
      }
      auto [bec, bn] = co_await bhttp::async_read(stream, buffer, parser, use_tuple);
      if (bec) {
        if (bec == bhttp::error::body_limit) {
          bool ok = false;
          co_await write(stream, head.version(), false, answer(413, "Payload Too Large"), ok);
        } else if (!client_gone(bec) && bec != bhttp::error::partial_message) {
          // A body that does not parse (a chunk size that is no number, a
          // chunk without its line end).
          bool ok = false;
          co_await write(stream, head.version(), false, answer(400, "Bad Request"), ok);
        }
        break;
      }
      auto& req = parser.get();
      Request request;
      request.method = std::string(req.method_string());
      request.target = std::string(req.target());
      request.version = req.version();
      request.remote = remote;
      request.headers.reserve(std::distance(req.begin(), req.end()));
      for (const auto& field : req) request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
      request.body = std::move(req.body());
      bool keep_alive = req.keep_alive();

      // An absolute-form target names its host itself; it is routed by its path and query.
      std::string origin_form;
      auto authority = absolute_authority(request.target, origin_form);
      if (authority) {
        // Copied because `authority` points into request.target, which is replaced below.
        std::string named(*authority);
        if (!host_allowed(request, named)) {
          bool ok = false;
          co_await write(stream, request.version, false, answer(403, "Invalid Host header"), ok);
          break;
        }
        request.target = std::move(origin_form);
      }
      // Covers the ordinary form, where only the Host header names the host.
      if (!host_allowed(request)) {
        bool ok = false;
        co_await write(stream, request.version, false, answer(403, "Invalid Host header"), ok);
        break;
      }

      // An h2c upgrade is not taken (HTTP/2 comes by its preface): the
      // request is answered over HTTP/1.1.
      if (request.wants_upgrade() && !request.wants_upgrade("h2c")) {
        std::string_view target = request.target;
        std::string_view raw = target.substr(0, target.find('?'));
        if (auto path = percent_decode(raw)) {
          // Without a matching upgrade route the request falls through to the router and gets an
          // ordinary answer.
          if (const auto* route = router.find_upgrade(*path)) {
            request.path = *path;
            auto q = target.find('?');
            if (q != std::string_view::npos) request.query = std::string(target.substr(q + 1));
            // A client may send its first bytes of the new protocol right behind the request; they
            // would be lost if the handler did not get them.
            std::string rest(static_cast<const char*>(buffer.data().data()), buffer.size());
            co_await hand_over(stream, *route, request, std::move(rest));
            co_return;
          }
        }
      }

      // Runs the handler on this serving thread until it returns. A slow handler keeps that thread
      // from all other connections.
      Response res = router.handle(request);
      bool ok = false;
      co_await write(stream, request.version, keep_alive, std::move(res), ok);
      if (!ok || !keep_alive) break;
    }
  }

  template <class Stream>
  asio::awaitable<void> http2_session(Stream& stream, beast::flat_buffer& buffer, const std::string& remote);
};

// ---- HTTP/2 ----

namespace {

// One request and its answer. nghttp2 keeps a pointer to this object while the body is sent; that
// works because entries of a std::map do not move when others are added or removed.
struct H2Stream {
  Request request;
  bool too_large = false;
  std::string out;          // the answer's body
  std::size_t sent = 0;
  FileHandle file;          // a streamed file answer: read as the stream's window allows
  std::uint64_t file_size = 0;
  std::uint64_t file_offset = 0;
  std::vector<std::string> names, values;  // the answer's header texts, alive until sent
};

// The state behind one HTTP/2 session, passed to each nghttp2 callback as its user pointer. A
// single coroutine drives the session, so no lock is needed.
struct H2Connection {
  ServerImpl* server = nullptr;
  std::string remote;
  std::map<std::int32_t, H2Stream> streams;
  // Holds ids and not pointers, since a stream can be reset and erased before its turn comes.
  std::vector<std::int32_t> ready;  // streams whose request is complete, in order
};

// HTTP/2 forbids these headers. A handler shared with HTTP/1.1 may still set them, so h2_respond
// leaves them out.
bool h2_connection_header(std::string_view name) {
  for (std::string_view h : {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade"})
    if (iequals(name, h)) return true;
  return false;
}

int h2_on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* c = static_cast<H2Connection*>(user);
  // Only the header block that opens a request creates an entry; trailers belong to a stream that
  // already has one.
  if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
    auto& s = c->streams[frame->hd.stream_id];
    s.request.version = 20;
    s.request.remote = c->remote;
  }
  return 0;
}

// Maps HTTP/2's pseudo-headers onto the fields HTTP/1.1 fills: ":path" with "/a?b=1" becomes the
// target, and ":authority" becomes a host header, so that host_allowed and handlers need not know
// the protocol. Other pseudo-headers are dropped.
int h2_on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                 const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) {
  auto* c = static_cast<H2Connection*>(user);
  auto it = c->streams.find(frame->hd.stream_id);
  // Returning 0 skips the header for a stream that is not tracked; an error value would affect the
  // session.
  if (it == c->streams.end()) return 0;
  std::string_view n(reinterpret_cast<const char*>(name), namelen);
  std::string v(reinterpret_cast<const char*>(value), valuelen);
  auto& r = it->second.request;
  if (n == ":method") r.method = std::move(v);
  else if (n == ":path") r.target = std::move(v);
  else if (n == ":authority") r.headers.insert(r.headers.begin(), {"host", std::move(v)});
  else if (!n.starts_with(':')) r.headers.push_back({std::string(n), std::move(v)});
  return 0;
}

int h2_on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t len,
               void* user) {
  auto* c = static_cast<H2Connection*>(user);
  auto it = c->streams.find(id);
  if (it == c->streams.end()) return 0;
  auto& s = it->second;
  // The stored body never exceeds the limit. The stream is only marked and read on to its end, and
  // is then answered with 413, while the connection's other streams continue.
  if (s.request.body.size() + len > c->server->options.max_body_bytes) s.too_large = true;
  else s.request.body.append(reinterpret_cast<const char*>(data), len);
  return 0;
}

int h2_on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* c = static_cast<H2Connection*>(user);
  // The end flag sits on HEADERS when there is no body or when trailers close the stream, and on
  // DATA otherwise. The answer is not made here but in http2_session, after nghttp2 has returned
  // from reading input.
  if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
      (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) && c->streams.count(frame->hd.stream_id))
    c->ready.push_back(frame->hd.stream_id);
  return 0;
}

int h2_on_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
  // Frees the request, the answer and the open file. By now nghttp2 no longer reads the body
  // through its pointer to the entry.
  static_cast<H2Connection*>(user)->streams.erase(id);
  return 0;
}

// Called by nghttp2 whenever it can send more of a body; `length` is the most it takes now. `sent`
// remembers the position between calls, and the EOF flag has to come with the last bytes, or the
// stream would stay open.
ssize_t h2_read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length, std::uint32_t* flags,
                     nghttp2_data_source* source, void*) {
  auto* s = static_cast<H2Stream*>(source->ptr);
  if (s->file.fd >= 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, s->file_size - s->sent));
    const ssize_t got = want ? ::pread(s->file.fd, buf, want, static_cast<off_t>(s->file_offset + s->sent)) : 0;
    // This error resets the one stream; the other streams on the connection go on.
    if (got < 0 || (got == 0 && want)) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // the file ended early
    s->sent += static_cast<std::size_t>(got);
    if (s->sent == s->file_size) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return got;
  }
  std::size_t n = std::min(length, s->out.size() - s->sent);
  std::memcpy(buf, s->out.data() + s->sent, n);
  s->sent += n;
  if (s->sent == s->out.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

// Queues an answer; nothing is written until http2_session collects the output. names[i] and
// values[i] belong together, with ":status" first, as HTTP/2 wants pseudo-headers before all
// others.
void h2_respond(nghttp2_session* session, std::int32_t id, H2Stream& s, Response res) {
  bool has_length = false;
  s.names.push_back(":status");
  s.values.push_back(std::to_string(res.status));
  for (auto& h : res.headers) {
    if (h2_connection_header(h.name)) continue;
    std::string name = h.name;
    // HTTP/2 requires lower-case header names.
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (name == "content-length") has_length = true;
    s.names.push_back(std::move(name));
    s.values.push_back(std::move(h.value));
  }
  if (!res.file_path.empty()) {
    s.file = FileHandle(::open(res.file_path.c_str(), O_RDONLY | O_CLOEXEC));
    s.file_size = res.file_size;
    s.file_offset = res.file_offset;
    if (s.file.fd < 0) {
      res = ServerImpl::answer(500, "Failed to read");
      // Keeps only ":status" and drops the headers meant for the file, which do not describe the
      // error text.
      s.names.resize(1);
      s.values.resize(1);
      s.values[0] = "500";
      s.names.push_back("content-type");
      s.values.push_back(std::string(kTextPlain));
    }
  }
  // A HEAD answer arrives with its length already set by Router::handle, so its empty body is not
  // announced as 0.
  if (!has_length) {
    s.names.push_back("content-length");
    s.values.push_back(std::to_string(s.file.fd >= 0 ? s.file_size : res.body.size()));
  }
  // Built only once all the texts are in place: the entries point into the strings, and a later
  // push_back could move them.
  std::vector<nghttp2_nv> nva;
  for (std::size_t i = 0; i < s.names.size(); ++i)
    nva.push_back({reinterpret_cast<std::uint8_t*>(s.names[i].data()), reinterpret_cast<std::uint8_t*>(s.values[i].data()),
                   s.names[i].size(), s.values[i].size(), NGHTTP2_NV_FLAG_NONE});
  s.out = std::move(res.body);
  nghttp2_data_provider provider{};
  provider.source.ptr = &s;
  provider.read_callback = h2_read_body;
  // With no provider the headers themselves end the stream, as for a HEAD answer or an empty file.
  const bool has_body = s.file.fd >= 0 ? s.file_size > 0 : !s.out.empty();
  nghttp2_submit_response(session, id, nva.data(), nva.size(), has_body ? &provider : nullptr);
}

}  // namespace

// Runs one HTTP/2 connection as a loop: input is fed to nghttp2, whose callbacks collect requests;
// the finished ones are answered; the output is written; then more input is awaited. nghttp2 does
// no reading or writing itself, it only turns bytes into callbacks and frames into bytes.
template <class Stream>
asio::awaitable<void> ServerImpl::http2_session(Stream& stream, beast::flat_buffer& buffer, const std::string& remote) {
  H2Connection conn;
  conn.server = this;
  conn.remote = remote;
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, h2_on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, h2_on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, h2_on_data);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, h2_on_frame);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, h2_on_close);
  nghttp2_session* raw = nullptr;
  nghttp2_session_server_new(&raw, callbacks, &conn);
  nghttp2_session_callbacks_del(callbacks);
  // Declared after `conn`, so the session is destroyed first and its user pointer never outlives
  // its target.
  std::unique_ptr<nghttp2_session, decltype(&nghttp2_session_del)> session(raw, nghttp2_session_del);
  // At most 128 requests at once, and each stream may send 1 << 20 bytes (1 MiB) of body before it
  // needs a window update.
  nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 128},
                                       {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1 << 20}};
  nghttp2_submit_settings(raw, NGHTTP2_FLAG_NONE, settings, std::size(settings));

  auto feed = [&](const void* data, std::size_t n) {
    return nghttp2_session_mem_recv(raw, static_cast<const std::uint8_t*>(data), n) >= 0;
  };
  // nghttp2 expects to see the client's preface itself, so the bytes read while sniffing go in
  // first. The buffer is empty if TLS had already settled the protocol.
  bool alive = feed(buffer.data().data(), buffer.size());
  buffer.consume(buffer.size());
  std::string out;
  std::array<char, 16384> in;
  while (alive) {
    // Answer the complete requests, in the order they ended.
    auto ready = std::move(conn.ready);
    conn.ready.clear();
    for (auto id : ready) {
      auto it = conn.streams.find(id);
      // The client may have reset the stream after its request was complete.
      if (it == conn.streams.end()) continue;
      auto& s = it->second;
      Response res;
      if (s.too_large) res = answer(413, "Payload Too Large");
      else if (s.request.method.empty() || s.request.target.empty()) res = answer(400, "Bad Request");
      else if (!host_allowed(s.request)) res = answer(403, "Invalid Host header");
      else {
        // Router::handle catches what handlers throw; this is for exceptions from its other steps,
        // such as a failed allocation while compressing.
        try {
          res = router.handle(s.request);
        } catch (const std::exception& e) {
          log::warn(options.log_target, "Handler for {} failed: {}", s.request.target, e.what());
          res = answer(500, "Internal Server Error");
        }
      }
      h2_respond(raw, id, s, std::move(res));
    }
    // Written a piece at a time: what the streams' windows allow is not held whole in memory.
    bool write_failed = false;
    // Gathers frames until at least kFilePiece bytes are waiting, writes them, and starts again
    // while `more` says the gathering was cut short.
    for (bool more = true; more && !write_failed;) {
      out.clear();
      more = false;
      for (;;) {
        const std::uint8_t* data = nullptr;
        auto n = nghttp2_session_mem_send(raw, &data);
        if (n <= 0) break;
        // Copied because the memory nghttp2 returns is valid only until the next call.
        out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        if (out.size() >= kFilePiece) {
          more = true;
          break;
        }
      }
      if (!out.empty()) {
        beast::get_lowest_layer(stream).expires_after(kIdleTimeout);
        auto [wec, w] = co_await asio::async_write(stream, asio::buffer(out), use_tuple);
        write_failed = static_cast<bool>(wec);
      }
    }
    if (write_failed) break;
    // nghttp2 wants neither direction once the session is over, for example after a GOAWAY with no
    // streams left.
    if (!nghttp2_session_want_read(raw) && !nghttp2_session_want_write(raw)) break;
    beast::get_lowest_layer(stream).expires_after(kIdleTimeout);
    // Also how a stalled body gets going again: the client's window updates arrive here, and the
    // next round sends what they allow.
    auto [rec, got] = co_await stream.async_read_some(asio::buffer(in), use_tuple);
    if (rec) break;
    alive = feed(in.data(), got);
  }
  // A protocol error leaves a GOAWAY to send.
  out.clear();
  for (;;) {
    const std::uint8_t* data = nullptr;
    auto n = nghttp2_session_mem_send(raw, &data);
    if (n <= 0) break;
    out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  }
  // The result is ignored since the connection is closed next anyway; after a failed write or read
  // this one may well fail too.
  if (!out.empty()) co_await asio::async_write(stream, asio::buffer(out), use_tuple);
}

Server::Server(std::unique_ptr<ServerImpl> impl) : impl_(std::move(impl)) {}

// The order is needed: wait() blocks until the server is stopped, so without stop() first the
// destructor could hang.
Server::~Server() {
  stop();
  wait();
}

// Resolves the host and binds the first of its addresses that works. The socket listens as soon as
// this returns, but no connection is served before start() or run() gives the io_context a thread.
Result<std::unique_ptr<Server>> Server::bind(ServerOptions options, Router router) {
  auto impl = std::make_unique<ServerImpl>(std::move(options), std::move(router));
  if (impl->options.tls) {
    // The context is shared: the wrapper takes one more reference.
    SSL_CTX* native = impl->options.tls->context.get();
    // The asio wrapper frees the context when it is destroyed; the extra reference leaves the one
    // held by the options intact.
    SSL_CTX_up_ref(native);
    impl->ssl_ctx = std::make_unique<asio::ssl::context>(native);
  }
  boost::system::error_code ec;
  tcp::resolver resolver(impl->ioc);
  std::string host = impl->options.host;
  // "[::1]" names the address inside the brackets.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto results = resolver.resolve(host, std::to_string(impl->options.port), ec);
  if (ec) return failf("{}", ec.message());
  if (results.empty()) return fail("could not resolve to any address");
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  // A browser may take localhost for either loopback address: both listen.
  const bool localhost = iequals(host, "localhost");
  if (localhost) {
    for (const auto& address : {asio::ip::make_address("127.0.0.1"), asio::ip::make_address("::1")}) {
      tcp::endpoint ep(address, impl->options.port);
      // The resolver may already have returned either address; binding one twice would fail.
      if (std::find(endpoints.begin(), endpoints.end(), ep) == endpoints.end()) endpoints.push_back(ep);
    }
  }
  auto open_acceptor = [&](const tcp::endpoint& ep, boost::system::error_code& error) {
    tcp::acceptor acceptor(impl->ioc);
    acceptor.open(ep.protocol(), error);
    if (error) return acceptor;
    acceptor.set_option(asio::socket_base::reuse_address(true), error);
    // Keeps an IPv6 socket from claiming the IPv4 side of the port too, so that both can listen on
    // the same number.
    if (ep.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), error);
    acceptor.bind(ep, error);
    if (error) return acceptor;
    acceptor.listen(asio::socket_base::max_listen_connections, error);
    return acceptor;
  };
  boost::system::error_code last;
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    const auto& ep = endpoints[i];
    tcp::acceptor acceptor = open_acceptor(ep, last);
    // The next address gets its turn; `last` keeps the latest error for the message if none works.
    if (last) continue;
    // Read back from the socket because port 0 lets the system choose. The other loopback
    // addresses below then use this same number.
    impl->port = acceptor.local_endpoint().port();
    // Turns on the Host check in host_allowed.
    impl->loopback = ep.address().is_loopback();
    // Moved into place before the loop is spawned, as the loop keeps a reference to this member.
    impl->acceptor = std::move(acceptor);
    asio::co_spawn(impl->ioc, impl->accept_loop(impl->acceptor), asio::detached);
    if (localhost) {
      // The other loopback addresses on the same port; one that cannot bind
      // (no IPv6 on the machine) is left out.
      for (std::size_t j = i + 1; j < endpoints.size(); ++j) {
        tcp::endpoint other(endpoints[j].address(), impl->port);
        if (!other.address().is_loopback() || other.address() == ep.address()) continue;
        boost::system::error_code ignored;
        auto more = std::make_unique<tcp::acceptor>(open_acceptor(other, ignored));
        if (ignored) continue;
        // The acceptor lives on the heap, so this reference stays good when the vector takes over
        // its pointer and grows.
        asio::co_spawn(impl->ioc, impl->accept_loop(*more), asio::detached);
        impl->more_acceptors.push_back(std::move(more));
      }
    }
    return std::unique_ptr<Server>(new Server(std::move(impl)));
  }
  return failf("{}", last.message());
}

std::uint16_t Server::port() const { return impl_->port; }
bool Server::loopback() const { return impl_->loopback; }

// Returns at once, with all serving done on new threads. A second call, or one after stop(), does
// nothing.
void Server::start() {
  std::lock_guard lock(impl_->mu);
  if (impl_->started || impl_->stopped) return;
  impl_->started = true;
  // The threads hold a plain pointer to the ServerImpl, so they have to be finished before it is
  // destroyed; the destructor's wait() joins them.
  for (std::size_t i = 0; i < impl_->thread_count(); ++i)
    impl_->threads.emplace_back([impl = impl_.get()] { impl->ioc.run(); });
}

// Serves on the calling thread too and returns only after stop(). With four threads configured it
// starts three, hence the count from 1; if start() came first, the caller is one more.
void Server::run() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    if (!impl_->started) {
      impl_->started = true;
      for (std::size_t i = 1; i < impl_->thread_count(); ++i)
        impl_->threads.emplace_back([impl = impl_.get()] { impl->ioc.run(); });
    }
  }
  impl_->ioc.run();
  wait();
}

// Can be called from any thread, also from within a handler, because it only signals and does not
// join. Connections are not drained: whatever they were waiting for is not resumed.
void Server::stop() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  impl_->cv.notify_all();
  impl_->ioc.stop();
}

// Blocks until stop() has been called, then joins the serving threads and closes the listeners.
void Server::wait() {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] { return impl_->stopped; });
  // Taken out under the lock, so that of two callers only one joins a given thread.
  auto threads = std::move(impl_->threads);
  impl_->threads.clear();
  // Released before joining: a serving thread may itself be in stop(), waiting for this lock.
  lock.unlock();
  bool joined_all = true;
  for (auto& t : threads) {
    // A handler may end up here on a serving thread, and a thread cannot join itself. It is
    // detached instead, and the listeners are left alone, as that thread is still running.
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    else if (t.joinable()) { t.detach(); joined_all = false; }
  }
  // The serving threads are gone: nothing else touches the listener now.
  if (joined_all) {
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    for (auto& more : impl_->more_acceptors) more->close(ignored);
  }
}

}  // namespace vornel::http
