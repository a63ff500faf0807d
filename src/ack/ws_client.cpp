#include "ack/ws_client.h"

#include <fmt/format.h>

#include <chrono>
#include <map>

#include "base/log.h"
#include "base/stop.h"
#include "base/thread_name.h"
#include "base/time_scale.h"
#include "config/error_texts.h"
#include "delivery/cloud.h"
#include "net/websocket.h"

namespace tandrel {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr auto kOpenLimit = 45s;
constexpr auto kFirstPause = 2s;
constexpr auto kLongestPause = 1min;
// A connection open this long ends a run of failures: the pause starts
// again at its first length, and every failure is news again.
constexpr auto kSteady = 1min;
constexpr int kPolicyViolation = 1008;  // the service refused the token

// Lets a line through unless the same line went through less than a minute
// ago, so a failure that lasts is logged once a minute.
class RepeatFilter {
 public:
  bool pass(const std::string& line) {
    auto now = SteadyClock::now();
    std::erase_if(logged_, [&](const auto& item) { return now - item.second >= 1min; });
    return logged_.try_emplace(line, now).second;
  }
  void reset() { logged_.clear(); }

 private:
  std::map<std::string, SteadyClock::time_point> logged_;  // line, when
};

}  // namespace

std::unique_ptr<WSClient> WSClient::NewWSClient(Config cfg) {
  std::unique_ptr<WSClient> client(new WSClient(std::move(cfg)));
  client->reader_.start([c = client.get()](std::stop_token stop) { c->ReadLoop(stop); });
  return client;
}

Status WSClient::Connect() {
  // The URL carries the token: it goes to no log line and no error text.
  auto opened = WebSocketConnection::open(ackWebSocketUrl(cfg_.Server, cfg_.WSToken), kOpenLimit);
  if (!opened.ok()) {
    return Status::Error(kError39WebSocketDial + opened.status().message());
  }
  std::shared_ptr<WebSocketConnection> conn = std::move(opened.value());
  {
    std::lock_guard<std::mutex> lock(connMu_);
    conn_ = conn;
  }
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

void WSClient::ReadLoop(std::stop_token stop) {
  nameThisThread("ws-read");
  std::stop_callback closeAtStop(stop, [this] { Close(); });
  RepeatFilter lines;
  int failures = 0;  // connections in a row that did not open or did not last
  for (bool first = true; !stop.stop_requested(); first = false) {
    Status connected = Connect();
    if (stop.stop_requested()) return;
    if (!connected.ok() && first) {
      if (lines.pass(connected.message())) tlog::warning(connected.message());
    } else if (!connected.ok()) {
      std::string line = kError44WebSocketReconnect + connected.message();
      if (lines.pass(line)) tlog::error(line);
    } else {
      auto opened = SteadyClock::now();
      Status failure = readUntilFailure(stop);
      if (stop.stop_requested()) return;
      if (SteadyClock::now() - opened >= kSteady) {
        failures = 0;
        lines.reset();
      }
      if (current()->closeCode() == kPolicyViolation) {
        std::string line = kError40WebSocketAuth;
        if (lines.pass(line)) tlog::warning(line);
      } else {
        std::string line = fmt::format(kError40WebSocketRead, failure.message());
        if (lines.pass(line)) tlog::error(line);
      }
    }
    pauseUnlessStopped(stop, scaledPause(growingPause(++failures, kFirstPause, kLongestPause)));
  }
}

Status WSClient::readUntilFailure(std::stop_token stop) {
  auto conn = current();
  for (;;) {
    auto message = conn->read(kMaxAckMessageBytes);
    if (!message.ok()) {
      conn->shutdown();
      return message.status();
    }
    if (message.value().tooLarge) {
      tlog::error(kError41AckJson + fmt::format("the message is longer than the limit of {} bytes",
                                                kMaxAckMessageBytes));
      continue;
    }
    if (auto ack = ackFromMessage(message.value().data)) {
      if (AckChan.put(std::move(*ack), stop)) return Status::Error("stopping");
    }
  }
}

}  // namespace tandrel
