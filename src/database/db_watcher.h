// Database mode's watcher: connects, selects the queries, and polls the
// database at Database.PollingInterval for ever, handing new rows (or, for
// the avl endpoint, new vehicle positions) to the send workers.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "config/config.h"
#include "delivery/cache.h"
#include "delivery/workitem.h"
#include "platform/sql_client.h"

// What one poll works with; all of it belongs to the poll loop's thread.
struct DbPoll {
  const TandrelConfigNew& cfg;
  const std::vector<std::string>& queries;
  SqlClient& db;
  CacheManager& cache;
  SendChannel& sendChannel;
};

// Runs every query with `referenceTime`, drops the rows already delivered,
// and hands the rest over (waiting until a send worker takes each item).
// Returns the time the queries ended, in whole Unix seconds: the work
// items' time and the start of the next wait.
time_t pollDatabase(DbPoll& poll, time_t referenceTime);

// Polls for ever, the first time one interval after the start, each later
// time one interval after the previous poll's queries ended.
[[noreturn]] void dbPollLoop(DbPoll poll);

// The mode's entry: connects (a failure ends the process with status 255),
// creates the cache, selects the queries, starts the poll loop on a thread
// of its own and waits for ever.
[[noreturn]] void dbWatcher(const TandrelConfigNew& cfg, SendChannel& sendChannel);
