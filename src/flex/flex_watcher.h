// The Flex poll loop: every polling interval it sends each query to the
// DataExchange server and hands every changed, non-empty response to the
// send workers. A response is compared, by its digest, with the last one
// of the same query: unchanged, it is skipped; changed, it is delivered,
// also when it returns to an earlier state (A, B, A delivers A twice, as
// A is the current state again).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "config/config.h"
#include "delivery/mode_host.h"
#include "delivery/progress.h"
#include "delivery/spool.h"
#include "delivery/workitem.h"
#include "flex/flex_counters.h"
#include "flex/send_query.h"

namespace tandrel {

// `query` with every "@DateVal" replaced by `cycleStart` and then every
// "@PrevDay" by one calendar day before `now`, both as local wall-clock
// times ("14:03:07 05/21/2024").
std::string withPlaceholders(std::string query, int64_t cycleStart, int64_t now);

// What the poll loop keeps from one cycle to the next.
struct FlexPoll {
  std::vector<std::string> queries;
  std::string path;  // the server, "host:port", the Path of every item
  // The digest of each query's last response; empty before the first.
  std::vector<std::string> last;
  Spool* spool = nullptr;  // keeps the responses whose delivery fails
  int failures = 0;        // failed exchanges in a row, over all queries and cycles
  int hits = 0;            // responses in a row already in the cache, 0 to 9
  bool failed = false;     // an exchange of the cycle under way failed
  // Told of each cycle and of the duplicates; set by the mode's start.
  RelayProgress* relayProgress = nullptr;
  // Counts the polls and the answers; set by the mode's start.
  FlexCounters* counters = nullptr;
};

// One poll cycle that began at `cycleStart` (Unix seconds): each query in
// turn through `exchange`, changed responses to `deliver`, the queries
// after a stop request left for the next start. Returns false at the tenth
// failed exchange in a row.
bool pollCycle(FlexPoll& poll, int64_t cycleStart, const DexExchange& exchange,
               const std::function<void(WorkerData)>& deliver, std::stop_token stop = {});

// What the poll keeps while it runs.
struct FlexWatch {
  FlexPoll poll;
  std::unique_ptr<Spool> spool;
};

// Gathers the queries and polls on a thread of `host` until the relay
// stops (or, after too many failures in a row, ends it through
// `host.end`), counting in `counters`. Returns what the poll keeps
// meanwhile, null when the query directory holds no query file (nothing to
// poll), or the error that stops it at its start.
Result<std::unique_ptr<FlexWatch>> flexWatcher(const TandrelConfigNew& cfg, ModeHost host,
                                               FlexCounters& counters);

}  // namespace tandrel
