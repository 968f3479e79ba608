#pragma once
// A small outgoing HTTP/1.1 client: one request per call, over plain TCP or
// TLS. TLS peers are verified against the system's trust store (or the given
// CA file), with the URL's host name checked against the certificate and sent
// as SNI. No redirects are followed and no proxy is taken from the
// environment. The wire work lives in http_fetch.cpp; nothing of it shows
// here.
//
// Error texts never contain the URL's path, query or credentials (they may
// carry a token); they describe what failed ("connection refused", "timed out
// after 10s waiting for the response", "TLS handshake failed: ...").
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/http_server.hpp"

namespace vornel::http {

struct Url {
  std::string scheme;  // "http" or "https"
  std::string host;    // a name, an IPv4 address, or an IPv6 address without brackets
  std::uint16_t port = 0;
  std::string target;  // path and query, "/" at least
  bool ipv6 = false;   // the host was written in brackets
};

// Parses an absolute http or https URL. Rejected: other schemes, a missing
// host, credentials ("user:pass@"), a port outside 1..65535, spaces and
// control characters anywhere. The error text does not repeat the URL.
Result<Url> parse_url(std::string_view text);

// "scheme://host" of a URL, without port, credentials, path or query: the
// part of a URL that may be shown. Something unparsable gives "<invalid URL>".
std::string url_origin(std::string_view text);

// Whether `name` is a valid header name (an HTTP token) and `value` a valid
// header value (no CR, LF or NUL, no other control characters but tab).
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

// The standard reason phrase of a status code ("Not Found"), or
// "<unknown status code>".
std::string_view status_reason(unsigned status);

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order; Host, Content-Length and User-Agent are added unless
  // given here.
  std::vector<Header> headers;
  std::string body;
  std::chrono::milliseconds connect_timeout{10000};   // name lookup, connect and TLS handshake
  std::chrono::milliseconds response_timeout{10000};  // sending the request and reading the answer's head
  // PEM file of trusted certificates instead of the system's trust store.
  std::optional<std::string> ca_file;
};

struct ClientResponse {
  unsigned status = 0;
  std::vector<Header> headers;
};

// Sends the request and reads the response's status line and headers (the
// body is not read). Invalid URLs and headers fail before anything is sent.
Result<ClientResponse> send(const ClientRequest& request);

}  // namespace vornel::http
