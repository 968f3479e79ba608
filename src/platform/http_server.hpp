#pragma once
// A small HTTP server for the local servers of the tool (dev server,
// preview, dashboards, the test UI). One listener speaks plain HTTP/1.1 and
// HTTP/2 (h2c, chosen by the client's connection preface), or, with a TLS
// configuration, TLS 1.2/1.3 with HTTP/2 or HTTP/1.1 chosen by ALPN ("h2"
// first). The wire work lives in .cpp files and nothing of it shows here.
//
// Use:
//
//   http::Router router;
//   router.get("/", [](const http::Request&) { return http::Response::html("<p>hi</p>"); });
//   router.prefix("/files/", http::kGet, [](const http::Request& r) {
//     return http::Response::text(200, r.capture);          // decoded rest of the path
//   });
//   router.fallback(http::kGet, [](const http::Request& r) { ... });  // "/" + anything else
//   auto server = http::Server::bind({.host = "127.0.0.1", .port = 0}, std::move(router));
//   if (!server) ...                                          // bind errors come back here
//   (*server)->start();                                       // serving threads run now
//   ... (*server)->port() ...                                 // the bound port (port 0: any free one)
//   (*server)->stop();                                        // from any thread; idempotent
//
// or `run()` to serve on the calling thread too until some other thread calls
// `stop()` (a command that serves until the process ends). `serve_on_loopback`
// (at the end) is bind + run on 127.0.0.1 for the page-serving commands.
//
// Routing (`Router::find`): the request path is percent-decoded once (a
// malformed escape or a decoded NUL answers 400); the query is cut off first
// and kept apart. An exact route wins over a prefix route, a longer prefix
// over a shorter one, and the fallback takes what is left. Prefix and
// fallback routes need a non-empty rest: "/api/" does not match "/api" or
// "/api/". When the path matches a route whose methods exclude the request's,
// the answer is 405 with an Allow header; when nothing matches, 404
// "Not Found". A route that takes GET also takes HEAD: the handler runs as
// for GET and the body is left out, headers (Content-Length included) kept.
//
// Compression: a response of a route registered with `compress` is encoded
// with zstd, Brotli, gzip or deflate as the request's Accept-Encoding allows
// (highest q-value; equal values in that order), when its body is at least 32
// bytes and its Content-Type does not begin with "application/grpc" (but
// "application/grpc-web" is compressed) or "text/event-stream", and it carries
// no Content-Encoding of its own. Compressed answers carry Vary:
// Accept-Encoding.
//
// Host check: when the listener is bound to a loopback address and
// `check_host` is set, a request whose Host header names another host than
// localhost, 127.0.0.1, [::1] or the configured host (any port) is refused
// with 403 "Invalid Host header": a page of a foreign site that rebinds its
// name to 127.0.0.1 cannot read the server's answers. The value must be
// exactly host[:port] (digits only after the colon); a request with two Host
// headers is refused, and so is an absolute-form target ("GET http://a/ ...")
// whose authority fails the same check (one that passes is routed by its
// path and query). A request without Host passes.
//
// Upgrades: a GET asking for a connection upgrade (a Connection header naming
// "upgrade" and an Upgrade header other than "h2c") whose path matches an upgrade route is
// handed over with its socket (see "platform/http_server_asio.hpp", included
// from .cpp files only), which runs on a strand of its own; the server writes
// nothing more on that connection. Over TLS the socket is one end of a local
// stream pair whose other end the server carries to and from the TLS stream:
// read, write, shutdown and close work on it as on any socket.
// Without a matching upgrade route the request is routed like any other.
//
// TLS: each connection's handshake runs in its own task with a time limit,
// so a client that never finishes one holds up nobody else. A failed
// handshake is logged at WARN ("TLS accept error: {}") and accepting goes
// on; a failed accept is logged ("TCP accept error: {}") and retried after
// 50 ms. A plain listener does the same ("Accept failed: {}"), so running out
// of descriptors does not spin the accept loop. HTTP/2 streams of one connection are answered in arrival order;
// upgrades (WebSockets) need HTTP/1.1.
//
// Threads: handlers run on the server's threads (`threads`, default the
// processor count) and may block; a handler that blocks holds one thread.
// Handlers must be safe to call from several threads at once. An exception
// escaping a handler is answered 500 "Internal Server Error" and logged.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace vornel::http {

// Methods, as a bit set for route registration.
using Methods = std::uint32_t;
inline constexpr Methods kGet = 1u << 0;  // also answers HEAD
inline constexpr Methods kHead = 1u << 1;
inline constexpr Methods kPost = 1u << 2;
inline constexpr Methods kPut = 1u << 3;
inline constexpr Methods kDelete = 1u << 4;
inline constexpr Methods kPatch = 1u << 5;
inline constexpr Methods kOptions = 1u << 6;
inline constexpr Methods kOther = 1u << 7;  // any method not named above
inline constexpr Methods kAnyMethod = 0xffu;

// The bit of a method name ("GET", "POST", ...; exact case), kOther for others.
Methods method_bit(std::string_view method);

struct Header {
  std::string name;
  std::string value;
};

// Case-insensitive ASCII comparison of header names and tokens.
bool iequals(std::string_view a, std::string_view b);

// Whether a comma-separated header value ("keep-alive, Upgrade") names
// `token`, case-insensitively; an empty token is never named.
bool list_has_token(std::string_view value, std::string_view token);

struct Request {
  std::string method;      // as sent ("GET", "HEAD", ...)
  std::string target;      // the request target as sent (path and query, still encoded)
  std::string path;        // percent-decoded path, without the query
  std::string query;       // the text after the first "?", still encoded; empty when none
  std::string capture;     // prefix and fallback routes: the decoded rest after the prefix
  std::vector<Header> headers;
  std::string body;
  std::string remote;      // peer address as text
  unsigned version = 11;   // 10 for HTTP/1.0, 11 for HTTP/1.1

  // The first header of that name (case-insensitive), or nothing.
  std::optional<std::string_view> header(std::string_view name) const;
  bool is_head() const { return method == "HEAD"; }
  // A GET asking for a connection upgrade to `protocol` (case-insensitive;
  // empty: any protocol).
  bool wants_upgrade(std::string_view protocol = {}) const;
};

// Content types the helpers use.
inline constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
inline constexpr std::string_view kTextHtml = "text/html; charset=utf-8";
inline constexpr std::string_view kApplicationJson = "application/json; charset=utf-8";
inline constexpr std::string_view kApplicationJavascript = "application/javascript; charset=utf-8";

struct Response {
  unsigned status = 200;
  std::vector<Header> headers;  // written in this order; Content-Length is added by the server
  std::string body;
  // Set (with `body` empty): the body is the `file_size` bytes of this file
  // from `file_offset` on, read and sent in pieces of kFilePiece as the
  // client takes them, so a slow client holds no more than a piece in memory.
  // The compression layer leaves such an answer alone.
  std::string file_path;
  std::uint64_t file_size = 0;
  std::uint64_t file_offset = 0;

  // Replaces the first header of that name (case-insensitive) or appends it.
  Response& set_header(std::string_view name, std::string_view value);
  std::optional<std::string_view> header(std::string_view name) const;

  // Body with one Content-Type header.
  static Response bytes(unsigned status, std::string body, std::string_view content_type);
  static Response text(unsigned status, std::string body) {
    return bytes(status, std::move(body), kTextPlain);
  }
  static Response html(std::string body, unsigned status = 200) {
    return bytes(status, std::move(body), kTextHtml);
  }
  static Response json(std::string body, unsigned status = 200) {
    return bytes(status, std::move(body), kApplicationJson);
  }
  static Response javascript(std::string body, unsigned status = 200) {
    return bytes(status, std::move(body), kApplicationJavascript);
  }
  // The file's bytes with that content type; 404 `not_found` text when it is
  // missing or not a regular file, 500 "Failed to read" when reading fails.
  // A file larger than kInlineFileBytes is streamed (see `file_path`).
  static Response file(const std::string& path, std::string_view content_type,
                       std::string_view not_found = "Not Found");
};

// A file answer (200, from Response::file) for `request`: cut to the one byte
// range a GET's "Range: bytes=..." header asks for (206 with Content-Range),
// or 416 when the range starts past the file's end. Several ranges, a range
// that does not parse, an If-Range (there is no validator to compare it
// with) and any other request get the whole file. Every file answer says
// that it takes ranges, so media can be sought.
Response file_range(const Request& request, Response whole);

// Files up to this size are answered from memory (and may be compressed);
// larger ones are streamed in pieces of kFilePiece.
inline constexpr std::uint64_t kInlineFileBytes = std::uint64_t(1) << 20;
inline constexpr std::size_t kFilePiece = 64 * 1024;

using Handler = std::function<Response(const Request&)>;

class UpgradedConnection;  // see "platform/http_server_asio.hpp"
// Takes over an upgraded connection. Runs on a server thread; it should
// start its own asynchronous work on the socket's executor and return.
using UpgradeHandler = std::function<void(const Request&, std::unique_ptr<UpgradedConnection>)>;

struct RouteOptions {
  bool compress = true;  // responses pass through the compression layer
  // Set: an HTTP/1.1 request of the route (one the Host check passed and no
  // upgrade route takes) is handed over with its connection as soon as its
  // head is read, the body still unread: `buffered` holds the bytes read past
  // the head, and the Request carries no body. The handler answers on the
  // socket itself, without holding a server thread while it waits; the server
  // writes nothing more on that connection. Requests that arrive otherwise
  // (HTTP/2, Router::handle) still go to the route's handler.
  UpgradeHandler takeover;
};

class Router {
 public:
  // Exact path.
  Router& route(std::string path, Methods methods, Handler handler, RouteOptions options = {});
  Router& get(std::string path, Handler handler, RouteOptions options = {}) {
    return route(std::move(path), kGet, std::move(handler), options);
  }
  // Every path that begins with `prefix` (which should end with "/") and has
  // a non-empty rest; `Request::capture` holds the rest.
  Router& prefix(std::string prefix, Methods methods, Handler handler, RouteOptions options = {});
  // Every other path but "/" itself; `Request::capture` is the path without
  // its leading "/".
  Router& fallback(Methods methods, Handler handler, RouteOptions options = {});
  // Upgrade routes: an exact path, or a prefix when `is_prefix` is set.
  Router& upgrade(std::string path, UpgradeHandler handler, bool is_prefix = false);
  // Moves the routes of `other` in; on a clash the route already here stays.
  Router& merge(Router&& other);

  struct Route {
    enum class Kind { Exact, Prefix, Fallback } kind = Kind::Exact;
    std::string path;  // exact path or prefix; empty for the fallback
    Methods methods = 0;
    Handler handler;
    RouteOptions options;
  };
  struct UpgradeRoute {
    std::string path;
    bool is_prefix = false;
    UpgradeHandler handler;
  };

  // The route for a decoded path, ignoring methods; nullptr when none.
  // `capture` receives the rest for prefix and fallback routes.
  const Route* find(std::string_view path, std::string* capture) const;
  const UpgradeRoute* find_upgrade(std::string_view path) const;

  // Answers a parsed request: routing, 404, 405, HEAD, the handler, and the
  // compression layer. No Host check (that is the server's). Used by the
  // server and usable by tests without sockets.
  Response handle(Request& request) const;

 private:
  std::vector<Route> routes_;
  std::vector<UpgradeRoute> upgrades_;
};

// Percent-decodes `text` once ("%2F" becomes "/", "+" stays). Nothing when an
// escape is malformed or a NUL results.
std::optional<std::string> percent_decode(std::string_view text);

// Content codings of the compression layer.
enum class Encoding { Identity, Zstd, Brotli, Gzip, Deflate };
std::string_view encoding_name(Encoding encoding);  // "zstd", "br", "gzip", "deflate", "identity"
// The coding to use for an Accept-Encoding value (nothing or empty: Identity).
Encoding choose_encoding(std::optional<std::string_view> accept_encoding);
// `data` encoded; nothing when the encoder fails.
std::optional<std::string> compress(Encoding encoding, std::string_view data);
// The coding the compression layer gives that response for that request;
// Identity when it leaves the response as it is.
Encoding response_encoding(const Request& request, const Response& response);
// Makes `encoded` (the body in that coding, not Identity) the response's body.
void set_encoded_body(Response& response, Encoding encoding, std::string encoded);
// Applies the compression layer's rules to a response for that request.
void compress_response(const Request& request, Response& response);

// A loaded certificate chain and private key (see "platform/http_tls.hpp").
struct TlsConfig;

// Reads the certificate chain and the private key from PEM files (paths as
// given, relative ones against the working directory) and builds the
// listener's TLS configuration: TLS 1.3 and 1.2, no client certificates,
// ALPN "h2" then "http/1.1". Errors: "HTTPS cert or key file not found: {},
// {}", "Failed to read cert: {}", "Failed to read key: {}", "Failed to parse
// cert: {}", "Failed to parse key: {}", "No private key found in key file"
// (an encrypted key does not count), "Failed to build TLS config: {}" (no
// certificate, an unusable key, a key that does not match).
Result<std::shared_ptr<const TlsConfig>> load_tls_config(const std::filesystem::path& cert,
                                                          const std::filesystem::path& key);

struct ServerOptions {
  std::string host = "127.0.0.1";  // name or address; resolved, each address tried in turn
  std::uint16_t port = 0;          // 0: any free port (see Server::port)
  std::size_t threads = 0;         // 0: the processor count
  bool check_host = true;          // refuse foreign Host headers on a loopback listener
  std::size_t max_body_bytes = 16u << 20;  // larger request bodies answer 413
  std::string log_target = "vornel::http";  // target of the server's WARN lines
  std::shared_ptr<const TlsConfig> tls;      // set: every connection is TLS
  // The time a connection's opening bytes (up to where they show HTTP/1 or
  // the HTTP/2 preface), and each HTTP/1 request's head and body, have to arrive.
  std::chrono::milliseconds request_timeout = std::chrono::seconds(120);
};

struct ServerImpl;

class Server {
 public:
  // Resolves the host and binds the first address that binds. Errors: the
  // system's message of the last attempt, or "could not resolve to any
  // address" when the name resolves to nothing.
  static Result<std::unique_ptr<Server>> bind(ServerOptions options, Router router);
  ~Server();  // stops and joins
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  bool loopback() const;  // bound to a loopback address
  // Starts the serving threads and returns.
  void start();
  // Serves on the calling thread as well and returns once stopped.
  void run();
  // Stops accepting and serving, closes the connections; any thread, idempotent.
  void stop();
  // Blocks until the server was stopped.
  void wait();

 private:
  explicit Server(std::unique_ptr<ServerImpl> impl);
  std::unique_ptr<ServerImpl> impl_;
};

// The page server of the commands that serve on the loopback address only
// (preview, serve, analyze, dashboard, the test report page): binds
// 127.0.0.1:<port> (0: any free port) and serves `router` on the calling
// thread and `threads` others (0: the processor count) until the process
// ends. Returns the bind error unchanged (the system's text, no context).
Status serve_on_loopback(Router router, std::uint16_t port, std::size_t threads = 0);

}  // namespace vornel::http
