// Routing, the response helpers and the compression layer of the HTTP
// server: everything that needs no socket.
#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <system_error>

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include "platform/fs.hpp"
#include "platform/http_server.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

namespace vornel::http {

namespace {

// Folds ASCII letters only and ignores the locale; bytes above 127 pass unchanged, so non-ASCII
// text is compared byte for byte.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Strips only spaces and tabs, the optional whitespace HTTP allows around list items. The result
// is a view into the caller's text, empty if that held nothing but blanks.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Builds the value of a 405 answer's Allow header, in table order: kGet | kPost gives "GET, HEAD,
// POST".
std::string allow_header(Methods methods) {
  static constexpr std::array<std::pair<Methods, std::string_view>, 7> kNames{{
      {kGet, "GET"}, {kHead, "HEAD"}, {kPost, "POST"}, {kPut, "PUT"},
      {kDelete, "DELETE"}, {kPatch, "PATCH"}, {kOptions, "OPTIONS"}}};
  // HEAD is listed with GET because method_allowed lets it through on any GET route.
  if (methods & kGet) methods |= kHead;
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if (!(methods & bit)) continue;
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// A HEAD request may use a GET route: Router::handle runs the GET handler and then drops the body.
bool method_allowed(Methods route, const std::string& method) {
  Methods bit = method_bit(method);
  if (route & bit) return true;
  return bit == kHead && (route & kGet);
}

}  // namespace

// HTTP method names are case-sensitive, so "get" is kOther, not kGet.
Methods method_bit(std::string_view method) {
  if (method == "GET") return kGet;
  if (method == "HEAD") return kHead;
  if (method == "POST") return kPost;
  if (method == "PUT") return kPut;
  if (method == "DELETE") return kDelete;
  if (method == "PATCH") return kPatch;
  if (method == "OPTIONS") return kOptions;
  return kOther;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Compares whole items, not substrings: in "keep-alive, Upgrade" the token "upgrade" matches the
// second item once its blank is trimmed.
bool list_has_token(std::string_view value, std::string_view token) {
  // Without this an empty token would match the empty item of a list such as "a,,b".
  if (token.empty()) return false;
  while (!value.empty()) {
    auto comma = value.find(',');
    auto item = trim(value.substr(0, comma));
    if (iequals(item, token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// The first header of that name wins. The view points into `headers` and is valid only until they
// change.
std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

// Needs both the "upgrade" token in Connection and an Upgrade header. An empty `protocol` accepts
// any protocol offered.
bool Request::wants_upgrade(std::string_view protocol) const {
  if (method != "GET") return false;
  auto connection = header("Connection");
  auto upgrade = header("Upgrade");
  if (!connection || !upgrade || !list_has_token(*connection, "upgrade")) return false;
  return protocol.empty() || list_has_token(*upgrade, protocol);
}

// Replaces the value of the first match and keeps the name as first spelled. A header meant to
// appear several times has to be appended to `headers` directly.
Response& Response::set_header(std::string_view name, std::string_view value) {
  for (auto& h : headers) {
    if (iequals(h.name, name)) {
      h.value = std::string(value);
      return *this;
    }
  }
  headers.push_back({std::string(name), std::string(value)});
  return *this;
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

Response Response::bytes(unsigned status, std::string body, std::string_view content_type) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.headers.push_back({"Content-Type", std::string(content_type)});
  return r;
}

// Small files are read here and can be compressed later. For a larger one only path and size are
// recorded, and the server opens it when it writes the answer. A missing path, a directory or a
// failed lookup gives 404 with the `not_found` text.
Response Response::file(const std::string& path, std::string_view content_type, std::string_view not_found) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return text(404, std::string(not_found));
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return text(500, "Failed to read");
  // A file of exactly kInlineFileBytes is still read into memory.
  if (size > kInlineFileBytes) {
    Response res = bytes(200, {}, content_type);
    res.file_path = path;
    res.file_size = size;
    return res;
  }
  auto data = fs::read_file(path);
  if (!data) return text(500, "Failed to read");
  return bytes(200, std::move(*data), content_type);
}

namespace {

// none: no usable range, so the whole file is the answer. within: `first` and `last` were set.
// past_end: the range selects no byte of the file, which becomes a 416.
enum class RangeAsked { none, within, past_end };

// The one range of a "bytes=first-last", "bytes=first-" or "bytes=-suffix"
// value, as inclusive offsets into a file of `size` bytes.
RangeAsked read_byte_range(std::string_view value, std::uint64_t size, std::uint64_t& first, std::uint64_t& last) {
  // `first` and `last` are written only when the result is `within`; the caller must not use them
  // otherwise.
  value = trim(value);
  if (value.size() < 6 || !iequals(value.substr(0, 6), "bytes=")) return RangeAsked::none;
  std::string_view asked = trim(value.substr(6));
  const std::size_t dash = asked.find('-');
  // A list of ranges would need a multipart answer; it counts as no range and the whole file is
  // sent.
  if (dash == std::string_view::npos || asked.find(',') != std::string_view::npos) return RangeAsked::none;
  auto number = [](std::string_view s, std::uint64_t& n) {
    // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so the sum below
    // cannot overflow.
    if (s.empty() || s.size() > 19) return false;
    n = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
  };
  std::string_view from = trim(asked.substr(0, dash)), to = trim(asked.substr(dash + 1));
  // The suffix form asks for the last bytes: for size 1000, "-200" gives 800 to 999, and "-5000"
  // is cut to the whole file, 0 to 999.
  if (from.empty()) {
    std::uint64_t suffix = 0;
    if (!number(to, suffix)) return RangeAsked::none;
    // Testing the size here also keeps `size - 1` below from wrapping round for an empty file.
    if (suffix == 0 || size == 0) return RangeAsked::past_end;
    first = suffix >= size ? 0 : size - suffix;
    last = size - 1;
    return RangeAsked::within;
  }
  // An open end stays at the maximum until it is cut to the last byte: for size 1000 both "900-"
  // and "900-5000" give 900 to 999. An end before the start, as in "5-2", makes the range
  // unusable.
  std::uint64_t start = 0, end = UINT64_MAX;
  if (!number(from, start) || (!to.empty() && !number(to, end)) || end < start) return RangeAsked::none;
  // Must come before `size - 1`: every start is past the end of an empty file, so the subtraction
  // never sees zero.
  if (start >= size) return RangeAsked::past_end;
  first = start;
  last = std::min(end, size - 1);
  return RangeAsked::within;
}

}  // namespace

// Turns the answer for a whole file into the part the request asks for. Statuses other than 200
// pass through untouched. Accept-Ranges is set even without a range, so that clients learn they
// may ask for one.
Response file_range(const Request& request, Response whole) {
  if (whole.status != 200) return whole;
  whole.set_header("Accept-Ranges", "bytes");
  auto asked = request.header("Range");
  // If-Range makes the range depend on a validator, which is not compared here; the whole file is
  // the answer that is right in either case.
  if (!asked || request.method != "GET" || request.header("If-Range")) return whole;
  const bool streamed = !whole.file_path.empty();
  const std::uint64_t size = streamed ? whole.file_size : whole.body.size();
  std::uint64_t first = 0, last = 0;
  switch (read_byte_range(*asked, size, first, last)) {
    case RangeAsked::none:
      return whole;
    case RangeAsked::past_end: {
      Response res = Response::text(416, "Range Not Satisfiable");
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return res;
    }
    case RangeAsked::within:
      break;
  }
  // With size 1000 and 900 to 999 asked, the header reads "bytes 900-999/1000" and the part is 100
  // bytes long. Content-Range also keeps response_encoding from compressing the part, whose
  // offsets count unencoded bytes.
  whole.status = 206;
  whole.set_header("Content-Range",
                   "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
  if (streamed) {
    // Added to the offset rather than assigned, so that an answer which already starts inside its
    // file keeps its base.
    whole.file_offset += first;
    whole.file_size = last - first + 1;
  } else {
    whole.body = whole.body.substr(first, last - first + 1);
  }
  return whole;
}

// ---- Router ----

Router& Router::route(std::string path, Methods methods, Handler handler, RouteOptions options) {
  // Routes are kept in the order they were added; of two with the same exact path, find() reaches
  // only the first.
  routes_.push_back({Route::Kind::Exact, std::move(path), methods, std::move(handler), options});
  return *this;
}

// The prefix is compared as plain text, with no separator implied: "/a" also matches "/ab" and
// captures "b". End it with a slash to match whole segments.
Router& Router::prefix(std::string prefix, Methods methods, Handler handler, RouteOptions options) {
  routes_.push_back({Route::Kind::Prefix, std::move(prefix), methods, std::move(handler), options});
  return *this;
}

// Has no path of its own, and find() stops at the first fallback it meets, so a second one is
// never reached.
Router& Router::fallback(Methods methods, Handler handler, RouteOptions options) {
  routes_.push_back({Route::Kind::Fallback, {}, methods, std::move(handler), options});
  return *this;
}

// Kept apart from the ordinary routes: handle() does not look here, the HTTP/1.1 connection code
// does through find_upgrade.
Router& Router::upgrade(std::string path, UpgradeHandler handler, bool is_prefix) {
  upgrades_.push_back({std::move(path), is_prefix, std::move(handler)});
  return *this;
}

// The other router's routes go behind the existing ones, so on equal paths the existing ones win.
// `other` is left empty.
Router& Router::merge(Router&& other) {
  for (auto& r : other.routes_) routes_.push_back(std::move(r));
  for (auto& u : other.upgrades_) upgrades_.push_back(std::move(u));
  other.routes_.clear();
  other.upgrades_.clear();
  return *this;
}

// An exact path beats every prefix, the longest prefix beats shorter ones, and a fallback comes
// last. The method plays no part, so a path found with the wrong method gives 405 instead of
// trying the next route. `capture` is left untouched by an exact match, and the pointer is valid
// until the route list changes.
const Router::Route* Router::find(std::string_view path, std::string* capture) const {
  for (const auto& r : routes_)
    if (r.kind == Route::Kind::Exact && r.path == path) return &r;
  const Route* best = nullptr;
  for (const auto& r : routes_) {
    if (r.kind != Route::Kind::Prefix) continue;
    // The path must be longer than the prefix, so a capture is never empty: "/files/" itself does
    // not match the prefix "/files/". Between equally long prefixes the first one added stays.
    if (path.size() > r.path.size() && path.starts_with(r.path) &&
        (!best || r.path.size() > best->path.size()))
      best = &r;
  }
  if (best) {
    if (capture) *capture = std::string(path.substr(best->path.size()));
    return best;
  }
  // A bare "/" does not reach a fallback. The capture drops the leading slash: "/a/b" gives "a/b".
  if (path.size() > 1 && path.front() == '/') {
    for (const auto& r : routes_) {
      if (r.kind != Route::Kind::Fallback) continue;
      if (capture) *capture = std::string(path.substr(1));
      return &r;
    }
  }
  return nullptr;
}

// The same precedence as find(), but without fallback or capture; nullptr sends the request on as
// an ordinary one.
const Router::UpgradeRoute* Router::find_upgrade(std::string_view path) const {
  for (const auto& u : upgrades_)
    if (!u.is_prefix && u.path == path) return &u;
  const UpgradeRoute* best = nullptr;
  for (const auto& u : upgrades_) {
    if (u.is_prefix && path.size() > u.path.size() && path.starts_with(u.path) &&
        (!best || u.path.size() > best->path.size()))
      best = &u;
  }
  return best;
}

// Decodes once only, so "%2541" gives "%41" and not "A". A plus sign stays a plus sign. A cut-off
// or non-hex escape makes the whole text invalid.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = vornel::text::hex_digit_value(text[i + 1]);
      int lo = vornel::text::hex_digit_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Refuses NUL whether raw or written "%00": it would end the path early in any call that takes
    // a C string.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

// Fills in the request's query, path and capture as it goes, so handlers read them from there. The
// query stays percent-encoded.
Response Router::handle(Request& request) const {
  std::string_view target = request.target;
  // Absolute form ("http://host/path"): keep the path.
  if (target.starts_with("http://") || target.starts_with("https://")) {
    auto scheme_end = target.find("://") + 3;
    auto slash = target.find('/', scheme_end);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  auto qpos = target.find('?');
  // Split before decoding, so that an encoded "%3F" remains part of the path and does not start a
  // query.
  std::string_view raw_path = target.substr(0, qpos);
  request.query = qpos == std::string_view::npos ? std::string() : std::string(target.substr(qpos + 1));
  if (auto hash = raw_path.find('#'); hash != std::string_view::npos) raw_path = raw_path.substr(0, hash);
  auto decoded = percent_decode(raw_path);
  if (!decoded || decoded->empty() || decoded->front() != '/') return Response::text(400, "Bad Request");
  request.path = std::move(*decoded);

  const Route* route = find(request.path, &request.capture);
  if (!route) return Response::text(404, "Not Found");
  if (!method_allowed(route->methods, request.method)) {
    auto res = Response::text(405, "Method Not Allowed");
    res.set_header("Allow", allow_header(route->methods));
    return res;
  }
  Response res;
  // Handler exceptions end here: the details go to the log, and the client sees only a plain 500.
  try {
    res = route->handler(request);
  } catch (const std::exception& e) {
    log::error("vornel::http", "Handler for {} failed: {}", request.path, e.what());
    res = Response::text(500, "Internal Server Error");
  } catch (...) {
    log::error("vornel::http", "Handler for {} failed", request.path);
    res = Response::text(500, "Internal Server Error");
  }
  // Compression runs before the HEAD step, so that HEAD reports the same encoding and length as
  // GET would.
  if (route->options.compress) compress_response(request, res);
  if (request.is_head()) {
    if (!res.header("Content-Length"))
      res.set_header("Content-Length", std::to_string(res.file_path.empty() ? res.body.size() : res.file_size));
    res.body.clear();
    // Without this the connection code would stream the file as the body of a HEAD answer.
    res.file_path.clear();
  }
  return res;
}

// ---- Compression ----

std::string_view encoding_name(Encoding encoding) {
  switch (encoding) {
    case Encoding::Zstd: return "zstd";
    case Encoding::Brotli: return "br";
    case Encoding::Gzip: return "gzip";
    case Encoding::Deflate: return "deflate";
    case Encoding::Identity: break;
  }
  return "identity";
}

// Picks the coding with the highest weight, and on a tie the earlier one in kOrder: "gzip;q=0.8,
// br" gives Brotli (1000 against 800), "gzip, br, zstd" gives Zstd.
Encoding choose_encoding(std::optional<std::string_view> accept_encoding) {
  if (!accept_encoding) return Encoding::Identity;
  // q-values in thousandths; -1 = not named.
  constexpr std::array<Encoding, 4> kOrder{Encoding::Zstd, Encoding::Brotli, Encoding::Gzip, Encoding::Deflate};
  // Not named and refused must stay apart: in "gzip;q=0, *" gzip keeps its 0 while the others take
  // the star's 1000.
  std::array<int, 4> q{-1, -1, -1, -1};
  int star = -1;
  std::string_view value = *accept_encoding;
  while (!value.empty()) {
    auto comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    auto semi = item.find(';');
    std::string_view name = trim(item.substr(0, semi));
    int quality = 1000;
    if (semi != std::string_view::npos) {
      std::string_view params = item.substr(semi + 1);
      while (!params.empty()) {
        auto next = params.find(';');
        std::string_view p = trim(params.substr(0, next));
        params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
        if (p.size() >= 2 && lower(p[0]) == 'q' && p[1] == '=') {
          std::string_view v = trim(p.substr(2));
          // 0, 0.5, 1, 1.000: at most three decimals.
          int whole = 0, frac = 0, digits = 0;
          std::size_t i = 0;
          if (i < v.size() && (v[i] == '0' || v[i] == '1')) whole = v[i++] - '0';
          else { quality = 0; break; }
          if (i < v.size() && v[i] == '.') {
            ++i;
            while (i < v.size() && digits < 3 && v[i] >= '0' && v[i] <= '9') {
              frac = frac * 10 + (v[i++] - '0');
              ++digits;
            }
          }
          // Pads to thousandths: "0.5" has read 5 with one digit and becomes 500. A value such as
          // "1.5" is cut to 1000.
          while (digits < 3) { frac *= 10; ++digits; }
          quality = std::min(1000, whole * 1000 + frac);
        }
      }
    }
    if (name.empty()) continue;
    if (name == "*") { star = quality; continue; }
    for (std::size_t i = 0; i < kOrder.size(); ++i) {
      if (iequals(name, encoding_name(kOrder[i])) || (kOrder[i] == Encoding::Gzip && iequals(name, "x-gzip")))
        q[i] = std::max(q[i], quality);
    }
  }
  Encoding best = Encoding::Identity;
  int best_q = 0;
  for (std::size_t i = 0; i < kOrder.size(); ++i) {
    int v = q[i] >= 0 ? q[i] : star;
    // Being strict, this never picks a weight of 0 or -1 and keeps the earlier coding on a tie.
    if (v > best_q) {
      best_q = v;
      best = kOrder[i];
    }
  }
  return best;
}

namespace {

// `window_bits` also chooses the wrapper: 15 writes the zlib format, and adding 16 writes gzip.
std::optional<std::string> zlib_compress(std::string_view data, int window_bits) {
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out;
  // The buffer holds the worst case, so one deflate call with Z_FINISH must reach the stream's
  // end; any other result is a failure.
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  std::size_t written = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(written);
  return out;
}

}  // namespace

std::optional<std::string> compress(Encoding encoding, std::string_view data) {
  switch (encoding) {
    case Encoding::Identity: return std::string(data);
    case Encoding::Gzip: return zlib_compress(data, 15 + 16);
    // HTTP's "deflate" means the zlib format, not a bare deflate stream.
    case Encoding::Deflate: return zlib_compress(data, 15);
    case Encoding::Brotli: {
      std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
      // In: the room in the buffer; out: the bytes written.
      std::size_t size = out.size();
      if (!BrotliEncoderCompress(4, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                 reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                 reinterpret_cast<std::uint8_t*>(out.data())))
        return std::nullopt;
      out.resize(size);
      return out;
    }
    case Encoding::Zstd: {
      std::string out(ZSTD_compressBound(data.size()), '\0');
      std::size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
      // Zstd returns errors in the size itself, so this test has to come before the resize.
      if (ZSTD_isError(size)) return std::nullopt;
      out.resize(size);
      return out;
    }
  }
  return std::nullopt;
}

// Decides whether the body may be encoded at all before asking what the client accepts. Bodies
// under 32 bytes gain nothing, and a streamed file is not in memory to be compressed.
Encoding response_encoding(const Request& request, const Response& response) {
  if (response.body.size() < 32 || !response.file_path.empty()) return Encoding::Identity;
  if (response.status < 200 || response.status == 204 || response.status == 304) return Encoding::Identity;
  if (response.header("Content-Encoding") || response.header("Content-Range")) return Encoding::Identity;
  if (auto type = response.header("Content-Type")) {
    // gRPC does its own message compression inside its framing; gRPC-Web is let through.
    if (type->starts_with("application/grpc") && !type->starts_with("application/grpc-web")) return Encoding::Identity;
    // Events have to reach the client as they are written, not gathered by a compressor.
    if (type->starts_with("text/event-stream")) return Encoding::Identity;
  }
  return choose_encoding(request.header("Accept-Encoding"));
}

// Vary tells caches that the stored answer depends on the client's Accept-Encoding.
void set_encoded_body(Response& response, Encoding encoding, std::string encoded) {
  response.body = std::move(encoded);
  response.set_header("Content-Encoding", encoding_name(encoding));
  response.set_header("Vary", "Accept-Encoding");
}

void compress_response(const Request& request, Response& response) {
  Encoding encoding = response_encoding(request, response);
  if (encoding == Encoding::Identity) return;
  auto encoded = compress(encoding, response.body);
  // The response is changed only after compression succeeded; a failure sends the plain body.
  if (!encoded) return;
  set_encoded_body(response, encoding, std::move(*encoded));
}

// Blocks until the server stops; only a failure to bind comes back as an error.
Status serve_on_loopback(Router router, std::uint16_t port, std::size_t threads) {
  auto server = Server::bind({.host = "127.0.0.1", .port = port, .threads = threads}, std::move(router));
  if (!server) return std::unexpected(std::move(server).error());
  (*server)->run();
  return {};
}

}  // namespace vornel::http
