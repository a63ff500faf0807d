// The acknowledgement worker: reads the station acknowledgements of the
// cloud service's WebSocket and adds the comments they make to the pending
// Flex comments.
#pragma once

#include <atomic>
#include <cstdint>
#include <stop_token>

#include "base/stop.h"
#include "config/config.h"
#include "delivery/progress.h"
#include "flex/pending_comments.h"

namespace tandrel {

// Connects (Cloud.Server, Cloud.ProviderToken) and batches until `stop` is
// requested, taking up first the batches an earlier run left in the state
// directory. A batch not yet made a comment stays in the journal. Each
// acknowledgement taken counts in `acks`.
void websocketWorker(const TandrelConfigNew& cfg, PendingComments& pending, RelayProgress& progress,
                     std::atomic<uint64_t>& acks, std::stop_token stop);

// Starts websocketWorker on a thread of `threads`: the comment producer of
// flex mode.
void startAckWorker(const TandrelConfigNew& cfg, PendingComments& pending, ThreadGroup& threads,
                    RelayProgress& progress, std::atomic<uint64_t>& acks);

}  // namespace tandrel
