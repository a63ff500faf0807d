// The client of the cloud service's acknowledgement WebSocket: it connects,
// subscribes to "scu-acks", and puts every usable acknowledgement on
// AckChan. Whatever ends a connection, or keeps one from opening (the first
// included, and a close with status 1008), it connects again after a pause
// that grows from 2 seconds to a minute, for the life of the process. The
// same failure is logged at most once a minute while it lasts.
#pragma once

#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "ack/ack_message.h"
#include "base/channel.h"
#include "base/status.h"
#include "base/stop.h"

namespace tandrel {

class WebSocketConnection;

class WSClient {
 public:
  struct Config {
    std::string Server;   // the cloud host, with a port when not 443
    std::string WSToken;  // the provider token; never logged
  };

  // Starts the read loop, which connects, on a thread of its own. Ending
  // the client ends its connection and waits for the loop (a connection
  // under way is first given its time limit).
  static std::unique_ptr<WSClient> NewWSClient(Config cfg);

  // Opens a connection, makes it the current one and subscribes.
  Status Connect();

  // Ends the current connection's network connection at once, without a
  // closing handshake. Any thread.
  Status Close();

  // Read only by the owner; room for 100, a full queue holds up reading.
  Channel<AckEvent> AckChan{100};

 private:
  explicit WSClient(Config cfg) : cfg_(std::move(cfg)) {}
  void ReadLoop(std::stop_token stop);
  // Reads from the current connection until it fails, and returns why.
  Status readUntilFailure(std::stop_token stop);
  std::shared_ptr<WebSocketConnection> current();

  const Config cfg_;
  std::mutex connMu_;  // guards conn_: Close() may come from another thread
  std::shared_ptr<WebSocketConnection> conn_;
  ThreadGroup reader_;  // last: it ends before what it uses
};

}  // namespace tandrel
