#pragma once
// Server side of WebSocket connections (RFC 6455) over a connection that an
// upgrade route of the HTTP server handed over. The framing lives in one .cpp
// file; nothing of it shows here.
//
// Use:
//
//   router.upgrade("/socket", ws::handler([](const http::Request& r, unsigned local_port) {
//     ws::Decision d;
//     if (!allowed(r)) d.refuse = http::Response::text(403, "Forbidden");
//     d.callbacks.on_open = [](const std::shared_ptr<ws::Connection>& socket) { socket->send_text("hello"); };
//     return d;
//   }));
//
// A request that is not a valid WebSocket handshake is answered with the
// WebSocket layer's standard 400 answer and neither callback runs. Callbacks
// run on the server's threads.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/http_server.hpp"

namespace vornel::ws {

// One open WebSocket. Safe to use from any thread.
inline constexpr std::size_t kMaxQueuedBytes = std::size_t(32) << 20;

class Connection {
 public:
  virtual ~Connection() = default;
  // Queues `text` as one text frame; frames go out whole, in the order they
  // were queued. False (and the text is dropped) once the connection has
  // ended or a write failed. A peer that does not read cannot make the queue
  // grow past kMaxQueuedBytes: the connection is dropped instead (no Close
  // frame, which it would not read either), and the page's reconnection
  // starts afresh.
  virtual bool send_text(std::shared_ptr<const std::string> text) = 0;
  bool send_text(std::string text) { return send_text(std::make_shared<const std::string>(std::move(text))); }
  // False once the peer closed, the stream dropped or a write failed.
  virtual bool is_open() const = 0;
  // Sends a Close frame (after what is queued) and ends the connection.
  virtual void close() = 0;
};

enum class EndReason {
  CloseFrame,  // the peer sent a Close frame
  Dropped,     // the stream ended or failed without one
};

struct Callbacks {
  // After the handshake's answer went out.
  std::function<void(const std::shared_ptr<Connection>&)> on_open;
  // Each text message the peer sends, whole; other messages are read and
  // dropped, and pings are answered by the layer itself.
  std::function<void(const std::shared_ptr<Connection>&, std::string)> on_text;
  // Once, when reading stops.
  std::function<void(const std::shared_ptr<Connection>&, EndReason)> on_end;
};

// What to do with one upgrade request: refuse it with that answer
// (Connection: close), or complete the handshake and serve the socket with
// the callbacks until the peer goes away. No pings of its own, no idle
// time-out, no compression; messages up to 16 MiB are read.
struct Decision {
  std::optional<http::Response> refuse;
  Callbacks callbacks;
};
// Called with the request and the local port of its connection.
using Decide = std::function<Decision(const http::Request&, unsigned local_port)>;

// The upgrade handler for a socket route.
http::UpgradeHandler handler(Decide decide);

}  // namespace vornel::ws
