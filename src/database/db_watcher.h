// Database mode's watcher: connects, selects the queries, and polls the
// database at Database.PollingInterval for ever, handing new rows (or, for
// the avl endpoint, new vehicle positions) to the send workers.
#pragma once

#include <chrono>
#include <ctime>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "config/config.h"
#include "database/checkpoint.h"
#include "delivery/cache.h"
#include "delivery/mode_host.h"
#include "delivery/polls.h"
#include "delivery/progress.h"
#include "delivery/spool.h"
#include "delivery/workitem.h"
#include "files/durable.h"
#include "sql/sql_client.h"

namespace tandrel {

// The JSON of a poll's new rows beyond this size waits for its delivery in
// a file rather than in memory: the first poll after a long pause may find
// a million rows, and the duplicate cache holds their texts already.
inline constexpr size_t kRowsHeldInMemory = size_t{16} << 20;

// What one poll works with; all of it belongs to the poll loop's thread.
struct DbPoll {
  const TandrelConfigNew& cfg;
  const std::vector<std::string>& queries;
  SqlClient& db;
  CacheManager& cache;
  SendChannel& sendChannel;
  Spool* spool = nullptr;            // keeps the items whose delivery fails
  PollProgress* progress = nullptr;  // learns when the poll's items are safe
  uint64_t current = 0;              // the poll under way, for `progress`
  bool failed = false;               // a query of the poll under way failed
  // Requested when the relay stops: an item not yet taken by a send worker
  // is then kept in the spool, as one whose delivery failed.
  std::stop_token stop = {};
  // Told of each cycle; set by the mode's start.
  RelayProgress* relayProgress = nullptr;
  // When the poll under way ended its queries, on the monotonic clock.
  std::chrono::steady_clock::time_point queriesEnded = {};
  // Count the polls and the rows they find; set by the mode's start.
  PollCounters* polls = nullptr;
  std::atomic<uint64_t>* rows = nullptr;
  // Where rows longer than `rowsInMemory` wait, in a file without a name
  // that is sent from there; where it cannot be written they stay in memory.
  std::string spillDirectory = stateDirectory();
  size_t rowsInMemory = kRowsHeldInMemory;
};

// Runs every query with `referenceTime`, drops the rows already delivered,
// and hands the rest over (waiting until a send worker takes each item).
// Returns the time the queries ended, in whole Unix seconds: the work
// items' time (`queriesEnded` holds it on the monotonic clock, the start of
// the next wait); or the fatal line of a configured AVL column that a query
// did not return, or of rows that could not be read back from their file.
Result<time_t> pollDatabase(DbPoll& poll, time_t referenceTime);

// Polls for ever, the first time one interval after the start, each later
// time one interval after the previous poll's queries ended, timed on the
// monotonic clock: a step of the system clock neither stops nor hurries
// the polls. The first poll reads the rows since the checkpoint of
// `progress`; each later one the rows since a second before the previous
// poll's queries began, so a row stamped in that second, or committed
// while they ran, is not missed. That time is the window clock's
// (poll_window.h): it never runs ahead of the time that really passed.
// After a poll with a failed query the window stays where it was, so rows
// written while the database could not be read come with the next poll
// that can. While the spool is full it waits. Ends when the relay stops,
// or with the fatal line that stops it.
Status dbPollLoop(DbPoll poll);

// What database mode keeps while it runs.
struct DbWatch {
  DbWatch(std::unique_ptr<SqlClient> db, const TandrelConfigDatabaseMode& database,
          std::vector<std::string> queries, const std::string& checkpoint, FailureEpisode& saves,
          std::atomic<uint64_t>* damaged);

  std::unique_ptr<SqlClient> db;
  CacheManager cache;
  std::vector<std::string> queries;
  PollProgress progress;
  std::unique_ptr<Spool> spool;
};

// The mode's start: connects (a failure ends the relay through `host.end`
// with status 255), creates the cache, selects the queries and starts the
// poll loop on a thread of `host` (which ends the relay through `host.end`
// when a fatal line stops it), counting in `polls` and `rows`. Returns
// what it keeps meanwhile, or the error that stops it at its start.
Result<std::unique_ptr<DbWatch>> dbWatcher(const TandrelConfigNew& cfg, ModeHost host,
                                           PollCounters& polls, std::atomic<uint64_t>& rows);

}  // namespace tandrel
