#include "ack/websocket_worker.h"

#include <cstdint>
#include <variant>

#include "ack/ack_batcher.h"
#include "ack/ws_client.h"
#include "base/log.h"
#include "base/thread_name.h"
#include "files/durable.h"

namespace tandrel {

namespace {

// The journal needs no bound of its own: a batch is on it for 5 seconds,
// one that never gets a unit at most 8 hours.
std::unique_ptr<DiskQueue> openJournal() {
  std::string dir = stateDirectory() + "/acks";
  auto journal = DiskQueue::open(dir, UINT64_MAX);
  if (journal.ok()) return std::move(journal.value());
  tlog::error("Unable to keep acknowledgements in {}, they are batched in memory only: {}", dir,
              journal.status().message());
  return nullptr;
}

}  // namespace

void websocketWorker(const TandrelConfigNew& cfg, PendingComments& pending, RelayProgress& progress,
                     std::atomic<uint64_t>& acks, std::stop_token stop) {
  nameThisThread("websocket");
  // Each comment carries the moment its text was made.
  AckBatcher batcher(
      [&pending](const std::string& incident, std::string text) {
        return pending.add(FlexCommentData{incident, std::move(text), localNow()});
      },
      openJournal());
  batcher.reportTo(&progress);
  batcher.resumeBatches();
  auto client = WSClient::NewWSClient({cfg.Cloud.Server, cfg.Cloud.ProviderToken});
  while (auto next = takeEither(client->AckChan, batcher.flushQueue(), stop)) {
    if (auto* ack = std::get_if<AckEvent>(&*next)) {
      acks.fetch_add(1);
      batcher.onAck(*ack);
    } else {
      batcher.onFlush(std::get<FlushRequest>(*next));
    }
  }
}

void startAckWorker(const TandrelConfigNew& cfg, PendingComments& pending, ThreadGroup& threads,
                    RelayProgress& progress, std::atomic<uint64_t>& acks) {
  threads.start([&cfg, &pending, &progress, &acks](std::stop_token stop) {
    websocketWorker(cfg, pending, progress, acks, stop);
  });
}

}  // namespace tandrel
