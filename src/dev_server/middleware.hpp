#pragma once
// Middleware entries of the dev server configuration. They are parsed,
// counted and logged at start; no request handling applies them.
//
// Notations: a JSON object whose "name" member gives the kind
// ({"name":"rewrite","from":"/a","to":"/b"}), or kind ":" settings
// ("rewrite: /a -> /b", "headers: X-A=1, X-B=2", "cors:origin=https://x"),
// or the bare word "cors".
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vornel::dev_server {

struct RewriteMiddleware {
  std::string from, to;
  bool operator==(const RewriteMiddleware&) const = default;
};
struct HeadersMiddleware {
  std::map<std::string, std::string> headers;
  bool operator==(const HeadersMiddleware&) const = default;
};
struct ProxyMiddleware {
  std::string target, path_prefix;
  bool operator==(const ProxyMiddleware&) const = default;
};
struct CorsMiddleware {
  std::string origin;
  std::vector<std::string> methods;
  std::vector<std::string> headers;
  bool operator==(const CorsMiddleware&) const = default;
};
struct CustomMiddleware {
  std::string text;
  bool operator==(const CustomMiddleware&) const = default;
};

using MiddlewareKind =
    std::variant<RewriteMiddleware, HeadersMiddleware, ProxyMiddleware, CorsMiddleware, CustomMiddleware>;

struct MiddlewareSpec {
  std::string name;    // "rewrite", "headers", "proxy", "cors", or the kind as found
  std::string source;  // the entry in normalised form
  MiddlewareKind kind;
  bool operator==(const MiddlewareSpec&) const = default;
};

// One entry; nothing when it fits neither notation.
std::optional<MiddlewareSpec> parse_middleware_spec(std::string_view entry);

}  // namespace vornel::dev_server
