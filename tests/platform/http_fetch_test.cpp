// The outgoing HTTP client against servers on 127.0.0.1: plain HTTP through
// the program's own server, a listener that never answers, and a TLS server
// (raw OpenSSL) with certificates made for the test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/http_fetch.hpp"
#include "platform/http_server.hpp"

namespace vornel::http {
namespace {

namespace stdfs = std::filesystem;

struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
};

TEST(HttpFetch, PostsHeadersAndBodyAndReadsTheStatus) {
  std::mutex mutex;
  Request seen;
  Router router;
  router.route("/hook", kPost, [&](const Request& r) {
    std::lock_guard lock(mutex);
    seen = r;
    return Response::text(500, "no");
  });
  auto server = Server::bind({.host = "127.0.0.1", .port = 0, .threads = 1}, std::move(router));
  ASSERT_TRUE(server);
  (*server)->start();
  ClientRequest request;
  request.method = "POST";
  request.url = fmt::format("http://127.0.0.1:{}/hook?token=secret", (*server)->port());
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer x"}};
  request.body = "{\"a\":1}";
  auto response = send(request);
  ASSERT_TRUE(response) << response.error().chain();
  EXPECT_EQ(response->status, 500u);
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen.body, "{\"a\":1}");
  EXPECT_EQ(seen.query, "token=secret");
  EXPECT_EQ(seen.header("Authorization").value_or(""), "Bearer x");
  EXPECT_EQ(seen.header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(seen.header("Host").value_or(""), fmt::format("127.0.0.1:{}", (*server)->port()));
}

TEST(HttpFetch, BadRequestsFailBeforeAnythingIsSent) {
  Listener listener;  // nothing may connect
  const std::string base = fmt::format("http://127.0.0.1:{}/x", listener.port);
  struct Case {
    std::string url;
    std::vector<Header> headers;
    std::string_view error;
  } cases[] = {
      {base, {{"X-Token", "a\nInjected: 1"}}, "invalid value for the HTTP header `X-Token`"},
      {base, {{"Bad Name", "v"}}, "invalid HTTP header name"},
      {"ftp://example.com/x", {}, "unsupported URL scheme `ftp`"},
      {"https://user:pass@example.com/x", {}, "credentials in the URL are not supported"},
      {"http:///path", {}, "the URL has no host"},
      {"http://example.com:99999/", {}, "the URL's port is not a number from 1 to 65535"},
      {"http://exa mple.com/", {}, "the URL holds a space or a control character"},
      {"example.com/hook", {}, "not an absolute URL"},
  };
  for (const auto& c : cases) {
    ClientRequest request;
    request.method = "POST";
    request.url = c.url;
    request.headers = c.headers;
    auto response = send(request);
    ASSERT_FALSE(response) << c.url;
    EXPECT_EQ(response.error().chain(), c.error) << c.url;
  }
  // Nothing connected: accept would find no pending connection.
  ::fcntl(listener.fd, F_SETFL, O_NONBLOCK);
  EXPECT_LT(::accept(listener.fd, nullptr, nullptr), 0);
}

TEST(HttpFetch, OriginsKeepSchemeAndHostOnly) {
  EXPECT_EQ(url_origin("https://hooks.example.com/services/T000/B000/XXXX?x=1"), "https://hooks.example.com");
  EXPECT_EQ(url_origin("http://127.0.0.1:8080/secret"), "http://127.0.0.1");
  EXPECT_EQ(url_origin("HTTPS://Example.COM"), "https://example.com");
  EXPECT_EQ(url_origin("http://[::1]:99/p"), "http://[::1]");
  EXPECT_EQ(url_origin("https://user:pw@example.com/p"), "<invalid URL>");
  EXPECT_EQ(status_reason(404), "Not Found");
  EXPECT_EQ(status_reason(500), "Internal Server Error");
  EXPECT_EQ(status_reason(299), "<unknown status code>");
}

TEST(HttpFetch, APeerThatNeverAnswersTimesOut) {
  Listener listener;  // accepts into the backlog, never reads or answers
  ClientRequest request;
  request.url = fmt::format("http://127.0.0.1:{}/slow", listener.port);
  request.response_timeout = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  auto response = send(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().chain(), "timed out after 300ms waiting for the response");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// ---- TLS ----

struct Certificate {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  explicit Certificate(const std::string& dns_name) {
    key = EVP_RSA_gen(2048);
    cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(dns_name.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:" + dns_name},
                              std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
  }
  ~Certificate() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  stdfs::path write_pem(const stdfs::path& file) const {
    FILE* f = std::fopen(file.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    return file;
  }
};

// Answers one TLS connection with 204, then ends.
struct TlsServer {
  Listener listener;
  SSL_CTX* ctx = nullptr;
  std::thread thread;
  std::atomic<bool> handshake_ok{false};
  std::string sni;
  explicit TlsServer(const Certificate& c) {
    ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, c.cert);
    SSL_CTX_use_PrivateKey(ctx, c.key);
    thread = std::thread([this] {
      int fd = ::accept(listener.fd, nullptr, nullptr);
      if (fd < 0) return;
      SSL* ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        handshake_ok = true;
        if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) sni = name;
        char buf[4096];
        std::string got;
        while (got.find("\r\n\r\n") == std::string::npos) {
          int n = SSL_read(ssl, buf, sizeof buf);
          if (n <= 0) break;
          got.append(buf, static_cast<std::size_t>(n));
        }
        std::string_view answer = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
        SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(fd);
    });
  }
  ~TlsServer() {
    ::shutdown(listener.fd, SHUT_RDWR);
    if (thread.joinable()) thread.join();
    SSL_CTX_free(ctx);
  }
};

TEST(HttpFetch, TlsPeersAreVerified) {
  const stdfs::path dir = stdfs::temp_directory_path() / fmt::format("vornel-fetch-{}", ::getpid());
  stdfs::create_directories(dir);
  Certificate local("localhost");
  Certificate other("other.example");
  const stdfs::path local_pem = local.write_pem(dir / "local.pem");
  const stdfs::path other_pem = other.write_pem(dir / "other.pem");
  struct Case {
    const Certificate* served;
    std::optional<std::string> ca_file;
    std::string_view expect;  // "" for success, else the start of the error
  } cases[] = {
      // A self-signed certificate is not in the system's trust store.
      {&local, std::nullopt, "TLS handshake failed: certificate verify failed: "},
      // Trusted, and made for the URL's host name.
      {&local, local_pem.string(), ""},
      // Trusted, but for another name.
      {&other, other_pem.string(), "TLS handshake failed: certificate verify failed: hostname mismatch"},
  };
  for (const auto& c : cases) {
    TlsServer server(*c.served);
    ClientRequest request;
    request.method = "POST";
    request.url = fmt::format("https://localhost:{}/hook/secret-token", server.listener.port);
    request.ca_file = c.ca_file;
    request.body = "{}";
    auto response = send(request);
    if (c.expect.empty()) {
      ASSERT_TRUE(response) << response.error().chain();
      EXPECT_EQ(response->status, 204u);
      server.thread.join();  // the server ends after its one answer
      EXPECT_EQ(server.sni, "localhost");
    } else {
      ASSERT_FALSE(response);
      EXPECT_TRUE(response.error().chain().starts_with(c.expect)) << response.error().chain();
      EXPECT_EQ(response.error().chain().find("secret-token"), std::string::npos);
    }
  }
  stdfs::remove_all(dir);
}

}  // namespace
}  // namespace vornel::http
