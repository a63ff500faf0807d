#include "ack/ws_client.h"

#include <chrono>
#include <thread>

#include "delivery/cloud.h"
#include "platform/log.h"
#include "platform/thread_name.h"
#include "platform/websocket.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kOpenLimit = 45s;
constexpr auto kReconnectPause = 2s;
constexpr int kPolicyViolation = 1008;  // the service refused the token

}  // namespace

Result<WSClient*> WSClient::NewWSClient(Config cfg) {
  auto* client = new WSClient(std::move(cfg));
  if (Status s = client->Connect(); !s.ok()) {
    delete client;
    return s;
  }
  std::thread(&WSClient::ReadLoop, client).detach();
  return client;
}

Status WSClient::Connect() {
  // The URL carries the token: it goes to no log line and no error text.
  auto opened = WebSocketConnection::open(ackWebSocketUrl(cfg_.Server, cfg_.WSToken), kOpenLimit);
  if (!opened.ok()) {
    return Status::Error("[ERROR - 39] TCP dial error opening WS: " + opened.status().message());
  }
  std::shared_ptr<WebSocketConnection> conn = std::move(opened.value());
  {
    std::lock_guard<std::mutex> lock(connMu_);
    conn_ = conn;
  }
  reconnect_ = false;
  if (Status s = conn->writeText(kAckSubscription); !s.ok()) return s;
  tlog::info("Varnel WS opened successfully");
  return Status();
}

Status WSClient::Close() {
  auto conn = current();
  return conn ? conn->shutdown() : Status();
}

std::shared_ptr<WebSocketConnection> WSClient::current() {
  std::lock_guard<std::mutex> lock(connMu_);
  return conn_;
}

void WSClient::ReadLoop() {
  nameThisThread("ws-read");
  for (;;) {
    auto conn = current();
    auto message = conn->read();
    if (!message.ok()) {
      if (conn->closeCode() == kPolicyViolation) {
        tlog::warning(
            "[ERROR - 40] Varnel Station ack WebSocket failed to authenticate, dropping...");
        conn->shutdown();
        return;
      }
      tlog::error("[ERROR - 40] Varnel WebSocket read error: " + message.status().message() +
                  ", reconnecting...");
      conn->shutdown();
      reconnect_ = true;
      Reconnect();
      continue;
    }
    if (auto ack = ackFromMessage(message.value())) AckChan.put(std::move(*ack));
  }
}

void WSClient::Reconnect() {
  while (reconnect_) {
    std::this_thread::sleep_for(kReconnectPause);
    if (Status s = Connect(); !s.ok()) {
      tlog::error("[ERROR - 44] Varnel websocket reconnect failed: " + s.message());
    }
  }
}
