#pragma once
// The server TLS configuration behind `http::TlsConfig`. Include only from
// the server's .cpp files (it names OpenSSL's context type).
#include <memory>

#include "platform/http_server.hpp"

struct ssl_ctx_st;

namespace vornel::http {

struct TlsConfig {
  // The OpenSSL context: chain, key, TLS 1.2 and 1.3, the ALPN choice of
  // "h2" before "http/1.1". Owned; freed with the configuration.
  std::shared_ptr<ssl_ctx_st> context;
};

}  // namespace vornel::http
