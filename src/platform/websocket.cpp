// The WebSocket side of upgraded connections: handshake, one reading loop and
// a write queue per socket. Beside the dev server's proxy (its upstream side),
// the only file that includes Beast's WebSocket headers.
#include <atomic>
#include <deque>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/http_server_asio.hpp"
#include "platform/websocket.hpp"

namespace vornel::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Makes each awaited operation return its error code as part of a tuple instead of throwing, so
// the coroutines below test `ec` themselves.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// 16 << 20 is 16,777,216 bytes; a longer message makes the read fail, which ends the connection.
constexpr std::size_t kReadLimit = 16u << 20;

// The request as it came over the wire, for the handshake to parse again
// (with whatever the client sent after it).
std::string request_text(const http::Request& r, const std::string& buffered) {
  std::string s = r.method + " " + r.target + (r.version == 10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
  for (const auto& h : r.headers) s += h.name + ": " + h.value + "\r\n";
  s += "\r\n";
  s += buffered;
  return s;
}

// Moves the socket onto a strand of its executor: the WebSocket stream's
// reads and writes must not run at the same time on two threads.
tcp::socket on_strand(tcp::socket socket) {
  // The strand becomes the new socket's executor, so every coroutine later spawned on that
  // executor is serialized with the others.
  auto strand = asio::make_strand(socket.get_executor());
  // A local socket pair (an upgraded TLS connection) has no TCP endpoint;
  // the protocol only tells the socket object its family.
  boost::system::error_code ec;
  auto local = socket.local_endpoint(ec);
  auto protocol = ec ? tcp::v4() : local.protocol();
  ec.clear();
  tcp::socket moved(strand);
  // `release` gives up the descriptor without closing it, and `moved` becomes its owner.
  moved.assign(protocol, socket.release(), ec);
  return moved;
}

// One accepted socket, served by two coroutines on its strand: `run` reads for the whole life of
// the connection, and `write_loop` exists only while there is something to send. Other threads
// touch just the fields under `mu_` and leave work on the stream to the strand. Each coroutine
// holds a shared_ptr, so the session lives until both are done.
template <typename Stream>
class Session final : public Connection, public std::enable_shared_from_this<Session<Stream>> {
 public:
  explicit Session(Stream stream) : ws_(std::move(stream)) {}

  // True means queued, not sent. The text being written has already left the count, so the limit
  // covers waiting texts only: with 33,554,000 bytes waiting, 432 more still fit and 433 drop the
  // connection.
  bool send_text(std::shared_ptr<const std::string> text) override {
    {
      std::lock_guard lock(mu_);
      if (!open_) return false;
      if (queued_bytes_ + text->size() > kMaxQueuedBytes) {
        // A peer that does not read: dropped rather than held in memory.
        open_ = false;
        queue_.clear();
        queued_bytes_ = 0;
        // Closing is posted because the stream may only be used on its strand. It makes the
        // pending read fail, so `run` finishes and reports Dropped.
        asio::post(ws_.get_executor(), [self = this->shared_from_this()] { beast::get_lowest_layer(self->ws_).close(); });
        return false;
      }
      queued_bytes_ += text->size();
      queue_.push_back(std::move(text));
      // The running loop will find this text: it checks the queue and clears `writing_` under the
      // same mutex, so nothing can be queued unnoticed in between.
      if (writing_) return true;
      writing_ = true;
    }
    asio::co_spawn(ws_.get_executor(), write_loop(this->shared_from_this()), asio::detached);
    return true;
  }

  auto executor() { return ws_.get_executor(); }

  bool is_open() const override {
    std::lock_guard lock(mu_);
    return open_;
  }

  // A second call does nothing. With no write loop running, this call starts one, which finds the
  // queue empty and goes straight to the Close frame.
  void close() override {
    {
      std::lock_guard lock(mu_);
      if (!open_ || closing_) return;
      closing_ = true;
      if (writing_) return;  // the write loop sends the Close frame after the queue
      writing_ = true;
    }
    asio::co_spawn(ws_.get_executor(), write_loop(this->shared_from_this()), asio::detached);
  }

  // The parameters are taken by value so that the coroutine's frame owns them; references would
  // dangle once `accept` returns.
  static asio::awaitable<void> run(std::shared_ptr<Session> self, std::string handshake, Callbacks callbacks) {
    // Thirty seconds for the opening and closing handshakes, no idle limit and no keep-alive
    // pings.
    self->ws_.set_option(websocket::stream_base::timeout{
        std::chrono::seconds(30), websocket::stream_base::none(), false});
    self->ws_.read_message_max(kReadLimit);
    // Without this Beast may split a long text over several frames.
    self->ws_.auto_fragment(false);
    self->ws_.text(true);
    auto [aec] = co_await self->ws_.async_accept(asio::buffer(handshake), use_tuple);
    if (aec) {
      self->mark_closed();
      co_return;
    }
    std::shared_ptr<Connection> as_connection = self;
    // The connection is first handed out here, after the handshake and before the first read, so
    // no send can precede the handshake's answer and no `on_text` can precede `on_open`.
    if (callbacks.on_open) callbacks.on_open(as_connection);
    beast::flat_buffer buffer;
    EndReason reason = EndReason::Dropped;
    for (;;) {
      auto [ec, n] = co_await self->ws_.async_read(buffer, use_tuple);
      if (ec) {
        if (ec == websocket::error::closed) reason = EndReason::CloseFrame;
        break;
      }
      if (callbacks.on_text && self->ws_.got_text())
        callbacks.on_text(as_connection, beast::buffers_to_string(buffer.data()));
      // Needed for ignored binary messages too: the next read appends to whatever is still in the
      // buffer.
      buffer.consume(buffer.size());
    }
    // Before `on_end`, so that a send from that callback returns false.
    self->mark_closed();
    if (callbacks.on_end) callbacks.on_end(as_connection, reason);
  }

 private:
  void mark_closed() {
    std::lock_guard lock(mu_);
    open_ = false;
    queue_.clear();
    queued_bytes_ = 0;
  }

  // Takes one item at a time under the lock and writes it with the lock released, so senders do
  // not wait for the network. `writing_` ensures that at most one such loop runs per session, as
  // Beast allows only one write at a time.
  static asio::awaitable<void> write_loop(std::shared_ptr<Session> self) {
    for (;;) {
      std::shared_ptr<const std::string> next;
      bool send_close = false;
      {
        std::lock_guard lock(self->mu_);
        if (!self->open_ || (self->queue_.empty() && !self->closing_)) {
          self->writing_ = false;
          co_return;
        }
        if (!self->queue_.empty()) {
          next = std::move(self->queue_.front());
          self->queue_.pop_front();
          // `next` keeps the text alive until the write completes, since the write refers to its
          // bytes without copying them.
          self->queued_bytes_ -= next->size();
        } else {
          // Reached only with an empty queue, which is what puts the Close frame after the queued
          // texts.
          send_close = true;
        }
      }
      if (send_close) {
        auto [ec] = co_await self->ws_.async_close(websocket::close_code::normal, use_tuple);
        (void)ec;
        std::lock_guard lock(self->mu_);
        self->open_ = false;
        self->writing_ = false;
        self->queue_.clear();
        self->queued_bytes_ = 0;
        co_return;
      }
      auto [ec, n] = co_await self->ws_.async_write(asio::buffer(*next), use_tuple);
      if (ec) {
        // `mark_closed` locks `mu_` itself and the mutex is not recursive, so the lock below has
        // to come after it.
        self->mark_closed();
        std::lock_guard lock(self->mu_);
        self->writing_ = false;
        co_return;
      }
    }
  }

  websocket::stream<Stream> ws_;
  mutable std::mutex mu_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queued_bytes_ = 0;  // of the texts in the queue
  // True from construction, before the handshake; once false it stays false.
  bool open_ = true;
  bool writing_ = false;
  bool closing_ = false;
};

asio::awaitable<void> write_answer(beast::tcp_stream stream, http::Response response) {
  bhttp::response<bhttp::string_body> out;
  out.version(11);
  out.result(static_cast<bhttp::status>(response.status));
  // `insert` keeps repeated header names, such as several Set-Cookie lines, where `set` would keep
  // only the last. The length set below replaces any Content-Length among them.
  for (auto& h : response.headers) out.insert(h.name, h.value);
  out.body() = std::move(response.body);
  out.content_length(out.body().size());
  out.keep_alive(false);
  stream.expires_after(std::chrono::seconds(30));
  auto [ec, n] = co_await bhttp::async_write(stream, out, use_tuple);
  (void)ec;
  boost::system::error_code ignored;
  // Ends the sending side first, so the client sees the end of the stream after the body.
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.close();
}

void accept(const http::Request& request, std::unique_ptr<http::UpgradedConnection> connection,
            Callbacks callbacks) {
  std::string handshake = request_text(request, connection->buffered);
  beast::tcp_stream stream(on_strand(std::move(connection->socket)));
  auto session = std::make_shared<Session<beast::tcp_stream>>(std::move(stream));
  // Fetched beforehand because the call below moves `session`, and the order in which arguments
  // are evaluated is not fixed.
  auto executor = session->executor();
  asio::co_spawn(executor, Session<beast::tcp_stream>::run(std::move(session), std::move(handshake), std::move(callbacks)),
                 asio::detached);
}

// Needs no strand: a single coroutine owns the stream and runs one operation at a time.
void reject(std::unique_ptr<http::UpgradedConnection> connection, http::Response response) {
  beast::tcp_stream stream(std::move(connection->socket));
  auto executor = stream.get_executor();
  asio::co_spawn(executor, write_answer(std::move(stream), std::move(response)), asio::detached);
}

// A port recorded with the connection wins; otherwise the socket is asked, and 0 means that
// neither knows.
unsigned local_port(const http::UpgradedConnection& connection) {
  if (connection.local_port != 0) return connection.local_port;
  boost::system::error_code ec;
  auto ep = connection.socket.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

}  // namespace

http::UpgradeHandler handler(Decide decide) {
  return [decide = std::move(decide)](const http::Request& request,
                                      std::unique_ptr<http::UpgradedConnection> connection) {
    Decision d = decide(request, local_port(*connection));
    // A refusal takes precedence: callbacks set in the same decision are discarded unused.
    if (d.refuse) return reject(std::move(connection), std::move(*d.refuse));
    accept(request, std::move(connection), std::move(d.callbacks));
  };
}

}  // namespace vornel::ws
