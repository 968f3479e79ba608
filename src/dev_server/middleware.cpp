/*
 * Turns one configuration entry into a typed middleware description, or into nothing when the
 * entry cannot be read. Text that starts with a brace is tried as JSON first, and everything else
 * is split at its first colon into a kind and its settings. Both paths fill the same structure,
 * but they differ in defaults and in how strictly they match the kind. No state is kept between
 * calls.
 */
#include "dev_server/middleware.hpp"

#include "json/json.hpp"
#include "platform/text.hpp"

namespace vornel::dev_server {

namespace {

std::vector<std::string> collect_json_strings(const json::Array& items) {
  std::vector<std::string> out;
  for (const auto& v : items)
    if (v.is_string()) out.push_back(*v.as_string());
  return out;
}

// Null stands for both an absent member and one of another type, so callers treat the two alike.
// The pointer refers into the object and must not outlive it.
const std::string* string_member(const json::Object& o, std::string_view key) {
  const auto* v = o.find(key);
  return v && v->is_string() ? v->as_string() : nullptr;
}

std::vector<std::string> text_cors_methods() { return {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"}; }
std::vector<std::string> text_cors_headers() { return {"Content-Type", "Authorization"}; }

// Kinds are compared in exact case here, so "CORS" becomes a custom entry, while the text notation
// lowercases first.
std::optional<MiddlewareSpec> from_json(const json::Value& value) {
  const auto* o = value.as_object();
  if (!o) return std::nullopt;
  const auto* name = string_member(*o, "name");
  if (!name) return std::nullopt;
  MiddlewareSpec middleware;
  middleware.name = *name;
  middleware.source = json::write(value);
  if (*name == "rewrite") {
    const auto* from = string_member(*o, "from");
    const auto* to = string_member(*o, "to");
    if (!from || !to) return std::nullopt;
    middleware.kind = RewriteMiddleware{*from, *to};
  } else if (*name == "headers") {
    HeadersMiddleware h;
    if (const auto* hv = o->find("headers"); hv && hv->is_object())
      for (const auto& [k, v] : *hv->as_object())
        if (v.is_string()) h.headers[k] = *v.as_string();
    middleware.kind = std::move(h);
  } else if (*name == "proxy") {
    const auto* target = string_member(*o, "target");
    if (!target) return std::nullopt;
    const auto* prefix = string_member(*o, "pathPrefix");
    middleware.kind = ProxyMiddleware{*target, prefix ? *prefix : std::string()};
  } else if (*name == "cors") {
    CorsMiddleware c;
    const auto* origin = string_member(*o, "origin");
    c.origin = origin ? *origin : "*";
    const auto* methods = o->find("methods");
    // The default applies only when the member is missing or no array; an empty array stays an
    // empty list.
    c.methods = methods && methods->is_array() ? collect_json_strings(*methods->as_array())
                                               : std::vector<std::string>{"GET", "POST", "OPTIONS"};
    const auto* headers = o->find("headers");
    c.headers = headers && headers->is_array() ? collect_json_strings(*headers->as_array())
                                               : std::vector<std::string>{"Content-Type"};
    middleware.kind = std::move(c);
  } else {
    middleware.kind = CustomMiddleware{middleware.source};
  }
  return middleware;
}

}  // namespace

std::optional<MiddlewareSpec> parse_middleware_spec(std::string_view entry) {
  std::string_view t = text::trim_ascii(entry);
  if (!t.empty() && t.front() == '{') {
    // Text that does not parse as JSON falls through to the colon notation; an object that parses
    // but lacks a required member is rejected at once.
    if (auto v = json::parse(t)) return from_json(*v);
  }
  auto colon = t.find(':');
  if (colon == std::string_view::npos) {
    if (text::to_lower(t) != "cors") return std::nullopt;
    return MiddlewareSpec{"cors", std::string(entry), CorsMiddleware{"*", text_cors_methods(), text_cors_headers()}};
  }
  std::string kind = text::to_lower(text::trim_ascii(t.substr(0, colon)));
  std::string settings(text::trim_ascii(t.substr(colon + 1)));
  MiddlewareSpec middleware;
  middleware.name = kind;
  middleware.source = kind + ":" + settings;
  if (kind == "rewrite") {
    std::vector<std::string_view> pieces;
    std::string_view rest = settings;
    for (;;) {
      auto arrow = rest.find("->");
      pieces.push_back(rest.substr(0, arrow));
      if (arrow == std::string_view::npos) break;
      rest.remove_prefix(arrow + 2);
    }
    // No arrow gives one piece and two arrows give three; both are refused. Empty sides pass.
    if (pieces.size() != 2) return std::nullopt;
    middleware.kind =
        RewriteMiddleware{std::string(text::trim_ascii(pieces[0])), std::string(text::trim_ascii(pieces[1]))};
  } else if (kind == "headers") {
    HeadersMiddleware h;
    std::string_view rest = settings;
    for (;;) {
      auto comma = rest.find(',');
      std::string_view piece = rest.substr(0, comma);
      // The first "=" splits, so "X-A=b=c" gives the value "b=c". Pieces without "=" are skipped,
      // and a repeated name keeps its last value.
      if (auto eq = piece.find('='); eq != std::string_view::npos)
        h.headers[std::string(text::trim_ascii(piece.substr(0, eq)))] = std::string(text::trim_ascii(piece.substr(eq + 1)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (h.headers.empty()) return std::nullopt;
    middleware.kind = std::move(h);
  } else if (kind == "cors") {
    CorsMiddleware c{"*", text_cors_methods(), text_cors_headers()};
    if (auto at = settings.find("origin="); at != std::string::npos) {
      std::string_view rest = std::string_view(settings).substr(at + 7);
      auto end = std::min(rest.find('&'), rest.find("origin="));
      c.origin = std::string(rest.substr(0, end));
    }
    middleware.kind = std::move(c);
  } else {
    // Any other kind, "proxy" included, keeps its settings unparsed.
    middleware.kind = CustomMiddleware{settings};
  }
  return middleware;
}

}  // namespace vornel::dev_server
