// The Flex poll loop: every polling interval it sends each query to the
// DataExchange server and hands every new, non-empty response to the send
// workers. Identical responses are recognised by their digest and skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "delivery/cache.h"
#include "delivery/workitem.h"
#include "flex/send_query.h"

// `query` with every "@DateVal" replaced by `cycleStart` and then every
// "@PrevDay" by one calendar day before `now`, both as local wall-clock
// times ("14:03:07 05/21/2024").
std::string withPlaceholders(std::string query, int64_t cycleStart, int64_t now);

// What the poll loop keeps from one cycle to the next.
struct FlexPoll {
  std::vector<std::string> queries;
  std::string path;  // the server, "host:port", the Path of every item
  CacheManager cache;
  int failures = 0;  // failed exchanges in a row, over all queries and cycles
  int hits = 0;      // responses in a row already in the cache, 0 to 9
};

// One poll cycle that began at `cycleStart` (Unix seconds): each query in
// turn through `exchange`, new responses to `deliver`, then the cache is
// cleaned. Returns false at the tenth failed exchange in a row.
bool pollCycle(FlexPoll& poll, int64_t cycleStart, const DexExchange& exchange,
               const std::function<void(WorkerData)>& deliver);

// Gathers the queries and polls on a thread of its own, for ever. Returns
// only when the query directory holds no query file.
void flexWatcher(const TandrelConfigNew& cfg, SendChannel& sendChannel);
