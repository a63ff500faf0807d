// The submitter of comments into Flex incidents: it posts the comments that
// wait in the store to the DataExchange server, one at a time, oldest
// first. A comment whose exchange fails stays first in line and is tried
// again after a pause that grows; after ten failures in a row the pause is
// long. It leaves the store only once it is posted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include "base/stop.h"
#include "config/config.h"
#include "flex/flex_counters.h"
#include "flex/pending_comments.h"
#include "flex/send_query.h"

namespace tandrel {

struct SubmitterPauses {
  // After the first failed exchange in a row; doubling with each further one.
  std::chrono::nanoseconds first = std::chrono::seconds(1);
  std::chrono::nanoseconds longest = std::chrono::minutes(1);
  std::chrono::nanoseconds afterTenFailures = std::chrono::minutes(5);
};

// Takes the oldest comment of `pending` (waiting until there is one) and
// posts it through `exchange`; `failures` counts the failed exchanges in a
// row. Returns the pause before the next attempt: none after a comment
// posted or dropped as unusable (blank, or no envelope), a growing one after
// a failed exchange. Once `stop` is requested while the store is empty it
// returns at once.
std::chrono::nanoseconds postOldest(PendingComments& pending, const DexExchange& exchange,
                                    int& failures, const SubmitterPauses& pauses,
                                    std::stop_token stop = {});

// Starts, on threads of `threads`, what adds comments to the store, given
// the store; it counts the acknowledgements it takes in `acks`, what it
// keeps in `progress`.
using FlexCommentProducer =
    std::function<void(const TandrelConfigNew& cfg, PendingComments& pending, ThreadGroup& threads,
                       RelayProgress& progress, std::atomic<uint64_t>& acks)>;

// Opens the pending comments in the state directory, starts `startProducer`
// (when given) with them, then the submitter on a thread of `threads`,
// posting through sendQuery until the relay stops, counting in `counters`.
// Returns the store, which
// the caller keeps until those threads have ended; a comment not yet
// posted then stays in it, on disk.
std::unique_ptr<PendingComments> startFlexCommentSubmitter(const TandrelConfigNew& cfg,
                                                           const FlexCommentProducer& startProducer,
                                                           ThreadGroup& threads,
                                                           RelayProgress& progress,
                                                           FlexCounters& counters);

}  // namespace tandrel
