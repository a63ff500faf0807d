#include "database/db_watcher.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "base/log.h"
#include "base/stop.h"
#include "base/thread_name.h"
#include "config/error_texts.h"
#include "database/connection.h"
#include "database/poll_window.h"
#include "database/queries.h"
#include "database/rows.h"
#include "delivery/cloud.h"
#include "delivery/hand_over.h"
#include "files/spilling_text.h"
#include "text/crypto.h"

namespace tandrel {

namespace {

// What a poll gathers from its queries. The new rows' JSON texts go
// straight into the array that is logged as "Serialized rows" and becomes
// the delivery's data, the one copy of them the poll holds; a large one
// waits in a file.
struct Batch {
  explicit Batch(const DbPoll& poll) : array(poll.spillDirectory, poll.rowsInMemory) {
    array.append("[");
  }
  SpillingText array;  // then the rows, separated by commas
  size_t rows = 0;
  // For the avl endpoint, which reads columns by name: each new row.
  struct Position {
    std::shared_ptr<const RowLayout> layout;
    std::vector<std::string> values;
  };
  std::vector<Position> positions;
};

// ODBC configurations have no database name; the connection string is no
// fit for a work item.
std::string itemPath(const TandrelConfigNew& cfg) {
  return cfg.Database->DatabaseName.value_or("odbc");
}

// `data`, or for rows that wait in a file, `file`: the send worker encodes
// it as it posts it.
void hand(DbPoll& poll, std::string data, std::shared_ptr<const OpenFile> file, time_t ts) {
  WorkerData item;
  item.Data = std::move(data);
  item.DataFile = std::move(file);
  item.ModTime = static_cast<double>(ts);
  item.Path = itemPath(poll.cfg);
  item.Keep = true;
  item.LogAsRows = true;
  item.SpoolOnFailure = poll.spool;
  if (PollProgress* progress = poll.progress) {
    uint64_t current = poll.current;
    progress->handing(current);
    // An item that was neither delivered nor kept holds the checkpoint at
    // its poll, so the next start reads its rows again.
    item.Settle = [progress, current](Delivery outcome, long) {
      if (outcome == Delivery::Delivered || outcome == Delivery::Kept) progress->settled(current);
    };
  }
  // Not taken before the relay stops: kept as if its delivery had failed.
  // One the spool cannot take stays unsettled, so the checkpoint makes the
  // next start read its rows again.
  handOver(poll.sendChannel, poll.spool, std::move(item), poll.stop);
}

void runOneQuery(DbPoll& poll, const std::string& query, time_t referenceTime, bool avl,
                 Batch& batch) {
  auto rows = runQuery(poll.cfg, query, poll.db, referenceTime);
  if (!rows.ok()) {
    tlog::error(kError23ExecuteQuery + rows.status().message());
    poll.failed = true;
    return;
  }
  SqlRows& result = *rows.value();
  auto layout = std::make_shared<const RowLayout>(result.columns());
  std::vector<std::string> values;
  std::string json;  // one row at a time
  while (result.next()) {
    Status st = result.read(values);
    if (!st.ok()) {
      tlog::error(kError25ScanRows + st.message());
      continue;
    }
    json.clear();
    layout->appendJson(json, values);
    if (poll.cache.AddToCache(json)) {
      tlog::info("Ignoring cached record: {}", json);
      continue;
    }
    if (avl) {
      batch.positions.push_back({layout, values});
    } else {
      if (batch.rows > 0) batch.array.append(",");
      batch.array.append(json);
    }
    ++batch.rows;
  }
  if (!result.close().ok()) {
    tlog::warning(
        "[WARNING] Unable to close query cursor, it will expire on its own but performance may be impacted");
  }
}

Status sendPositions(DbPoll& poll, const Batch& batch, time_t ts) {
  for (const auto& row : batch.positions) {
    auto built = buildAvlWorkerData(*poll.cfg.Avl, *row.layout, row.values);
    if (!built.ok()) return built.status();
    const std::optional<AvlWorkerData>& position = built.value();
    if (!position) continue;
    auto json = avlJson(*position);
    if (!json.ok()) {
      tlog::error(kError26AvlJson + json.status().message());
      continue;
    }
    if (poll.cache.AddToCache(json.value())) {
      tlog::info("Not sending cached data");
      continue;
    }
    hand(poll, std::move(json.value()), nullptr, ts);
  }
  return Status();
}

// The base64 text of `text`, encoded piece by piece; each piece's memory
// goes back to the system once encoded, so the poll holds the rows once,
// as JSON or as base64, never both whole.
Result<std::string> base64Releasing(SpillingText& text) {
  constexpr size_t kPiece = size_t{3} << 20;  // whole groups of three: no padding inside
  std::string out;
  out.reserve(4 * ((text.size() + 2) / 3));
  std::string piece(kPiece, '\0');
  for (uint64_t at = 0; at < text.size(); at += kPiece) {
    auto got = text.readAt(at, piece.data(), kPiece);
    if (!got.ok()) return got.status();
    appendBase64(out, std::string_view(piece.data(), got.value()));
    text.release(at + kPiece);
  }
  return out;
}

// Fails when the rows could not be read back (a full disk, then a failing
// one): the cache has seen them, so the relay ends with the fatal line
// before the checkpoint passes them, and its next start reads them again.
Status sendRows(DbPoll& poll, Batch& batch, time_t ts) {
  batch.array.append("]");
  std::shared_ptr<const OpenFile> file = batch.array.finish();
  if (!batch.array.failure().ok()) {
    tlog::warning("Unable to keep the poll's rows in a file, they are held in memory: {}",
                  batch.array.failure().message());
  }
  Status logged = tlog::writeRead(
      tlog::Level::Info, "Serialized rows: ", batch.array.size(),
      [&](uint64_t at, char* out, size_t n) { return batch.array.readAt(at, out, n); });
  if (!logged.ok()) {
    tlog::error("The serialized rows could not be logged whole: " + logged.message());
  }
  if (file) {
    hand(poll, "", std::move(file), ts);
    return Status();
  }
  auto data = base64Releasing(batch.array);
  if (!data.ok()) return Status::Error(kError26RowsJson + data.status().message());
  hand(poll, std::move(data.value()), nullptr, ts);
  return Status();
}

}  // namespace

Result<time_t> pollDatabase(DbPoll& poll, time_t referenceTime) {
  const bool avl = deliveryEndpoint(poll.cfg.Cloud) == Endpoint::Avl;
  Batch batch(poll);
  for (const auto& query : poll.queries) runOneQuery(poll, query, referenceTime, avl, batch);
  time_t lastQueryTs = time(nullptr);
  poll.queriesEnded = std::chrono::steady_clock::now();
  if (poll.rows) poll.rows->fetch_add(batch.rows);

  if (batch.rows == 0) {
    tlog::info("Query returned no results");
  } else if (avl) {
    if (Status st = sendPositions(poll, batch, lastQueryTs); !st.ok()) return st;
  } else if (Status st = sendRows(poll, batch, lastQueryTs); !st.ok()) {
    return st;
  }
  poll.cache.Clean();
  return lastQueryTs;
}

Status dbPollLoop(DbPoll poll) {
  nameThisThread("db-poll");
  tlog::info("Database watcher started");
  const int64_t timeOffset = poll.cfg.Database->TimeOffset.value_or(0);
  const auto interval = std::chrono::seconds(poll.cfg.Database->PollingInterval);
  int64_t windowStart = poll.progress->checkpoint();
  WindowClock clock = startWindowClock(readClocks());
  auto queriesEnded = std::chrono::steady_clock::now();
  const auto bound = cycleBound(interval);
  cycleCompleted(*poll.relayProgress, bound);
  // Waiting for the service to take what the spool holds is no fault of
  // the loop's: a restart would not mend it.
  const auto waiting = [&] { cycleCompleted(*poll.relayProgress, bound); };
  while (!poll.stop.stop_requested()) {
    const auto wait = queriesEnded + interval - std::chrono::steady_clock::now();
    if (wait > std::chrono::nanoseconds::zero()) {
      pauseUnlessStopped(poll.stop, wait);
      continue;
    }
    if (poll.spool && !poll.spool->waitForRoom(poll.stop, waiting)) return Status();
    const WindowClock moved = advanceWindowClock(clock, readClocks());
    reportClockStep(clock, moved);
    clock = moved;
    const int64_t started = windowSeconds(clock);
    const int64_t now = wallSeconds(clock);
    poll.cache.setRetention(rowRetention(*poll.cfg.Database, now - started, now));
    const auto began = std::chrono::steady_clock::now();
    poll.current = poll.progress->begin(windowStart);
    poll.failed = false;
    auto polled = pollDatabase(poll, referenceTime(windowStart, timeOffset, now));
    if (!polled.ok()) return polled.status();
    pollEnded(*poll.polls, began, !poll.failed);
    queriesEnded = poll.queriesEnded;
    if (!poll.failed) windowStart = started - 1;
    poll.progress->finished(poll.current, windowStart);
    cycleCompleted(*poll.relayProgress, bound);
  }
  return Status();
}

DbWatch::DbWatch(std::unique_ptr<SqlClient> db, const TandrelConfigDatabaseMode& database,
                 std::vector<std::string> queries, const std::string& checkpoint,
                 FailureEpisode& saves, std::atomic<uint64_t>* damaged)
    : db(std::move(db)),
      cache(rowRetention(database, 0, time(nullptr))),
      queries(std::move(queries)),
      progress(
          checkpoint,
          firstWindowStart(loadCheckpoint(checkpoint, damaged), time(nullptr), kMaxCatchUpSeconds),
          saves) {}

Result<std::unique_ptr<DbWatch>> dbWatcher(const TandrelConfigNew& cfg, ModeHost host,
                                           PollCounters& polls, std::atomic<uint64_t>& rows) {
  auto connected = connectDatabase(cfg, host.end);
  if (!connected.ok()) {
    host.end(unreachableEnding(connected.status().message()));
    return connected.status();
  }
  auto queries = selectQueries(cfg);
  if (!queries.ok()) return queries.status();
  auto mode = std::make_unique<DbWatch>(
      std::move(connected.value()), *cfg.Database, std::move(queries.value()), checkpointFile(),
      host.progress.checkpointSaves, &host.progress.damagedRecords);
  mode->cache.reportTo(&host.progress);
  mode->spool = startSpool(cfg.Cloud, host.sendChannel, host.threads, host.progress);
  DbPoll poll{cfg,
              mode->queries,
              *mode->db,
              mode->cache,
              host.sendChannel,
              mode->spool.get(),
              &mode->progress,
              0,
              false,
              host.threads.token(),
              &host.progress,
              {},
              &polls,
              &rows};
  host.threads.start([poll, end = host.end](std::stop_token) {
    if (Status st = dbPollLoop(poll); !st.ok()) end(fatalEnding(st.message()));
  });
  host.ready.set();  // connected, and the first poll on its way
  return mode;
}

}  // namespace tandrel
