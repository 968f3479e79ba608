#pragma once
// The dev server's proxies: every request under a configured path prefix is
// sent on to the entry's backend and its answer passed back; with `ws` set,
// WebSocket upgrades under the prefix are relayed to the backend as well.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "platform/http_server.hpp"

namespace vornel::dev_server {

// `path` with its leading "/" characters replaced by exactly one.
std::string normalise_proxy_path(std::string_view path);

// The backend URL of one proxied request: the target without trailing "/",
// the entry's path unless `rewrite` is set, "/", the rest of the request path
// as sent (still percent-encoded) and the query. Nothing when a segment of
// the rest is "." or ".." (also when encoded), or its escapes are malformed.
std::optional<std::string> proxy_upstream_url(const ProxyConfig& entry, std::string_view raw_rest,
                                              std::string_view query);
// The same for a WebSocket: an http:// or https:// target becomes ws:// or
// wss://; ws:// and wss:// targets are taken as they are.
std::optional<std::string> ws_upstream_url(const ProxyConfig& entry, std::string_view raw_rest,
                                           std::string_view query);
// The URL without the user name and password of its authority, for logs.
std::string redact_url(std::string_view url);

// The rest of the still-encoded request target after a decoded route
// prefix, without the query.
std::string raw_rest_after(std::string_view target, std::string_view decoded_prefix);

// Adds the HTTP proxy route of every entry (and its WebSocket route when
// `ws` is set), in order, with their log lines. An entry whose route is
// already taken is skipped with a warning.
//
// Over HTTP/1.1 a request is taken over with its connection (see
// RouteOptions::takeover) and answered without holding a server thread: its
// body goes to the backend in pieces as it arrives, with no size limit; a
// browser waiting for 100 Continue gets it from the proxy; interim answers of
// the backend are skipped; the backend's answer must begin within
// `time_limit` (else 504 "Proxy error: timed out ..."); the backend's request
// is dropped when the browser goes first. A redirect that would need the
// already-sent body again is passed to the browser. The connection closes
// after the answer.
//
// A WebSocket upgrade whose Origin the HMR socket would refuse (see
// hmr_origin_allowed, with `bind_host` and the server's port) is answered 403
// "Forbidden origin".
struct ProxyOptions {
  std::string bind_host = "localhost";  // the dev server's host setting
  std::chrono::milliseconds time_limit{30000};
};
void add_proxy_routes(http::Router& router, const std::vector<ProxyConfig>& entries, const ProxyOptions& options = {});

}  // namespace vornel::dev_server
