// A WebSocket client connection (RFC 6455, version 13) over TLS, through
// Boost.Beast. The server's certificate and host name are checked against
// the system's trusted roots (SSL_CERT_FILE and SSL_CERT_DIR honoured); an
// HTTPS proxy named by the environment is used through a CONNECT tunnel.
//
// Thread safety: one thread reads and writes; shutdown() may be called from
// any thread, also while read() waits.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"

namespace tandrel {

class WebSocketConnection {
 public:
  ~WebSocketConnection();
  WebSocketConnection(const WebSocketConnection&) = delete;
  WebSocketConnection& operator=(const WebSocketConnection&) = delete;

  // Opens "wss://host[:port]/path?query" (port 443 when none is given):
  // name lookup, TCP, proxy tunnel, TLS and the opening handshake must all
  // finish within `limit`. No extra header, subprotocol or compression.
  // Error texts never quote the URL's path or query.
  static Result<std::unique_ptr<WebSocketConnection>> open(const std::string& url,
                                                           std::chrono::nanoseconds limit);

  Status writeText(std::string_view message);

  // One data message (text or binary).
  struct Message {
    std::string data;
    bool tooLarge = false;  // it was longer than the limit: no data
  };

  // Waits, without a time limit, for the next whole data message. One
  // longer than `limit` bytes is read to its end and thrown away as it
  // comes, so it costs no memory, and the connection stays. Pings are
  // answered, and a close from the server is answered as the closing
  // handshake requires and then fails the read.
  Result<Message> read(size_t limit);

  // The status code of the server's close frame once read() has failed on
  // one; 0 when the server sent none (a lost connection, a local failure).
  int closeCode() const;

  // Ends the network connection at once, without a closing handshake.
  Status shutdown();

  struct Impl;

 private:
  explicit WebSocketConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tandrel
