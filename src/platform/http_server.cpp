// The HTTP/1.1 wire side of the server: listener, connections, parsing and
// writing. The only file that includes Beast's HTTP headers.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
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
#include "platform/log.hpp"

namespace vornel::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kIdleTimeout = std::chrono::seconds(120);
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Host part of a Host header value: "[::1]:3000" gives "[::1]", "a:80" gives "a".
std::string_view host_name(std::string_view value) {
  if (value.starts_with('[')) {
    auto close = value.find(']');
    return close == std::string_view::npos ? value : value.substr(0, close + 1);
  }
  auto colon = value.find(':');
  return colon == std::string_view::npos ? value : value.substr(0, colon);
}

}  // namespace

struct ServerImpl {
  ServerOptions options;
  Router router;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  bool loopback = false;

  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
  bool started = false;
  std::vector<std::thread> threads;

  explicit ServerImpl(ServerOptions o, Router r)
      : options(std::move(o)), router(std::move(r)), ioc(static_cast<int>(thread_count())) {}

  std::size_t thread_count() const {
    if (options.threads) return options.threads;
    return std::max(1u, std::thread::hardware_concurrency());
  }

  bool host_allowed(const Request& request) const {
    if (!loopback || !options.check_host) return true;
    auto value = request.header("Host");
    if (!value) return true;
    auto name = host_name(*value);
    if (iequals(name, "localhost") || name == "127.0.0.1" || name == "[::1]") return true;
    if (iequals(name, options.host)) return true;
    return options.host.find(':') != std::string::npos && name.size() == options.host.size() + 2 &&
           name.front() == '[' && iequals(name.substr(1, options.host.size()), options.host);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        log::warn(options.log_target, "Accept failed: {}", ec.message());
        continue;
      }
      asio::co_spawn(ioc, session(std::move(socket)), asio::detached);
    }
  }

  static Response answer(unsigned status, std::string body) { return Response::text(status, std::move(body)); }

  asio::awaitable<void> write(beast::tcp_stream& stream, unsigned version, bool keep_alive, Response res,
                              bool& ok) {
    bhttp::response<bhttp::string_body> out;
    out.version(version);
    out.result(static_cast<bhttp::status>(res.status));
    bool has_length = false;
    for (auto& h : res.headers) {
      if (iequals(h.name, "Content-Length")) has_length = true;
      out.insert(h.name, h.value);
    }
    out.body() = std::move(res.body);
    if (!has_length) out.content_length(out.body().size());
    out.keep_alive(keep_alive);
    auto [ec, n] = co_await bhttp::async_write(stream, out, use_tuple);
    ok = !ec;
  }

  asio::awaitable<void> session(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    std::string remote;
    {
      boost::system::error_code ec;
      auto ep = stream.socket().remote_endpoint(ec);
      if (!ec) remote = ep.address().to_string();
    }
    for (;;) {
      stream.expires_after(kIdleTimeout);
      bhttp::request_parser<bhttp::string_body> parser;
      parser.header_limit(kHeaderLimit);
      parser.body_limit(options.max_body_bytes);
      auto [hec, hn] = co_await bhttp::async_read_header(stream, buffer, parser, use_tuple);
      if (hec) {
        if (hec == bhttp::error::header_limit) {
          bool ok = false;
          co_await write(stream, 11, false, answer(431, "Request Header Fields Too Large"), ok);
        } else if (hec == bhttp::error::body_limit) {
          bool ok = false;
          co_await write(stream, 11, false, answer(413, "Payload Too Large"), ok);
        } else if (hec != bhttp::error::end_of_stream && hec != asio::error::operation_aborted &&
                   hec != beast::error::timeout && hec != asio::error::connection_reset &&
                   hec != asio::error::eof) {
          bool ok = false;
          co_await write(stream, 11, false, answer(400, "Bad Request"), ok);
        }
        break;
      }
      auto& head = parser.get();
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

      if (!host_allowed(request)) {
        bool ok = false;
        co_await write(stream, request.version, false, answer(403, "Invalid Host header"), ok);
        break;
      }

      if (request.wants_upgrade("websocket")) {
        std::string_view target = request.target;
        std::string_view raw = target.substr(0, target.find('?'));
        if (auto path = percent_decode(raw)) {
          if (const auto* route = router.find_upgrade(*path)) {
            request.path = *path;
            auto q = target.find('?');
            if (q != std::string_view::npos) request.query = std::string(target.substr(q + 1));
            std::string rest(static_cast<const char*>(buffer.data().data()), buffer.size());
            boost::system::error_code ignored_ec;
            stream.expires_never();
            // The upgraded socket gets a strand of its own: its handler may
            // run several operations on it from the server's threads.
            tcp::socket plain = stream.release_socket();
            auto protocol = plain.local_endpoint(ignored_ec).protocol();
            tcp::socket socket(asio::make_strand(ioc));
            socket.assign(protocol, plain.release(ignored_ec), ignored_ec);
            auto conn = std::make_unique<UpgradedConnection>(std::move(socket), std::move(rest));
            try {
              route->handler(request, std::move(conn));
            } catch (const std::exception& e) {
              log::warn(options.log_target, "Upgrade handler for {} failed: {}", request.path, e.what());
            }
            co_return;
          }
        }
      }

      Response res = router.handle(request);
      bool ok = false;
      co_await write(stream, request.version, keep_alive, std::move(res), ok);
      if (!ok || !keep_alive) break;
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.close();
  }
};

Server::Server(std::unique_ptr<ServerImpl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  stop();
  wait();
}

Result<std::unique_ptr<Server>> Server::bind(ServerOptions options, Router router) {
  auto impl = std::make_unique<ServerImpl>(std::move(options), std::move(router));
  boost::system::error_code ec;
  tcp::resolver resolver(impl->ioc);
  std::string host = impl->options.host;
  // "[::1]" names the address inside the brackets.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto results = resolver.resolve(host, std::to_string(impl->options.port), ec);
  if (ec) return failf("{}", ec.message());
  if (results.empty()) return fail("could not resolve to any address");
  boost::system::error_code last;
  for (const auto& entry : results) {
    auto ep = entry.endpoint();
    tcp::acceptor acceptor(impl->ioc);
    acceptor.open(ep.protocol(), last);
    if (last) continue;
    acceptor.set_option(asio::socket_base::reuse_address(true), last);
    if (ep.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), last);
    acceptor.bind(ep, last);
    if (last) continue;
    acceptor.listen(asio::socket_base::max_listen_connections, last);
    if (last) continue;
    impl->port = acceptor.local_endpoint().port();
    impl->loopback = ep.address().is_loopback();
    impl->acceptor = std::move(acceptor);
    asio::co_spawn(impl->ioc, impl->accept_loop(), asio::detached);
    return std::unique_ptr<Server>(new Server(std::move(impl)));
  }
  return failf("{}", last.message());
}

std::uint16_t Server::port() const { return impl_->port; }
bool Server::loopback() const { return impl_->loopback; }

void Server::start() {
  std::lock_guard lock(impl_->mu);
  if (impl_->started || impl_->stopped) return;
  impl_->started = true;
  for (std::size_t i = 0; i < impl_->thread_count(); ++i)
    impl_->threads.emplace_back([impl = impl_.get()] { impl->ioc.run(); });
}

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

void Server::stop() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  impl_->cv.notify_all();
  impl_->ioc.stop();
}

void Server::wait() {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] { return impl_->stopped; });
  auto threads = std::move(impl_->threads);
  impl_->threads.clear();
  lock.unlock();
  bool joined_all = true;
  for (auto& t : threads) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    else if (t.joinable()) { t.detach(); joined_all = false; }
  }
  // The serving threads are gone: nothing else touches the listener now.
  if (joined_all) {
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
  }
}

}  // namespace vornel::http
