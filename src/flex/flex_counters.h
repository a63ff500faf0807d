// What flex mode counts of its own; its threads keep it current, the
// status line and /metrics read it.
#pragma once

#include <atomic>
#include <cstdint>

#include "delivery/polls.h"
#include "delivery/progress.h"

namespace tandrel {

struct FlexCounters {
  PollCounters polls;
  std::atomic<uint64_t> answers{0};  // changed answers handed over for delivery
  // Station acknowledgements taken from the WebSocket, the comments posted
  // into Flex incidents, and those not yet posted.
  std::atomic<uint64_t> acks{0};
  std::atomic<uint64_t> commentsPosted{0};
  Gauge pendingComments{0};
};

}  // namespace tandrel
