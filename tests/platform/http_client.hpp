/*
 * Lets a test put exact request bytes on the wire and take the answers apart into status, headers
 * and body. RawConnection connects in its constructor, so ok() has to be checked before send().
 * read_answer() calls fill() until the head and then the announced body are in buffer_, and
 * removes just those bytes, so further answers can be read from the same connection.
 * http_request() does all of this for a single request.
 */
#pragma once
// A tiny blocking HTTP/1.1 client over a raw socket, for tests of the local
// servers: it sends the bytes it is given and parses one answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vornel::test {

struct HttpAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Names are compared without regard to case, and the first match wins. Repeated headers all stay
  // in the vector, in the order received.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (n.size() != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < n.size() && same; ++i)
        same = std::tolower(static_cast<unsigned char>(n[i])) == std::tolower(static_cast<unsigned char>(name[i]));
      if (same) return v;
    }
    return std::nullopt;
  }
};

class RawConnection {
 public:
  // `address` is IPv4 or (with a colon) IPv6.
  explicit RawConnection(std::uint16_t port, const char* address = "127.0.0.1") {
    int rc = -1;
    if (std::string_view(address).find(':') != std::string_view::npos) {
      fd_ = ::socket(AF_INET6, SOCK_STREAM, 0);
      sockaddr_in6 sa{};
      sa.sin6_family = AF_INET6;
      sa.sin6_port = htons(port);
      ::inet_pton(AF_INET6, address, &sa.sin6_addr);
      rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } else {
      fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(port);
      ::inet_pton(AF_INET, address, &sa.sin_addr);
      rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    // A failed connect leaves fd_ at -1, the state that ok() and the destructor test for.
    if (rc != 0 && fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Two copies would both close the same descriptor.
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool send(std::string_view data) {
    // The kernel may accept only part of the data, so the rest is sent in further rounds.
    while (!data.empty()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
      // could end the test process.
      auto n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads more bytes into the buffer, waiting at most `timeout_ms`; false on
  // end of stream, error or timeout.
  bool fill(int timeout_ms = 10000) {
    pollfd p{fd_, POLLIN, 0};
    // The limit holds for one call, so an answer arriving in pieces may take longer in all.
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char chunk[65536];
    auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  // One answer; `head` means the request was HEAD (no body follows).
  std::optional<HttpAnswer> read_answer(bool head = false) {
    std::size_t end;
    // The buffer is searched before any read, since an earlier call may already have brought in
    // this answer.
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    HttpAnswer a;
    std::string_view text(buffer_.data(), end);
    auto line_end = text.find("\r\n");
    std::string_view status_line = text.substr(0, line_end);
    // The status code takes characters 9 to 11, as in "HTTP/1.1 200", so a shorter line has none.
    if (status_line.size() < 12) return std::nullopt;
    a.status = std::stoi(std::string(status_line.substr(9, 3)));
    std::string_view rest = line_end == std::string_view::npos ? std::string_view() : text.substr(line_end + 2);
    while (!rest.empty()) {
      auto e = rest.find("\r\n");
      std::string_view line = rest.substr(0, e);
      auto colon = line.find(':');
      std::string value(line.substr(colon + 1));
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      a.headers.emplace_back(std::string(line.substr(0, colon)), value);
      // text stops before the blank line, so the last header has no line break after it.
      if (e == std::string_view::npos) break;
      rest.remove_prefix(e + 2);
    }
    // This ends the life of text and rest, which point into buffer_; the answer holds copies of
    // its own.
    buffer_.erase(0, end + 4);
    // Without a Content-Length the body stays empty, and bytes after the head remain in buffer_.
    // Chunked bodies are not decoded.
    std::size_t length = 0;
    if (auto cl = a.header("Content-Length")) length = std::stoul(*cl);
    // These answers have no body even when they announce a length; waiting for one would last
    // until the timeout.
    if (head || a.status == 204 || a.status == 304 || a.status / 100 == 1) length = 0;
    while (buffer_.size() < length)
      if (!fill()) return std::nullopt;
    a.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return a;
  }

  // Gives access to bytes received but not yet taken by read_answer().
  std::string& buffer() { return buffer_; }

 private:
  int fd_ = -1;
  std::string buffer_;
};

// One request on a fresh connection: "METHOD target", extra header lines
// (each ending in "\r\n"), a body.
inline std::optional<HttpAnswer> http_request(std::uint16_t port, std::string_view method, std::string_view target,
                                              std::string_view extra_headers = {}, std::string_view body = {}) {
  RawConnection c(port);
  if (!c.ok()) return std::nullopt;
  std::string req;
  req.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n");
  req.append(extra_headers);
  // An empty body sends no Content-Length, so a test that wants a zero there passes it in
  // extra_headers.
  if (!body.empty()) req.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  req.append("\r\n").append(body);
  if (!c.send(req)) return std::nullopt;
  return c.read_answer(method == "HEAD");
}

}  // namespace vornel::test
