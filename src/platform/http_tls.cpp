// Loading the listener's certificate chain and private key from PEM files
// into an OpenSSL server context.
#include "platform/http_tls.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "platform/fd_read.hpp"
#include "platform/text.hpp"

namespace vornel::http {

namespace {

namespace stdfs = std::filesystem;

// Gives the file's bytes, or the system's error text. The descriptor is closed before the read's
// result is examined, so a failed read does not leak it.
std::expected<std::string, std::string> read_whole(const stdfs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::string out;
  int err = fs::read_to_end(fd, out);
  ::close(fd);
  if (err) return std::unexpected(std::string(std::strerror(err)));
  return out;
}

// `label` is the text between "BEGIN " and the closing dashes, by which the loader picks
// certificates and keys; `der` is the body after base64 decoding.
struct PemSection {
  std::string label;
  std::string der;
};

// RFC 7468 sections in file order; text outside sections is ignored. The
// first malformed section (no end line, bad base64) is an error.
std::expected<std::vector<PemSection>, std::string> parse_pem(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  std::vector<PemSection> out;
  std::size_t pos = 0;
  for (;;) {
    auto begin = text.find(kBegin, pos);
    if (begin == std::string_view::npos) return out;
    auto label_start = begin + kBegin.size();
    auto label_end = text.find("-----", label_start);
    auto line_end = text.find('\n', label_start);
    // The header must close on its own line. Otherwise a cut-off header would take the dashes of a
    // later line as its end and swallow the lines between into the label.
    if (label_end == std::string_view::npos || (line_end != std::string_view::npos && label_end > line_end))
      return std::unexpected("malformed section header");
    std::string label(text.substr(label_start, label_end - label_start));
    std::string end_line = "-----END " + label + "-----";
    // For "-----BEGIN CERTIFICATE-----" at offset 0 the label spans 11 to 22 and the body starts
    // at 27, past the five dashes.
    auto body_start = label_end + 5;
    auto end = text.find(end_line, body_start);
    if (end == std::string_view::npos) return std::unexpected("section end \"" + end_line + "\" missing");
    std::string b64;
    for (char c : text.substr(body_start, end - body_start))
      if (c != '\r' && c != '\n' && c != ' ' && c != '\t') b64 += c;
    auto der = text::base64_decode(b64);
    if (!der) return std::unexpected("invalid base64 in section " + label);
    out.push_back({std::move(label), std::move(*der)});
    // Resuming after the end line keeps sections from overlapping and makes the loop advance, so
    // it ends once no further header is found.
    pos = end + end_line.size();
  }
}

// Takes the oldest entry of the thread's OpenSSL error queue and drops the rest, so that a later
// failure does not report leftovers of this one.
std::string openssl_error() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown TLS error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

int select_alpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen,
                void*) {
  // Each name follows its length byte, so the list is 1 + 2 + 1 + 8 = 12 bytes; the `- 1` leaves
  // out the literal's final zero. It is static because `*out` may point into it after the callback
  // returns.
  static constexpr unsigned char kServer[] = "\x02h2\x08http/1.1";
  unsigned char* chosen = nullptr;
  unsigned char chosen_len = 0;
  // Server order: h2 first, then http/1.1.
  if (SSL_select_next_proto(&chosen, &chosen_len, kServer, sizeof kServer - 1, in, inlen) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_ALERT_FATAL;  // no_application_protocol
  *out = chosen;
  *outlen = chosen_len;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

// Both files are found, read and split into sections before OpenSSL is involved. Each failure
// returns a message, and the shared pointer frees a half-built context on the way out.
Result<std::shared_ptr<const TlsConfig>> load_tls_config(const std::filesystem::path& cert,
                                                          const std::filesystem::path& key) {
  // A path exists when its metadata can be read.
  auto exists = [](const stdfs::path& p) {
    std::error_code e;
    auto st = stdfs::status(p, e);
    return !e && st.type() != stdfs::file_type::not_found;
  };
  if (!exists(cert) || !exists(key))
    return failf("HTTPS cert or key file not found: {}, {}", cert.string(), key.string());
  auto cert_bytes = read_whole(cert);
  if (!cert_bytes) return failf("Failed to read cert: {}", cert_bytes.error());
  auto key_bytes = read_whole(key);
  if (!key_bytes) return failf("Failed to read key: {}", key_bytes.error());

  auto cert_sections = parse_pem(*cert_bytes);
  if (!cert_sections) return failf("Failed to parse cert: {}", cert_sections.error());
  std::vector<std::string> chain;
  for (auto& s : *cert_sections)
    if (s.label == "CERTIFICATE") chain.push_back(std::move(s.der));

  auto key_sections = parse_pem(*key_bytes);
  if (!key_sections) return failf("Failed to parse key: {}", key_sections.error());
  // Points into `key_sections`, which must stay alive and unchanged until the key is decoded. The
  // first section with a known label wins; others, such as "EC PARAMETERS", are passed over.
  const PemSection* key_section = nullptr;
  int key_kind = 0;  // EVP type; 0 for PKCS#8
  for (const auto& s : *key_sections) {
    if (s.label == "RSA PRIVATE KEY") key_kind = EVP_PKEY_RSA;
    else if (s.label == "EC PRIVATE KEY") key_kind = EVP_PKEY_EC;
    else if (s.label == "PRIVATE KEY") key_kind = 0;
    else continue;
    key_section = &s;
    break;
  }
  if (!key_section) return fail("No private key found in key file");

  // Errors left on this thread by earlier OpenSSL work would otherwise show up in the messages
  // below.
  ERR_clear_error();
  auto build_error = [](std::string text) { return failf("Failed to build TLS config: {}", text); };
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!ctx) return build_error(openssl_error());
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION);
  // On a server this means that clients are not asked for a certificate.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  if (chain.empty()) return build_error("no certificate in the certificate file");
  // File order matters: the first certificate becomes the server's own, the later ones its chain.
  // An undecodable first one is an error, while an undecodable later one is skipped.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(chain[i].data());
    // The decoder advances the pointer it is given, hence the separate `p`.
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(chain[i].size()));
    if (!x) {
      if (i == 0) return build_error("invalid certificate: " + openssl_error());
      continue;
    }
    int ok = i == 0 ? SSL_CTX_use_certificate(ctx.get(), x) : SSL_CTX_add1_chain_cert(ctx.get(), x);
    // Both calls above take a reference of their own, so this one is released whether they
    // succeeded or not.
    X509_free(x);
    if (ok != 1) return build_error(openssl_error());
  }
  const auto* kp = reinterpret_cast<const unsigned char*>(key_section->der.data());
  long klen = static_cast<long>(key_section->der.size());
  // The two older labels name the key type, which the decoder must be told; for PKCS#8 the type is
  // found from the data itself.
  EVP_PKEY* pkey = key_kind ? d2i_PrivateKey(key_kind, nullptr, &kp, klen) : d2i_AutoPrivateKey(nullptr, &kp, klen);
  if (!pkey) return build_error("unsupported or invalid private key: " + openssl_error());
  int used = SSL_CTX_use_PrivateKey(ctx.get(), pkey);
  EVP_PKEY_free(pkey);
  if (used != 1) return build_error(openssl_error());
  // Needs both the certificate and the key in place, so it comes after the two are set.
  if (SSL_CTX_check_private_key(ctx.get()) != 1)
    return build_error("the private key does not match the certificate: " + openssl_error());
  // OpenSSL calls this only for clients that send an ALPN list; the others connect without a
  // protocol being chosen.
  SSL_CTX_set_alpn_select_cb(ctx.get(), select_alpn, nullptr);
  auto config = std::make_shared<TlsConfig>();
  config->context = std::move(ctx);
  return std::shared_ptr<const TlsConfig>(std::move(config));
}

}  // namespace vornel::http
