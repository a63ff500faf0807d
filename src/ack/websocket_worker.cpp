#include "ack/websocket_worker.h"

#include <thread>
#include <variant>

#include "ack/ack_batcher.h"
#include "ack/ws_client.h"
#include "platform/log.h"
#include "platform/thread_name.h"

void websocketWorker(const TandrelConfigNew& cfg, FlexCommentQueue& comments) {
  nameThisThread("websocket");
  auto client = WSClient::NewWSClient({cfg.Cloud.Server, cfg.Cloud.ProviderToken});
  if (!client.ok()) {
    tlog::warning(client.status().message());
    return;
  }
  // Each comment carries the moment its text was made.
  AckBatcher batcher([&comments](const std::string& incident, std::string text) {
    comments.put(FlexCommentData{incident, std::move(text), localNow()});
  });
  Channel<AckEvent>& acks = client.value()->AckChan;
  for (;;) {
    auto next = takeEither(acks, batcher.flushQueue());
    if (auto* ack = std::get_if<AckEvent>(&next)) {
      batcher.onAck(*ack);
    } else {
      batcher.onFlush(std::get<FlushRequest>(next));
    }
  }
}

void startAckWorker(const TandrelConfigNew& cfg, FlexCommentQueue& comments) {
  std::thread(websocketWorker, std::cref(cfg), std::ref(comments)).detach();
}
