// The client of the cloud service's acknowledgement WebSocket: it connects,
// subscribes to "scu-acks", and puts every usable acknowledgement on
// AckChan. After a lost connection it connects again every 2 seconds, for
// ever; after a close with status 1008 (the token was refused) it stops.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "ack/ack_message.h"
#include "platform/channel.h"
#include "platform/status.h"

class WebSocketConnection;

class WSClient {
 public:
  struct Config {
    std::string Server;   // the cloud host, with a port when not 443
    std::string WSToken;  // the provider token; never logged
  };

  // Connects (in the caller's thread) and starts the read loop on a thread
  // of its own. The client then lives as long as the process.
  static Result<WSClient*> NewWSClient(Config cfg);

  // Opens a connection, makes it the current one and subscribes.
  Status Connect();

  // Ends the current connection's network connection at once, without a
  // closing handshake. Any thread.
  Status Close();

  // Read only by the owner; room for 100, a full queue holds up reading.
  Channel<AckEvent> AckChan{100};

 private:
  explicit WSClient(Config cfg) : cfg_(std::move(cfg)) {}
  void ReadLoop();
  void Reconnect();
  std::shared_ptr<WebSocketConnection> current();

  const Config cfg_;
  std::mutex connMu_;  // guards conn_: Close() may come from another thread
  std::shared_ptr<WebSocketConnection> conn_;
  std::atomic<bool> reconnect_{false};
};
