// The outgoing HTTP client. The only file that includes Beast for clients.
#include "platform/http_fetch.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <charconv>
#include <memory>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace vornel::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

namespace {

bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// ASCII only, so the result does not depend on the locale and bytes from 0x80 up stay as they are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

std::string seconds_text(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return fmt::format("{}s", ms.count() / 1000);
  return fmt::format("{}ms", ms.count());
}

// The reason OpenSSL gave for refusing the peer's certificate, if any.
std::string verify_detail(SSL* native) {
  long result = SSL_get_verify_result(native);
  // The result is also X509_V_OK when no certificate was refused, so an empty text means the
  // handshake failed for some other cause.
  if (result == X509_V_OK) return {};
  return X509_verify_cert_error_string(result);
}

// One request over one stream, run as a chain of handlers: name lookup, connect, TLS handshake
// when asked for, write, then the response header. Each handler starts the next step or ends the
// chain. The handlers hold `this`, and run() drains the io_context before it returns, so the
// object must stay in place during that call. Nothing resets done_ or the io_context, so an object
// serves a single run.
template <typename Stream>
class Exchange {
 public:
  Exchange(asio::io_context& ioc, Stream& stream, const ClientRequest& request, const Url& url, bool tls)
      : ioc_(ioc), stream_(stream), request_(request), url_(url), tls_(tls), resolver_(ioc), timer_(ioc) {}

  Result<ClientResponse> run() {
    // This one limit covers lookup, connect and TLS handshake together; send_request() starts the
    // second.
    arm(request_.connect_timeout, "connecting");
    resolver_.async_resolve(url_.host, std::to_string(url_.port),
                            [this](beast::error_code ec, tcp::resolver::results_type results) {
                              if (ec) return finish(ec, "name lookup failed");
                              on_resolved(results);
                            });
    ioc_.run();
    if (error_) return fail(*error_);
    return std::move(response_);
  }

 private:
  void arm(std::chrono::milliseconds timeout, const char* phase) {
    phase_ = phase;
    timeout_ = timeout;
    // Setting a new expiry cancels the wait in progress, whose handler then gets an error and
    // returns, so arming the timer for the next phase does not end the exchange.
    timer_.expires_after(timeout);
    timer_.async_wait([this](beast::error_code ec) {
      if (ec || done_) return;
      // No error is set here. Cancelling the lookup and closing the socket make the pending step
      // complete with an error, and its handler reaches finish(), which reads this flag.
      timed_out_ = true;
      resolver_.cancel();
      beast::error_code ignored;
      beast::get_lowest_layer(stream_).socket().cancel(ignored);
      beast::get_lowest_layer(stream_).socket().close(ignored);
    });
  }

  void finish(beast::error_code ec, std::string_view what) {
    if (done_) return;
    done_ = true;
    timer_.cancel();
    // Checked before `ec`, which after a timeout tells only of the cancelled step. With neither a
    // timeout nor an `ec` the exchange succeeded and error_ stays empty.
    if (timed_out_) {
      error_ = Error::format("timed out after {} {}", seconds_text(timeout_),
                             std::string_view(phase_) == "connecting" ? "while connecting" : "waiting for the response");
    } else if (ec) {
      error_ = Error::format("{}: {}", what, ec.message());
    }
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().close(ignored);
  }

  void on_resolved(const tcp::resolver::results_type& results) {
    // The timer can fire when the lookup has already succeeded and its handler is still waiting to
    // run; without this check a connect would begin after the deadline.
    if (timed_out_) return finish({}, "");
    beast::get_lowest_layer(stream_).async_connect(results, [this](beast::error_code ec, const tcp::endpoint&) {
      if (ec) return finish(ec, "connection failed");
      if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
        if (tls_) return handshake();
      }
      send_request();
    });
  }

  void handshake() {
    if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
      SSL* native = stream_.native_handle();
      beast::error_code addr_ec;
      auto address = asio::ip::make_address(url_.host, addr_ec);
      if (addr_ec) {
        // A name: sent as SNI and matched against the certificate.
        if (!SSL_set_tlsext_host_name(native, url_.host.c_str()) || !SSL_set1_host(native, url_.host.c_str())) {
          done_ = true;
          timer_.cancel();
          error_ = Error("TLS set-up failed: the host name is not usable");
          return;
        }
      } else {
        // An address: SNI carries names only, so none is sent, and the certificate is matched by
        // its IP entries instead.
        X509_VERIFY_PARAM* param = SSL_get0_param(native);
        X509_VERIFY_PARAM_set1_ip_asc(param, address.to_string().c_str());
      }
      stream_.async_handshake(ssl::stream_base::client, [this, native](beast::error_code ec) {
        if (ec) {
          std::string detail = verify_detail(native);
          // OpenSSL's reason says more than the handshake's error code. After a timeout finish()
          // is used instead, so that the report names the timeout.
          if (!detail.empty() && !timed_out_) {
            done_ = true;
            timer_.cancel();
            error_ = Error::format("TLS handshake failed: certificate verify failed: {}", detail);
            beast::error_code ignored;
            beast::get_lowest_layer(stream_).socket().close(ignored);
            return;
          }
          return finish(ec, "TLS handshake failed");
        }
        send_request();
      });
    }
  }

  void send_request() {
    if (timed_out_) return finish({}, "");
    arm(request_.response_timeout, "response");
    bhttp::verb verb = bhttp::string_to_verb(request_.method);
    message_.version(11);
    if (verb == bhttp::verb::unknown) message_.method_string(request_.method);
    else message_.method(verb);
    message_.target(url_.target);
    bool has_host = false, has_agent = false, has_length = false;
    // Names are compared in lower case, so a "HOST" header from the caller also keeps the default
    // below from being added.
    for (const auto& h : request_.headers) {
      std::string name = lowered(h.name);
      has_host |= name == "host";
      has_agent |= name == "user-agent";
      has_length |= name == "content-length";
    }
    if (!has_host) {
      bool default_port = (url_.scheme == "http" && url_.port == 80) || (url_.scheme == "https" && url_.port == 443);
      // Brackets keep the address's colons apart from the port: host ::1 on port 8443 gives
      // "[::1]:8443", while https on port 443 gives "[::1]".
      std::string host = url_.ipv6 ? "[" + url_.host + "]" : url_.host;
      if (!default_port) host += fmt::format(":{}", url_.port);
      message_.insert(bhttp::field::host, host);
    }
    for (const auto& h : request_.headers) message_.insert(h.name, h.value);
    if (!has_agent) message_.insert(bhttp::field::user_agent, "vornel");
    message_.insert(bhttp::field::connection, "close");
    message_.body() = request_.body;
    // An empty POST, PUT or PATCH still states a length of 0; an empty GET states none.
    if (!has_length && (!request_.body.empty() || verb == bhttp::verb::post || verb == bhttp::verb::put ||
                        verb == bhttp::verb::patch)) {
      message_.content_length(request_.body.size());
    }
    bhttp::async_write(stream_, message_, [this](beast::error_code ec, std::size_t) {
      if (ec) return finish(ec, "sending the request failed");
      // A response header larger than 64 KiB ends the exchange with a read error.
      parser_.header_limit(64 * 1024);
      bhttp::async_read_header(stream_, buffer_, parser_, [this](beast::error_code ec, std::size_t) {
        if (ec) return finish(ec, "reading the response failed");
        const auto& head = parser_.get();
        response_.status = head.result_int();
        for (const auto& field : head) {
          response_.headers.push_back({std::string(field.name_string()), std::string(field.value())});
        }
        // Success comes with the header alone: the socket is closed and no body is handed on.
        finish({}, "");
      });
    });
  }

  asio::io_context& ioc_;
  Stream& stream_;
  // This and url_ are references, so what they name must outlive run().
  const ClientRequest& request_;
  const Url& url_;
  bool tls_;
  tcp::resolver resolver_;
  asio::steady_timer timer_;
  const char* phase_ = "connecting";
  std::chrono::milliseconds timeout_{0};
  bool timed_out_ = false;
  bool done_ = false;
  std::optional<Error> error_;
  // The message, buffer and parser are members because the asynchronous calls still use them after
  // send_request() has returned.
  bhttp::request<bhttp::string_body> message_;
  beast::flat_buffer buffer_;
  bhttp::response_parser<bhttp::empty_body> parser_;
  ClientResponse response_;
};

}  // namespace

Result<Url> parse_url(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return fail("the URL holds a space or a control character");
  }
  std::size_t colon = text.find("://");
  if (colon == std::string_view::npos) return fail("not an absolute URL");
  Url url;
  url.scheme = lowered(text.substr(0, colon));
  if (url.scheme != "http" && url.scheme != "https") return failf("unsupported URL scheme `{}`", url.scheme);
  std::string_view rest = text.substr(colon + 3);
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (authority.find('@') != std::string_view::npos) return fail("credentials in the URL are not supported");
  std::string_view port_text;
  // Handled apart, since the address itself holds colons: "[::1]:8080" gives host "::1" and port
  // text "8080".
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("the URL's IPv6 address is not closed");
    url.host = std::string(authority.substr(1, close - 1));
    url.ipv6 = true;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("the URL's host is malformed");
      port_text = after.substr(1);
    }
  } else {
    std::size_t pc = authority.rfind(':');
    url.host = std::string(authority.substr(0, pc));
    if (pc != std::string_view::npos) port_text = authority.substr(pc + 1);
  }
  if (url.host.empty()) return fail("the URL has no host");
  for (char c : url.host) {
    if (!(is_tchar(static_cast<unsigned char>(c)) || c == ':' || static_cast<unsigned char>(c) >= 0x80))
      return fail("the URL's host is malformed");
  }
  url.port = url.scheme == "https" ? 443 : 80;
  // A bare colon, as in "host:", keeps the scheme's default port.
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // from_chars stops at the first character that is not a digit, so "80x" parses as 80 and is
    // refused only because `p` falls short of the end. A number too large for `value` sets `ec`.
    if (ec != std::errc() || p != port_text.data() + port_text.size() || value == 0 || value > 65535)
      return fail("the URL's port is not a number from 1 to 65535");
    url.port = static_cast<std::uint16_t>(value);
  }
  std::size_t hash = tail.find('#');
  if (hash != std::string_view::npos) tail = tail.substr(0, hash);
  url.target = std::string(tail);
  if (url.target.empty() || url.target.front() == '?') url.target.insert(url.target.begin(), '/');
  return url;
}

std::string url_origin(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return "<invalid URL>";
  return url->scheme + "://" + (url->ipv6 ? "[" + url->host + "]" : lowered(url->host));
}

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!is_tchar(c)) return false;
  return true;
}

bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c == '\t') continue;
    // Line breaks fall in this range, so a value cannot end its own header line; bytes from 0x80
    // up pass.
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string_view status_reason(unsigned status) {
  if (status > 999) return "<unknown status code>";
  auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  // Beast's own placeholder is swapped for ours, so a code it does not know reads the same as one
  // above 999.
  if (reason == "<unknown-status>" || reason.empty()) return "<unknown status code>";
  return {reason.data(), reason.size()};
}

Result<ClientResponse> send(const ClientRequest& request) {
  VORNEL_TRY(url, parse_url(request.url));
  for (const auto& h : request.headers) {
    if (!valid_header_name(h.name)) return fail("invalid HTTP header name");
    if (!valid_header_value(h.value)) return failf("invalid value for the HTTP header `{}`", h.name);
  }
  if (!valid_header_name(request.method)) return fail("invalid HTTP method");
  // Declared before the stream and the exchange, which refer to it and so must be destroyed first.
  // Handlers run on the calling thread inside run(), so the exchange's flags need no lock, and
  // send() blocks until the exchange ends.
  asio::io_context ioc(1);
  try {
    if (url.scheme == "https") {
      ssl::context ctx(ssl::context::tls_client);
      ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                      ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
      beast::error_code ec;
      // A given CA file takes the place of the system's default certificates and is not added to
      // them.
      if (request.ca_file) ctx.load_verify_file(*request.ca_file, ec);
      else ctx.set_default_verify_paths(ec);
      if (ec) return failf("TLS set-up failed: the trusted certificates cannot be loaded: {}", ec.message());
      ctx.set_verify_mode(ssl::verify_peer);
      beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
      Exchange<beast::ssl_stream<beast::tcp_stream>> exchange(ioc, stream, request, url, true);
      return exchange.run();
    }
    beast::tcp_stream stream(ioc);
    Exchange<beast::tcp_stream> exchange(ioc, stream, request, url, false);
    return exchange.run();
  } catch (const std::exception& e) {
    return failf("HTTP request failed: {}", e.what());
  }
}

}  // namespace vornel::http
