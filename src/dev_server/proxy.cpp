// The HTTP and WebSocket proxies of the dev server, with their small
// upstream clients (plain or TLS, always verified). The only dev-server file
// that includes Beast.
#include "dev_server/proxy.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "dev_server/dev_server.hpp"
#include "platform/http_fetch.hpp"
#include "dev_server/hmr.hpp"
#include "platform/http_server_asio.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

namespace vornel::dev_server {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// An awaited operation hands back its error code as the first element of a tuple instead of
// throwing, so the coroutines below unpack it and test it at each step.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Compared with the number of redirects already followed: counts 0 to 9 let one more through, so
// the tenth is followed and the eleventh fails with "too many redirects".
constexpr int kMaxRedirects = 10;

// Transfer-Encoding has to go because the parser has already taken a chunked body apart: what is
// passed on is the plain bytes, and the old header would describe framing that is no longer there.
// Names are compared without regard to case.
bool is_hop_by_hop_response(std::string_view name) {
  for (std::string_view h : {"te", "trailer", "upgrade", "connection", "keep-alive", "transfer-encoding"})
    if (http::iequals(name, h)) return true;
  return false;
}

// Request headers that describe this connection, not the request.
bool is_hop_by_hop_request(std::string_view name, std::string_view connection_tokens) {
  // Host and Content-Length are in the list because they are set anew for the backend: Host from
  // the upstream URL, the length from the body that is really sent. Copying them as well would
  // leave two values for one name.
  for (std::string_view h : {"connection", "keep-alive", "proxy-connection", "proxy-authenticate",
                             "proxy-authorization", "te", "trailer", "transfer-encoding", "upgrade", "host",
                             "content-length"})
    if (http::iequals(name, h)) return true;
  // Names that the Connection header lists are hop-by-hop too.
  return http::list_has_token(connection_tokens, name);
}

// Used to drop answer headers whose values hold control bytes or anything above 0x7e: a byte such
// as 0xE9 fails, a tab passes, and an empty value passes because the loop finds nothing to reject.
bool visible_ascii(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 || c > 0x7e) && c != '\t') return false;
  return true;
}

// Every "/"-separated segment of the decoded rest, so "%2e%2e" and
// "a%2F..%2Fb" count as well.
bool has_dot_segment(std::string_view raw_rest) {
  auto decoded = http::percent_decode(raw_rest);
  // Text that cannot be percent-decoded counts as a dot segment, so the caller refuses it instead
  // of forwarding a path nobody could check.
  if (!decoded) return true;
  std::string_view rest = *decoded;
  std::size_t pos = 0;
  // Walks the segments between slashes, including the last one, which has no slash after it. For
  // "a/../b" the segments are "a" and then "..", where it stops with true. A name such as "..a" is
  // not a dot segment.
  for (;;) {
    auto slash = rest.find('/', pos);
    auto seg = rest.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (seg == "." || seg == "..") return true;
    if (slash == std::string_view::npos) return false;
    pos = slash + 1;
  }
}

std::string trimmed_target(std::string_view target) {
  while (target.ends_with('/')) target.remove_suffix(1);
  return std::string(target);
}

// A parsed absolute URL, built by parse_url and changed by resolve_location for redirects. The
// scheme is one of http, https, ws and wss, the host is not empty and the port is filled in, so
// users need not handle missing parts.
struct Url {
  std::string scheme;  // lower case
  std::string userinfo;
  std::string host;    // without brackets
  bool ipv6 = false;
  std::string port;
  std::string target;  // path and query, "/" at least
  bool secure() const { return scheme == "https" || scheme == "wss"; }
  std::string authority() const {
    std::string h = ipv6 ? "[" + host + "]" : host;
    bool default_port = (secure() && port == "443") || (!secure() && port == "80");
    return default_port ? h : h + ":" + port;
  }
  std::string origin() const { return scheme + "://" + authority(); }
  std::string text() const { return origin() + target; }  // never carries the userinfo
};

// Splits the text from left to right: scheme, authority up to the first "/", "?" or "#", then the
// tail. The authority is split again into userinfo, host and port. Each malformed part gives an
// error text that leaves out the URL itself, so no credentials reach a message.
std::expected<Url, std::string> parse_url(std::string_view text) {
  Url url;
  auto sep = text.find("://");
  if (sep == std::string_view::npos) return std::unexpected("invalid URL: relative URL without a base");
  for (char c : text.substr(0, sep)) url.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (url.scheme != "http" && url.scheme != "https" && url.scheme != "ws" && url.scheme != "wss")
    return std::unexpected("unsupported URL scheme: " + url.scheme);
  std::string_view rest = text.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  // The last "@" ends the userinfo, so a password that itself contains "@" stays in one piece and
  // the host starts after it.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view port;
  if (authority.starts_with('[')) {
    // The closing bracket is looked for before any colon, because an IPv6 address contains colons
    // of its own. After the bracket there may be nothing or ":port"; anything else is an error.
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("invalid URL: invalid IPv6 address");
    url.host = std::string(authority.substr(1, close - 1));
    url.ipv6 = true;
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected("invalid URL: invalid port number");
      port = after.substr(1);
    }
  } else {
    // Without a colon, rfind gives npos and substr(0, npos) takes the whole authority as the host,
    // with the port left empty.
    auto colon = authority.rfind(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (url.host.empty()) return std::unexpected("invalid URL: empty host");
  for (char c : port)
    if (c < '0' || c > '9') return std::unexpected("invalid URL: invalid port number");
  // The length test comes first, so std::stoul sees at most five digits and cannot throw for a
  // number out of range: "65535" passes, "65536" and "100000" fail.
  if (port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535))
    return std::unexpected("invalid URL: invalid port number");
  url.port = port.empty() ? (url.secure() ? "443" : "80") : std::string(port);
  if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
  // A request target has to start with "/". An empty tail gives "/", "?a=1" gives "/?a=1", and a
  // tail that begins with a path is kept. The fragment was cut off just above since it is not sent
  // to a server.
  url.target = tail.empty() || tail.front() == '?' ? "/" + std::string(tail) : std::string(tail);
  return url;
}

// A Location value against the URL it came from.
std::expected<Url, std::string> resolve_location(const Url& base, std::string_view location) {
  // Three forms come before the relative one: a whole URL is parsed on its own, "//host/path"
  // borrows the base's scheme, and "/path" replaces the target. The order matters, as "//host"
  // also starts with "/".
  if (location.find("://") != std::string_view::npos) return parse_url(location);
  if (location.starts_with("//")) return parse_url(base.scheme + ":" + std::string(location));
  Url next = base;
  if (location.starts_with('/')) {
    next.target = std::string(location);
  } else {
    // A relative path replaces what follows the last "/" of the base path, with the query cut off
    // first so that a slash inside it does not count. Base "/a/b?x=/1" and location "c" give
    // "/a/c".
    std::string_view path = base.target.substr(0, base.target.find('?'));
    next.target = std::string(path.substr(0, path.rfind('/') + 1)) + std::string(location);
  }
  return next;
}

std::string system_error_text(const boost::system::error_code& ec) { return ec.message(); }

// Errors of the TLS library get a prefix that names the handshake; others, such as a connection
// reset during it, keep the plain system text.
std::string tls_error_text(const boost::system::error_code& ec) {
  if (ec.category() == asio::error::get_ssl_category()) {
    std::string reason = ec.message();
    return "TLS handshake failed: " + reason;
  }
  return system_error_text(ec);
}

// A client TLS context: the system's trusted certificates, peer checked.
ssl::context make_client_context() {
  // Streams made from this context use it for as long as they live, so whoever calls this must
  // keep the context at least as long as the stream.
  ssl::context ctx(ssl::context::tls_client);
  ctx.set_default_verify_paths();
  ctx.set_verify_mode(ssl::verify_peer);
  return ctx;
}

// Host name (or address) check and SNI for a TLS stream to `url`.
template <class SslStream>
bool prepare_tls(SslStream& stream, const Url& url, std::string& error) {
  boost::system::error_code ec;
  // make_address serves as a test here: it succeeds only for a literal IP address. The server name
  // extension carries DNS names, so it is left out for an address, while the certificate check
  // below covers both.
  asio::ip::make_address(url.host, ec);
  bool is_address = !ec;
  if (!is_address && !SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str())) {
    error = "TLS: cannot set the server name";
    return false;
  }
  // Must be set before the handshake, since the callback runs during it. Verifying the peer alone
  // accepts any certificate with a trusted chain; this ties it to the host that was asked for.
  stream.set_verify_callback(ssl::host_name_verification(url.host));
  return true;
}

// The backend's answer held whole in memory, with headers in the order received and repeated names
// as separate entries. It carries no body when the body could not be read to its end.
struct Answer {
  unsigned status = 0;
  std::vector<http::Header> headers;
  std::string body;
};

// Whether a status is an interim answer that comes before the answer (100 Continue, 103 Early Hints).
bool interim_status(unsigned status) { return status >= 100 && status < 200 && status != 101; }

using AnswerParser = bhttp::response_parser<bhttp::string_body>;

// A parser for the backend's next answer: a body of any size, none after HEAD.
void new_answer_parser(std::optional<AnswerParser>& parser, bhttp::verb method) {
  // A Beast parser serves one message, so each interim answer and the final one need a fresh
  // parser; emplace destroys the used one.
  parser.emplace();
  parser->header_limit(64 * 1024);
  // Beast parsers have a default body limit; without this line a large download from the backend
  // would end in an error and its body would be left out.
  parser->body_limit(boost::none);
  // An answer to HEAD may carry a Content-Length with no bytes after it. Without skip the parser
  // would wait for a body that does not come.
  if (method == bhttp::verb::head) parser->skip(true);
}

// Copies status and headers out of the parser, which is still needed to read the body. Call it
// once the header is read; the body is added later by take_answer_body.
Answer answer_head(const AnswerParser& parser) {
  Answer answer;
  answer.status = parser.get().result_int();
  for (const auto& f : parser.get()) answer.headers.push_back({std::string(f.name_string()), std::string(f.value())});
  return answer;
}

// A body that cannot be read whole is left out; status and headers stay.
void take_answer_body(Answer& answer, AnswerParser& parser, const boost::system::error_code& ec) {
  // end_of_stream is accepted as a proper end. With any other error the part read so far is
  // dropped, so the browser does not get a truncated body that looks whole.
  if (!ec || ec == bhttp::error::end_of_stream) answer.body = std::move(parser.get().body());
}

// The blocking exchange behind fetch_once; exchange_on is its asynchronous counterpart. It works
// on a plain socket or a TLS stream alike and expects the connection, and the handshake if there
// is one, to be complete.
template <class Stream>
std::expected<Answer, std::string> round_trip(Stream& stream, const bhttp::request<bhttp::string_body>& req) {
  boost::system::error_code ec;
  bhttp::write(stream, req, ec);
  if (ec) return std::unexpected("error sending request: " + ec.message());
  beast::flat_buffer buffer;
  std::optional<bhttp::response_parser<bhttp::string_body>> parser;
  // Interim answers have a header and no body, so the loop just reads the next header. The buffer
  // is kept between rounds because it may already hold the start of the next answer. Status 101
  // ends the loop like a final one.
  do {
    new_answer_parser(parser, req.method());
    bhttp::read_header(stream, buffer, *parser, ec);
    if (ec) return std::unexpected("error reading response: " + ec.message());
  } while (interim_status(parser->get().result_int()));
  Answer answer = answer_head(*parser);
  bhttp::read(stream, buffer, *parser, ec);
  take_answer_body(answer, *parser, ec);
  return answer;
}

// One request to one URL over a new connection (no reuse).
std::expected<Answer, std::string> fetch_once(const Url& url, bhttp::request<bhttp::string_body>& req) {
  asio::io_context ioc;
  tcp::resolver resolver(ioc);
  boost::system::error_code ec;
  auto endpoints = resolver.resolve(url.host, url.port, ec);
  if (ec) return std::unexpected("error resolving " + url.host + ": " + ec.message());
  req.set(bhttp::field::host, url.authority());
  req.target(url.target);
  // Sets the length from the body as it is now. This is done again for each hop, because a
  // redirect may have turned the request into a GET with an empty body.
  req.prepare_payload();
  if (!url.secure()) {
    tcp::socket socket(ioc);
    asio::connect(socket, endpoints, ec);
    if (ec) return std::unexpected("error trying to connect: " + ec.message());
    return round_trip(socket, req);
  }
  auto ctx = make_client_context();
  beast::ssl_stream<tcp::socket> stream(ioc, ctx);
  std::string error;
  if (!prepare_tls(stream, url, error)) return std::unexpected(error);
  asio::connect(stream.next_layer(), endpoints, ec);
  if (ec) return std::unexpected("error trying to connect: " + ec.message());
  stream.handshake(ssl::stream_base::client, ec);
  if (ec) return std::unexpected("error trying to connect: " + tls_error_text(ec));
  auto answer = round_trip(stream, req);
  // The answer is already complete, so an error from the TLS shutdown is ignored; many servers
  // close the connection without it.
  stream.shutdown(ec);
  return answer;
}

// The answer to the browser from the backend's: its status, its headers but those of the hop and
// those that are not visible ASCII, its body.
http::Response browser_response(Answer&& answer, bool head) {
  // Shared by the blocking and the asynchronous path. For example, a chunked backend answer loses
  // Transfer-Encoding here, and its length is then worked out again from the collected body.
  http::Response res;
  res.status = answer.status;
  for (auto& h : answer.headers) {
    if (is_hop_by_hop_response(h.name) || !visible_ascii(h.value)) continue;
    // The length is that of the bytes passed on; a HEAD answer keeps the
    // backend's, since it has no body to count.
    if (http::iequals(h.name, "Content-Length") && !head) continue;
    res.headers.push_back(std::move(h));  // repeated names (Set-Cookie) all kept
  }
  res.body = std::move(answer.body);
  return res;
}

// Where a redirect answer leads, or nothing when it is the answer itself. `req` is changed for the
// next request (method, body fields, credentials for another origin).
template <class Body>
std::optional<std::expected<Url, std::string>> follow_redirect(const Url& url, const Answer& answer,
                                                               bhttp::request<Body>& req, const std::string& origin,
                                                               int redirects) {
  // Other 3xx statuses, such as 304, are answers in themselves and go to the browser. So does a
  // redirect status without a Location header.
  unsigned s = answer.status;
  if (s != 301 && s != 302 && s != 303 && s != 307 && s != 308) return std::nullopt;
  const http::Header* location = nullptr;
  for (const auto& h : answer.headers)
    if (http::iequals(h.name, "Location")) location = &h;
  if (!location) return std::nullopt;
  // Tested after the Location lookup, so the limit affects answers that would really lead to
  // another request.
  if (redirects == kMaxRedirects) return std::unexpected("too many redirects");
  auto next = resolve_location(url, location->value);
  if (!next) return std::unexpected("redirect to an invalid URL: " + next.error());
  if (next->scheme != "http" && next->scheme != "https")
    return std::unexpected("redirect to an unsupported scheme: " + next->scheme);
  // The method becomes GET for 303 (except after HEAD) and for a POST answered with 301 or 302.
  // For 307 and 308 it stays. Both callers compare the method before and after this call to decide
  // what happens to the body.
  if ((s == 303 && req.method() != bhttp::verb::head) || ((s == 301 || s == 302) && req.method() == bhttp::verb::post)) {
    req.method(bhttp::verb::get);
    req.erase(bhttp::field::content_type);
    req.erase(bhttp::field::content_length);
    req.erase(bhttp::field::transfer_encoding);
  }
  // The comparison is with the origin of the first URL, not of the previous hop. Once erased, the
  // credentials are not put back: after a detour through another origin, a return to the first one
  // goes without them.
  if (next->origin() != origin) {
    req.erase(bhttp::field::authorization);
    req.erase(bhttp::field::cookie);
  }
  return next;
}

// What the proxy sets on each request to a backend: the URL's user and password as Basic
// credentials when the request carries none of its own, and one request per connection.
template <class Body>
void set_backend_headers(bhttp::request<Body>& req, const Url& url, bool has_authorization) {
  // An Authorization header from the request or from the route's settings wins over the URL's
  // userinfo. The userinfo is percent-decoded first, so "a%40b:c" is encoded as "a@b:c"; if
  // decoding fails, it is used as written.
  if (!url.userinfo.empty() && !has_authorization) {
    std::string creds = http::percent_decode(url.userinfo).value_or(url.userinfo);
    req.set(bhttp::field::authorization, "Basic " + text::base64_encode(creds));
  }
  req.set(bhttp::field::connection, "close");
}

// The request with redirects followed (at most ten). Credentials are not
// carried to another origin.
std::expected<Answer, std::string> fetch(std::string_view method, const std::string& url_text,
                                         const std::vector<http::Header>& headers, std::string body) {
  // The blocking path: it holds its thread until the last hop has answered. Backend headers are
  // set once, before the loop, so userinfo in a redirect's URL does not become credentials.
  auto url = parse_url(url_text);
  if (!url) return std::unexpected(url.error());
  bhttp::request<bhttp::string_body> req;
  req.method_string(method);
  req.version(11);
  bool has_authorization = false;
  for (const auto& h : headers) {
    // insert keeps repeated names as separate fields, where set would leave just the last one.
    req.insert(h.name, h.value);
    if (http::iequals(h.name, "Authorization")) has_authorization = true;
  }
  set_backend_headers(req, *url, has_authorization);
  req.body() = std::move(body);
  std::string origin = url->origin();
  for (int redirects = 0;; ++redirects) {
    auto answer = fetch_once(*url, req);
    if (!answer) return answer;
    const bhttp::verb method = req.method();
    auto next = follow_redirect(*url, *answer, req, origin, redirects);
    if (!next) return answer;
    if (!*next) return std::unexpected(next->error());
    // A changed method means the request became a GET, which goes without the old body. With 307
    // or 308 the method is the same and the stored body is sent again, which works here because it
    // is held in memory.
    if (req.method() != method) req.body().clear();
    *url = std::move(**next);
  }
}

// The settings of one proxy entry, filled in by add_proxy_routes and then shared as read-only data
// by all requests and sockets of that route. For an entry "api" the path is "/api" and the prefix
// "/api/".
struct ProxyRoute {
  std::string path;    // normalised
  std::string prefix;  // route text
  std::string target;
  bool rewrite = false;
  bool ws = false;
  // The entry's `headers`, set on every request forwarded to the target.
  std::vector<http::Header> headers;
  std::string bind_host;  // the dev server's host setting
};

http::Response bad_request() { return http::Response::text(400, "Bad Request"); }

// Answers a proxied request whose body is already in memory, on the calling thread. proxy_exchange
// does the same work asynchronously; URL building, header filtering and redirect rules have to
// stay alike in both.
http::Response handle_proxy(const ProxyRoute& route, const http::Request& request) {
  std::string raw_rest = raw_rest_after(request.target, route.prefix);
  ProxyConfig entry{route.path, route.target, route.rewrite, {}, route.ws};
  auto url = proxy_upstream_url(entry, raw_rest, request.query);
  if (!url) return bad_request();
  log::info(kLogTarget, "Proxy: {} {}{}/{} → {}", request.method, route.path, request.capture,
            route.rewrite ? " (rewrite)" : "", redact_url(*url));

  std::string_view connection = request.header("Connection").value_or("");
  std::vector<http::Header> headers;
  for (const auto& h : request.headers)
    if (!is_hop_by_hop_request(h.name, connection)) headers.push_back(h);
  // A configured header replaces every header of that name from the browser instead of joining it,
  // so the backend does not see two values.
  for (const auto& set : route.headers) {
    std::erase_if(headers, [&](const http::Header& h) { return http::iequals(h.name, set.name); });
    headers.push_back(set);
  }
  auto answer = fetch(request.method, *url, headers, request.body);
  if (!answer) {
    // Error texts are built from the URL without its credentials.
    log::warn(kLogTarget, "Proxy error: {}", answer.error());
    return http::Response::text(502, "Proxy error: " + answer.error());
  }
  return browser_response(std::move(*answer), request.is_head());
}

// ---- Proxied HTTP/1.1 requests, answered on their connection ----
//
// The server hands the connection over once the request's head is read. The exchange runs as
// asynchronous work on the connection's strand, so a backend that never answers holds no server
// thread: the body is passed on in pieces as the browser sends it, the answer's head must come
// within the time limit (else 504), and the request to the backend is dropped when the browser goes.

constexpr std::size_t kBodyPiece = 64 * 1024;

struct Exchange;
asio::awaitable<void> watch_browser(std::shared_ptr<Exchange> x);

// The state of one proxied request, shared through shared_ptr by proxy_exchange, the browser watch
// and the deadline timer. The flags are plain bools: all three run on the client socket's
// executor, which must not run them at the same time.
struct Exchange : std::enable_shared_from_this<Exchange> {
  tcp::socket client;
  std::string buffered;
  http::Request head;
  std::shared_ptr<const ProxyRoute> route;
  asio::steady_timer deadline;
  // Points into the frame of exchange_once and is empty outside it. It is replaced at each stage,
  // so a timeout or a vanished browser can stop the name lookup, the connect or the transfer,
  // whichever is under way.
  std::function<void()> close_upstream;  // closes the backend connection in use
  bool timed_out = false;
  bool client_gone = false;
  bool answered = false;  // the backend's answer is in: the browser's going no longer matters
  bool watching = false;
  Exchange(tcp::socket c, std::string b, http::Request h, std::shared_ptr<const ProxyRoute> r)
      : client(std::move(c)), buffered(std::move(b)), head(std::move(h)), route(std::move(r)),
        deadline(client.get_executor()) {}
  void drop_upstream() {
    if (close_upstream) close_upstream();
  }
  // The request is sent whole: from here on the browser's end shows only when it goes.
  void watch() {
    // A followed redirect sends a second request and calls this again. The flag keeps it to one
    // watcher per exchange, as two would wait on the same socket.
    if (watching || client_gone) return;
    watching = true;
    asio::co_spawn(client.get_executor(), watch_browser(shared_from_this()), asio::detached);
  }
};

// The browser's request body, read as the browser sends it.
struct BodySource {
  beast::flat_buffer& buffer;
  bhttp::request_parser<bhttp::buffer_body>& parser;
  bool send_continue = false;  // the browser waits for 100 Continue before it sends the body
};

// Sends the request (its body from `body`, or none) and reads the answer over `up`.
template <class Stream>
asio::awaitable<std::expected<Answer, std::string>> exchange_on(Exchange& x, Stream& up,
                                                                bhttp::request<bhttp::buffer_body>& req,
                                                                BodySource* body) {
  bhttp::request_serializer<bhttp::buffer_body> sr{req};
  req.body().data = nullptr;
  req.body().size = 0;
  // With more set and no data, the serializer knows that a body follows and asks for it later;
  // with more false the message has no body. The header goes out by itself, before the first piece
  // is read from the browser.
  req.body().more = body && !body->parser.is_done();
  auto [hec, hn] = co_await bhttp::async_write_header(up, sr, use_tuple);
  if (hec) co_return std::unexpected("error sending request: " + hec.message());
  if (body && body->send_continue) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    // Sent after the backend has accepted the header bytes, so a browser that waits for this line
    // does not start its upload to a backend that cannot be written to.
    auto [cec, cn] = co_await asio::async_write(x.client, asio::buffer(kContinue), use_tuple);
    if (cec) {
      x.client_gone = true;
      co_return std::unexpected("the browser went away");
    }
  }
  std::vector<char> piece(body ? kBodyPiece : 0);
  // Each round moves at most one piece: fill it from the browser, then write it to the backend.
  // The next read waits for that write, so a slow backend slows the browser down and memory use
  // stays at about one piece.
  while (!sr.is_done()) {
    if (body && !body->parser.is_done()) {
      auto& in = body->parser.get().body();
      // The parser moves data and size forward as it fills the piece, so both are set back to the
      // full piece on each round.
      in.data = piece.data();
      in.size = piece.size();
      auto [rec, rn] = co_await bhttp::async_read(x.client, body->buffer, body->parser, use_tuple);
      // need_buffer means the piece is full while the body goes on, which is the normal case for a
      // large body. Any other error means that the rest will not come.
      if (rec && rec != bhttp::error::need_buffer) {
        x.client_gone = true;
        co_return std::unexpected("the browser went away");
      }
      req.body().data = piece.data();
      // The parser leaves the unused room in size, so the difference is what was read: with 65536
      // bytes of room and 65000 left over, 536 bytes go to the backend.
      req.body().size = piece.size() - in.size;
      req.body().more = !body->parser.is_done();
    } else {
      req.body().data = nullptr;
      req.body().size = 0;
      req.body().more = false;
    }
    auto [wec, wn] = co_await bhttp::async_write(up, sr, use_tuple);
    // Here need_buffer says that the serializer has sent this piece and wants the next one; the
    // loop condition then decides whether there is more to do.
    if (wec && wec != bhttp::error::need_buffer) co_return std::unexpected("error sending request: " + wec.message());
  }
  // Starts after the body, not before: while the body is being read, the reads themselves report a
  // browser that goes, and a watcher would wake for ordinary body bytes.
  x.watch();
  beast::flat_buffer buffer;
  std::optional<bhttp::response_parser<bhttp::string_body>> parser;
  do {
    new_answer_parser(parser, req.method());
    auto [rec, rn] = co_await bhttp::async_read_header(up, buffer, *parser, use_tuple);
    if (rec) co_return std::unexpected("error reading response: " + rec.message());
  } while (interim_status(parser->get().result_int()));
  Answer answer = answer_head(*parser);
  auto [bec, bn] = co_await bhttp::async_read(up, buffer, *parser, use_tuple);
  take_answer_body(answer, *parser, bec);
  co_return answer;
}

// One request to one URL over a new connection.
asio::awaitable<std::expected<Answer, std::string>> exchange_once(Exchange& x, const Url& url,
                                                                  bhttp::request<bhttp::buffer_body>& req,
                                                                  BodySource* body) {
  auto ex = x.client.get_executor();
  // The close functions below capture locals by reference. Clearing the hook on every way out,
  // early returns included, keeps the timer and the watcher from calling into a frame that has
  // ended.
  struct Forget {
    Exchange& x;
    ~Forget() { x.close_upstream = nullptr; }  // what it closed is gone with this frame
  } forget{x};
  req.set(bhttp::field::host, url.authority());
  req.target(url.target);
  tcp::resolver resolver(ex);
  x.close_upstream = [&resolver] { resolver.cancel(); };
  auto [rec, endpoints] = co_await resolver.async_resolve(url.host, url.port, use_tuple);
  if (rec) co_return std::unexpected("error resolving " + url.host + ": " + rec.message());
  tcp::socket socket(ex);
  // The hook has to follow the stage: once the lookup is done, cancelling the resolver stops
  // nothing, while closing the socket makes the pending connect, read or write finish with an
  // error.
  x.close_upstream = [&socket] {
    boost::system::error_code ignored;
    socket.close(ignored);
  };
  auto [cec, ep] = co_await asio::async_connect(socket, endpoints, use_tuple);
  if (cec) co_return std::unexpected("error trying to connect: " + cec.message());
  if (!url.secure()) co_return co_await exchange_on(x, socket, req, body);
  auto ctx = make_client_context();
  // The socket moves into the TLS stream, so the hook set above now refers to an empty socket. It
  // is replaced before the next await, the first point at which another handler could call it.
  beast::ssl_stream<tcp::socket> stream(std::move(socket), ctx);
  x.close_upstream = [&stream] {
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream).close(ignored);
  };
  std::string error;
  if (!prepare_tls(stream, url, error)) co_return std::unexpected(error);
  auto [tec] = co_await stream.async_handshake(ssl::stream_base::client, use_tuple);
  if (tec) co_return std::unexpected("error trying to connect: " + tls_error_text(tec));
  co_return co_await exchange_on(x, stream, req, body);
}

// Ends the backend's request when the browser goes before the answer (it closes, or its
// connection fails). Bytes it sends meanwhile (a pipelined request) end the watch.
asio::awaitable<void> watch_browser(std::shared_ptr<Exchange> x) {
  for (;;) {
    // Waits for readability without reading, so any bytes of a further request stay in the socket.
    // The check of answered comes first, because a wake-up after the answer must not mark the
    // browser as gone.
    auto [ec] = co_await x->client.async_wait(tcp::socket::wait_read, use_tuple);
    if (x->answered || ec == asio::error::operation_aborted) co_return;
    if (!ec) {
      boost::system::error_code aec;
      if (x->client.available(aec) > 0 && !aec) co_return;
      if (!aec) {
        // Readable with nothing to read is the browser's end, or a wake-up
        // left from bytes the body's reads already took: a peek tells.
        char byte;
        // MSG_PEEK leaves the byte in place and MSG_DONTWAIT keeps the call from blocking. A
        // result of 0 is the browser's orderly end, a positive one means data, and "would block"
        // means a false wake-up, after which the wait starts again.
        const ssize_t n = ::recv(x->client.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n > 0) co_return;
      }
    }
    // The flag is set before the backend connection is closed, so that when the aborted exchange
    // resumes, proxy_exchange finds the reason and does not report a backend error.
    x->client_gone = true;
    x->drop_upstream();
    co_return;
  }
}

// Writes one answer and closes the connection, whatever the write's result. Every answer of
// proxy_exchange goes through here, including its errors, so no further request is served on this
// socket.
asio::awaitable<void> write_browser_answer(Exchange& x, unsigned version, http::Response res) {
  bhttp::response<bhttp::string_body> out;
  out.version(version == 10 ? 10 : 11);
  out.result(static_cast<bhttp::status>(res.status));
  bool has_length = false;
  for (auto& h : res.headers) {
    // browser_response keeps a Content-Length for HEAD alone, so there the backend's number is
    // used, although the body is empty. In other cases the length is counted from the body.
    if (http::iequals(h.name, "Content-Length")) has_length = true;
    out.insert(h.name, h.value);
  }
  out.body() = std::move(res.body);
  if (!has_length) out.content_length(out.body().size());
  out.keep_alive(false);
  co_await bhttp::async_write(x.client, out, use_tuple);
  boost::system::error_code ignored;
  x.client.shutdown(tcp::socket::shutdown_both, ignored);
  x.client.close(ignored);
}

// Runs one proxied request from start to end: build the URL, parse the head again, send it with
// the body, follow redirects and write the answer. The shared pointer parameter keeps the exchange
// alive, so references into it hold across awaits.
asio::awaitable<void> proxy_exchange(std::shared_ptr<Exchange> x, std::chrono::milliseconds time_limit) {
  const ProxyRoute& route = *x->route;
  const http::Request& request = x->head;
  std::string raw_rest = raw_rest_after(request.target, route.prefix);
  ProxyConfig entry{route.path, route.target, route.rewrite, {}, route.ws};
  auto url_text = proxy_upstream_url(entry, raw_rest, request.query);
  if (!url_text) co_return co_await write_browser_answer(*x, request.version, bad_request());
  log::info(kLogTarget, "Proxy: {} {}{}/{} → {}", request.method, route.path, request.capture,
            route.rewrite ? " (rewrite)" : "", redact_url(*url_text));
  auto proxy_error = [&](std::string text) {
    // Error texts are built from the URL without its credentials.
    log::warn(kLogTarget, "Proxy error: {}", text);
    return http::Response::text(502, "Proxy error: " + text);
  };
  auto url = parse_url(*url_text);
  if (!url) co_return co_await write_browser_answer(*x, request.version, proxy_error(url.error()));

  // The request as the browser sent it, read again from its head so that its body comes in pieces.
  std::string text = request.method + " " + request.target + (request.version == 10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
  for (const auto& h : request.headers) text += h.name + ": " + h.value + "\r\n";
  text += "\r\n";
  // Bytes the server had read beyond the head are the start of the body. They must follow the
  // rebuilt head directly, or the body parser would miss them and wait for more.
  text += x->buffered;
  x->buffered.clear();
  beast::flat_buffer buffer;
  buffer.commit(asio::buffer_copy(buffer.prepare(text.size()), asio::buffer(text)));
  bhttp::request_parser<bhttp::buffer_body> parser;
  parser.header_limit(64 * 1024);
  parser.body_limit(boost::none);
  // The head is complete in the buffer, so this normally finishes without touching the socket. It
  // is there to put the parser into the state where body reads can follow.
  auto [pec, pn] = co_await bhttp::async_read_header(x->client, buffer, parser, use_tuple);
  if (pec) co_return co_await write_browser_answer(*x, request.version, bad_request());

  bhttp::request<bhttp::buffer_body> req;
  req.method_string(request.method);
  req.version(11);
  std::string_view connection = request.header("Connection").value_or("");
  bool has_authorization = false;
  for (const auto& h : request.headers) {
    // The browser's wait for 100 Continue is answered here: the backend gets the body at once.
    if (is_hop_by_hop_request(h.name, connection) || http::iequals(h.name, "Expect")) continue;
    // The browser's header is skipped if the route sets one of the same name; the route's own
    // headers are added after the loop.
    if (std::ranges::any_of(route.headers, [&](const http::Header& set) { return http::iequals(set.name, h.name); }))
      continue;
    req.insert(h.name, h.value);
    if (http::iequals(h.name, "Authorization")) has_authorization = true;
  }
  for (const auto& set : route.headers) {
    req.insert(set.name, set.value);
    if (http::iequals(set.name, "Authorization")) has_authorization = true;
  }
  set_backend_headers(req, *url, has_authorization);
  const bool has_body = !parser.is_done();
  // The body keeps the browser's framing: chunked stays chunked, and a known length is announced
  // as the same number. The original framing headers were filtered out above, so they are set here
  // exactly once.
  if (parser.get().chunked()) req.chunked(true);
  else if (auto length = parser.content_length()) req.content_length(*length);
  BodySource body{buffer, parser};
  auto expect = request.header("Expect");
  body.send_continue = has_body && expect && http::iequals(*expect, "100-continue");

  // The timer is started once for the whole exchange. Sending the body, every redirect and reading
  // the answer's body share the one limit; a redirect does not start it again.
  x->deadline.expires_after(time_limit);
  x->deadline.async_wait([x](const boost::system::error_code& ec) {
    // A cancelled timer arrives with an error. The answered check covers a timer that had already
    // expired, with its handler queued, when cancel was called.
    if (ec || x->answered) return;
    x->timed_out = true;
    x->drop_upstream();
  });
  std::string origin = url->origin();
  std::expected<Answer, std::string> answer;
  for (int redirects = 0;; ++redirects) {
    // The body reader is passed for the first request only, since its bytes can be taken from the
    // browser just once.
    answer = co_await exchange_once(*x, *url, req, redirects == 0 && has_body ? &body : nullptr);
    // Checked before any redirect is followed: a closed backend connection can still leave an
    // answer with status and headers, and without this test a redirect in it would start another
    // request.
    if (!answer || x->client_gone || x->timed_out) break;
    const bhttp::verb method = req.method();
    auto next = follow_redirect(*url, *answer, req, origin, redirects);
    if (!next) break;
    if (!*next) {
      answer = std::unexpected(next->error());
      break;
    }
    // A body already passed on cannot be sent again: such a redirect goes to the browser.
    if (has_body && req.method() == method) break;
    // Requests after the first go without a body, so the framing of the first must not stay on
    // them: the backend would wait for bytes that do not come.
    req.chunked(false);
    req.erase(bhttp::field::content_length);
    *url = std::move(**next);
  }
  // Set before the cancel calls, so a timer or watcher that still wakes up sees it and leaves the
  // flags and the backend alone.
  x->answered = true;
  x->deadline.cancel();
  boost::system::error_code ignored;
  // Ends the watcher's pending wait, which would otherwise keep the exchange alive and stay active
  // while the answer is written.
  if (x->watching) x->client.cancel(ignored);
  // The flags are looked at before the answer, as both leave an error or a partial answer behind.
  // A browser that has gone comes first, because there is nobody left to send a 504 to.
  if (x->client_gone) {
    log::info(kLogTarget, "Proxy: the browser went away; the request to {} was dropped", redact_url(*url_text));
    x->client.close(ignored);
    co_return;
  }
  if (x->timed_out) {
    // The cast cuts off fractions of a second: a limit of 1500 ms is reported as 1s.
    std::string what = fmt::format("timed out after {}s waiting for the backend",
                                   std::chrono::duration_cast<std::chrono::seconds>(time_limit).count());
    log::warn(kLogTarget, "Proxy error: {}", what);
    co_return co_await write_browser_answer(*x, request.version, http::Response::text(504, "Proxy error: " + what));
  }
  if (!answer) co_return co_await write_browser_answer(*x, request.version, proxy_error(answer.error()));
  co_await write_browser_answer(*x, request.version, browser_response(std::move(*answer), request.is_head()));
}

void take_over_proxy(std::shared_ptr<const ProxyRoute> route, std::chrono::milliseconds time_limit,
                     const http::Request& request, std::unique_ptr<http::UpgradedConnection> conn) {
  // The executor is taken before the socket is moved out. The request is copied into the exchange,
  // since the coroutine goes on after this function has returned and the caller's reference may
  // have ended.
  auto ex = conn->socket.get_executor();
  auto x = std::make_shared<Exchange>(std::move(conn->socket), std::move(conn->buffered), request, std::move(route));
  asio::co_spawn(ex, proxy_exchange(std::move(x), time_limit), asio::detached);
}

// ---- WebSocket relay ----

bool sendable_close_code(std::uint16_t code) {
  // 1004, 1005, 1006 and 1015 never appear on the wire.
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

using BrowserSocket = websocket::stream<tcp::socket>;

// Both ends of one WebSocket connection. Members are destroyed in reverse order, so keep has to
// stay first: the TLS stream still needs its context while it is torn down.
template <class Upstream>
struct Relay {
  std::shared_ptr<void> keep;  // what the upstream stream needs (its TLS context); released last
  BrowserSocket browser;
  Upstream upstream;
  Relay(std::shared_ptr<void> k, BrowserSocket b, Upstream u)
      : keep(std::move(k)), browser(std::move(b)), upstream(std::move(u)) {}
  ~Relay() { log::info(kLogTarget, "WS Proxy: connection closed"); }

  // Closes both TCP sockets without a close frame. The pending read of the other forwarder then
  // fails, so it ends too and releases its share of the relay.
  void drop() {
    boost::system::error_code ignored;
    beast::get_lowest_layer(browser).close(ignored);
    beast::get_lowest_layer(upstream).close(ignored);
  }
};

// Pings and pongs seen on `from` go to `to` as well (one in flight at a time).
template <class From, class To>
void relay_control_frames(From& from, To& to) {
  // Shared by the callback and the completion handler. Beast allows one ping or pong operation at
  // a time on a stream, so a frame that arrives while one is being sent is dropped, not queued.
  auto busy = std::make_shared<bool>(false);
  from.control_callback([&to, busy](websocket::frame_type kind, beast::string_view payload) {
    // Close frames are left to forward, which sees them as the end of its read and can pass on the
    // reason.
    if (kind == websocket::frame_type::close || *busy || !to.is_open()) return;
    *busy = true;
    // The payload view is valid only during the callback, so it is copied. The handler holds the
    // copy until the send is done.
    auto data = std::make_shared<websocket::ping_data>(payload.substr(0, websocket::ping_data::static_capacity));
    auto done = [busy, data](const boost::system::error_code&) { *busy = false; };
    if (kind == websocket::frame_type::ping) to.async_ping(*data, done);
    else to.async_pong(*data, done);
  });
}

// Relays one direction, a whole message at a time, until a read or write fails. Two of these run
// for each relay, and the shared pointer keeps both streams alive while either still uses them.
template <class From, class To, class Self>
asio::awaitable<void> forward(From& from, To& to, std::shared_ptr<Self> self) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await from.async_read(buffer, use_tuple);
    if (ec) {
      if (ec == websocket::error::closed) {
        // The peer closed: close the other side with its code and reason
        // when they may be sent again, else without a code.
        websocket::close_reason reason;
        auto got = from.reason();
        if (got.code != websocket::close_code::none && sendable_close_code(got.code)) reason = got;
        if (to.is_open()) co_await to.async_close(reason, use_tuple);
      } else {
        // A failed read without a close frame, such as a lost connection: the other side is still
        // closed properly, without a code, before both sockets are dropped.
        if (to.is_open()) co_await to.async_close(websocket::close_reason{}, use_tuple);
        self->drop();
      }
      co_return;
    }
    // Text or binary is a property of each message, so it is copied from the reading side before
    // each write; otherwise a binary message could go out marked as text.
    to.text(from.got_text());
    auto [wec, wn] = co_await to.async_write(buffer.data(), use_tuple);
    // Empties the buffer for the next message. Without it the next read would append, and the old
    // message would be sent again in front of the new one.
    buffer.consume(buffer.size());
    if (wec) {
      self->drop();
      co_return;
    }
  }
}

// Both forwarders share the relay; it (and both sockets) goes when the
// second one ends. The control callbacks live inside the streams.
template <class Upstream>
void start_relay(BrowserSocket browser, Upstream upstream, std::shared_ptr<void> keep = nullptr) {
  auto relay = std::make_shared<Relay<Upstream>>(std::move(keep), std::move(browser), std::move(upstream));
  auto ex = relay->browser.get_executor();
  // The callbacks run inside the streams' reads, so they are set before the forwarders start. They
  // hold references into the relay, which is why the streams must already be in their final place.
  relay_control_frames(relay->browser, relay->upstream);
  relay_control_frames(relay->upstream, relay->browser);
  asio::co_spawn(ex, forward(relay->browser, relay->upstream, relay), asio::detached);
  asio::co_spawn(ex, forward(relay->upstream, relay->browser, relay), asio::detached);
}

websocket::stream_base::timeout relay_timeouts() {
  websocket::stream_base::timeout t{};
  t.handshake_timeout = std::chrono::seconds(30);
  // With no idle limit, a socket on which nothing happens for a long time stays open. Keep-alive
  // pings are off as well, since pings from either end are relayed and the two ends can do their
  // own checks.
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  return t;
}

// Applied as a decorator to the upgrade request before it is sent, so the request goes out without
// a User-Agent.
void plain_client_headers(websocket::request_type& req) { req.erase(bhttp::field::user_agent); }

// The WebSocket handshake with the upstream server over a connected (and, for wss, secured)
// stream; false with `error` set when it fails.
template <class Stream>
asio::awaitable<bool> upstream_handshake(websocket::stream<Stream>& up, std::string host, std::string target,
                                         std::string& error) {
  // Both options have to be set before the handshake: the decorator changes the request it sends,
  // and the timeout limits how long it may take.
  up.set_option(relay_timeouts());
  up.set_option(websocket::stream_base::decorator(plain_client_headers));
  auto [hec] = co_await up.async_handshake(host, target, use_tuple);
  if (hec) {
    error = "WebSocket protocol error: " + hec.message();
    co_return false;
  }
  co_return true;
}

// Accepts the browser's socket first and connects to the backend afterwards. If a later step
// fails, the browser has already seen the connection open and then sees it drop. On success,
// start_relay takes over both streams and this coroutine ends.
asio::awaitable<void> ws_proxy_session(std::unique_ptr<http::UpgradedConnection> conn, std::string raw_request,
                                       std::string url_text) {
  auto ex = conn->socket.get_executor();
  BrowserSocket browser(std::move(conn->socket));
  browser.set_option(relay_timeouts());
  // Bytes read beyond the head may be the browser's first frames. Handing them to the accept call
  // behind the head keeps them in order.
  raw_request += conn->buffered;
  auto [aec] = co_await browser.async_accept(asio::buffer(raw_request), use_tuple);
  if (aec) co_return;

  log::info(kLogTarget, "WS Proxy: connecting to {}", redact_url(url_text));
  std::string error;
  auto fail = [&] {
    log::warn(kLogTarget, "WS Proxy connection failed: {}", error);
    boost::system::error_code ignored;
    beast::get_lowest_layer(browser).close(ignored);  // no close frame: the page sees an abnormal closure
  };
  auto url = parse_url(url_text);
  if (!url || (url->scheme != "ws" && url->scheme != "wss")) {
    error = url ? "URL error: unsupported scheme " + url->scheme : "URL error: " + url.error();
    fail();
    co_return;
  }
  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(url->host, url->port, use_tuple);
  if (rec) {
    error = "IO error: " + rec.message();
    fail();
    co_return;
  }
  tcp::socket socket(ex);
  auto [cec, ep] = co_await asio::async_connect(socket, endpoints, use_tuple);
  if (cec) {
    error = "IO error: " + cec.message();
    fail();
    co_return;
  }
  if (!url->secure()) {
    websocket::stream<tcp::socket> up(std::move(socket));
    if (!co_await upstream_handshake(up, url->authority(), url->target, error)) {
      fail();
      co_return;
    }
    start_relay(std::move(browser), std::move(up));
    co_return;
  }
  // The relay outlives this coroutine, so a context on its frame would be gone while the stream
  // still used it. It is shared, and start_relay stores it in the relay.
  auto ctx = std::make_shared<ssl::context>(make_client_context());
  websocket::stream<beast::ssl_stream<tcp::socket>> up(std::move(socket), *ctx);
  // The layers come up in order: name checks, TLS handshake, then the WebSocket handshake over it.
  // The Host value of the last one is the same authority that the certificate was checked for.
  if (!prepare_tls(up.next_layer(), *url, error)) {
    fail();
    co_return;
  }
  auto [tec] = co_await up.next_layer().async_handshake(ssl::stream_base::client, use_tuple);
  if (tec) {
    error = "TLS error: " + tls_error_text(tec);
    fail();
    co_return;
  }
  if (!co_await upstream_handshake(up, url->authority(), url->target, error)) {
    fail();
    co_return;
  }
  start_relay(std::move(browser), std::move(up), ctx);
}

// Turns down an upgrade with a plain HTTP answer and closes. The write goes on after this function
// returns, so the handler holds socket and text until it is done. For "Forbidden origin" the
// Content-Length is 16.
void refuse(std::unique_ptr<http::UpgradedConnection> conn, unsigned status, std::string_view reason) {
  auto socket = std::make_shared<tcp::socket>(std::move(conn->socket));
  auto text = std::make_shared<std::string>(fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      status, reason, reason.size(), reason));
  asio::async_write(*socket, asio::buffer(*text), [socket, text](const boost::system::error_code&, std::size_t) {
    boost::system::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_both, ignored);
    socket->close(ignored);
  });
}

void handle_ws_proxy(const ProxyRoute& route, const http::Request& request,
                     std::unique_ptr<http::UpgradedConnection> conn) {
  // The same rule as the HMR socket: a page of another site may not open a socket to the backend
  // with the page's credentials.
  if (!hmr_origin_allowed(request.header("Origin"), route.bind_host, conn->local_port, request.header("Host")))
    return refuse(std::move(conn), 403, "Forbidden origin");
  std::string raw_rest = raw_rest_after(request.target, route.prefix);
  ProxyConfig entry{route.path, route.target, route.rewrite, {}, route.ws};
  auto url = ws_upstream_url(entry, raw_rest, request.query);
  if (!url || !request.wants_upgrade("websocket")) return refuse(std::move(conn), 400, "Bad Request");
  // The server has already taken the head off the socket, but Beast's accept needs to parse it to
  // answer the handshake, so it is written out again from the parsed request.
  std::string raw = "GET " + request.target + " HTTP/1.1\r\n";
  for (const auto& h : request.headers) raw += h.name + ": " + h.value + "\r\n";
  raw += "\r\n";
  // Read before conn is moved into the coroutine's arguments; afterwards the pointer is empty.
  auto ex = conn->socket.get_executor();
  asio::co_spawn(ex, ws_proxy_session(std::move(conn), std::move(raw), std::move(*url)), asio::detached);
}

}  // namespace

// Gives every entry exactly one leading slash: "api", "/api" and "//api" all become "/api", and an
// empty path becomes "/".
std::string normalise_proxy_path(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  return "/" + std::string(path);
}

// Finds where the prefix ends in the undecoded target by stepping over one raw character, or three
// for a "%XX", per decoded one. Target "/my%20api/x%2Fy?q=1" with prefix "/my api/" takes 8 steps
// over 10 characters and gives "x%2Fy", its escape intact.
std::string raw_rest_after(std::string_view target, std::string_view decoded_prefix) {
  std::string_view raw = target.substr(0, target.find('?'));
  std::size_t i = 0;
  for (std::size_t decoded = 0; decoded < decoded_prefix.size() && i < raw.size(); ++decoded)
    i += raw[i] == '%' ? 3 : 1;
  // An incomplete escape at the end can carry the index past the text; min keeps substr from
  // throwing.
  return std::string(raw.substr(std::min(i, raw.size())));
}

std::optional<std::string> proxy_upstream_url(const ProxyConfig& entry, std::string_view raw_rest,
                                              std::string_view query) {
  if (raw_rest.empty() || has_dot_segment(raw_rest)) return std::nullopt;
  std::string url = trimmed_target(entry.target);
  if (!entry.rewrite) url += normalise_proxy_path(entry.path);
  url += "/";
  url += raw_rest;
  if (!query.empty()) url += "?" + std::string(query);
  return url;
}

std::optional<std::string> ws_upstream_url(const ProxyConfig& entry, std::string_view raw_rest,
                                           std::string_view query) {
  auto url = proxy_upstream_url(entry, raw_rest, query);
  if (!url) return url;
  // The prefixes are 7 and 8 characters long. A target already written with ws or wss passes
  // unchanged; any other scheme is turned down later by ws_proxy_session.
  if (url->starts_with("http://")) return "ws://" + url->substr(7);
  if (url->starts_with("https://")) return "wss://" + url->substr(8);
  return url;
}

std::string redact_url(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  auto start = sep + 3;
  auto end = url.find_first_of("/?#", start);
  auto authority = url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

void add_proxy_routes(http::Router& router, const std::vector<ProxyConfig>& entries, const ProxyOptions& options) {
  for (const auto& e : entries) {
    // The route's handlers capture this pointer and not the entry, as they run long after this
    // function and its arguments are gone.
    auto route = std::make_shared<ProxyRoute>();
    route->path = normalise_proxy_path(e.path);
    route->prefix = route->path + "/";
    route->target = e.target;
    route->rewrite = e.rewrite;
    route->ws = e.ws;
    for (const auto& [name, value] : e.headers) {
      // Headers of the connection itself are the proxy's to set.
      if (is_hop_by_hop_request(name, "") || !http::valid_header_name(name) || !http::valid_header_value(value)) {
        // A header that cannot be used is skipped with a warning that names it but not its value,
        // which may be a secret. The rest of the entry stays in force.
        log::warn(kLogTarget, "Proxy {}: header {} not set (not a header a request may carry)", e.path, name);
        continue;
      }
      route->headers.push_back({name, value});
    }
    route->bind_host = options.bind_host;
    log::info(kLogTarget, "Proxy: {} → {}{}", e.path, redact_url(e.target), e.rewrite ? " (rewrite)" : "");
    // Two entries of one path: the first one answers.
    const auto* taken = router.find(route->prefix + "x", nullptr);
    // The lookup uses a path just below the prefix. A match counts as taken if it is a prefix
    // route of exactly this path; a wider one, such as "/" above "/api/", does not stop the entry.
    if (taken && taken->kind == http::Router::Route::Kind::Prefix && taken->path == route->prefix) {
      log::warn(kLogTarget, "Skipping proxy {}: its path is already taken", e.path);
      // Skips the WebSocket route as well, so HTTP and upgrade requests of one path do not end up
      // at different backends.
      continue;
    }
    // Copied so that the takeover handler holds the value itself and not a reference to options.
    const auto time_limit = options.time_limit;
    router.prefix(
        route->prefix, http::kAnyMethod, [route](const http::Request& r) { return handle_proxy(*route, r); },
        {.compress = false,
         .takeover = [route, time_limit](const http::Request& r, std::unique_ptr<http::UpgradedConnection> c) {
           take_over_proxy(route, time_limit, r, std::move(c));
         }});
    // The upgrade route shares prefix and settings with the HTTP route. Without ws in the entry no
    // upgrade handler is registered for this path.
    if (e.ws) {
      log::info(kLogTarget, "WS Proxy: {} → {}", e.path, redact_url(e.target));
      router.upgrade(
          route->prefix,
          [route](const http::Request& r, std::unique_ptr<http::UpgradedConnection> c) {
            handle_ws_proxy(*route, r, std::move(c));
          },
          true);
    }
  }
}

}  // namespace vornel::dev_server
