#pragma once
// The socket of an upgraded HTTP connection. Include only from .cpp files
// (Asio must not spread through headers that others include).
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "platform/http_server.hpp"

namespace vornel::http {

class UpgradedConnection {
 public:
  UpgradedConnection(boost::asio::ip::tcp::socket socket, std::string buffered)
      : socket(std::move(socket)), buffered(std::move(buffered)) {}

  // The connection, on the server's executor; the server no longer touches it.
  boost::asio::ip::tcp::socket socket;
  // Bytes the server had read past the request's end (the client's first
  // frames, when it did not wait for the answer); normally empty.
  std::string buffered;
  // The server's own port for this connection. Set by the server, since the
  // socket of an upgraded TLS connection is a local pair with no port.
  unsigned local_port = 0;
};

}  // namespace vornel::http
