// The acknowledgement worker: reads the station acknowledgements of the
// cloud service's WebSocket and adds the comments they make to the pending
// Flex comments.
#pragma once

#include "config/config.h"
#include "flex/pending_comments.h"

namespace tandrel {

// Connects (Cloud.Server, Cloud.ProviderToken) and batches for the rest of
// the run, taking up first the batches an earlier run left in the state
// directory.
void websocketWorker(const TandrelConfigNew& cfg, PendingComments& pending);

// Starts websocketWorker on a thread of its own: the comment producer of
// flex mode.
void startAckWorker(const TandrelConfigNew& cfg, PendingComments& pending);

}  // namespace tandrel
