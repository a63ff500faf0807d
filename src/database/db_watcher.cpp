#include "database/db_watcher.h"

#include <chrono>
#include <memory>
#include <thread>

#include "config/error_texts.h"
#include "database/connection.h"
#include "database/queries.h"
#include "database/rows.h"
#include "platform/crypto.h"
#include "platform/log.h"

namespace {

struct BatchRow {
  std::string json;
  // Kept for the avl endpoint only, which reads columns by name.
  std::shared_ptr<const RowLayout> layout;
  std::vector<std::string> values;
};

// ODBC configurations have no database name; the connection string is no
// fit for a work item.
std::string itemPath(const TandrelConfigNew& cfg) {
  return cfg.Database->DatabaseName.value_or("odbc");
}

void hand(DbPoll& poll, std::string data, time_t ts) {
  WorkerData item;
  item.Data = std::move(data);
  item.ModTime = static_cast<double>(ts);
  item.Path = itemPath(poll.cfg);
  item.Keep = true;
  item.LogAsRows = true;
  poll.sendChannel.put(std::move(item));
}

void runOneQuery(DbPoll& poll, const std::string& query, time_t referenceTime, bool keepValues,
                 std::vector<BatchRow>& batch) {
  auto rows = runQuery(poll.cfg, query, poll.db, referenceTime);
  if (!rows.ok()) {
    tlog::error(kError23ExecuteQuery + rows.status().message());
    return;
  }
  SqlRows& result = *rows.value();
  auto layout = std::make_shared<const RowLayout>(result.columns());
  std::vector<std::string> values;
  while (result.next()) {
    Status st = result.read(values);
    if (!st.ok()) {
      tlog::error(kError25ScanRows + st.message());
      continue;
    }
    std::string json = layout->json(values);
    if (poll.cache.AddToCache(json)) {
      tlog::info("Ignoring cached record: {}", json);
      continue;
    }
    if (keepValues) {
      batch.push_back({std::move(json), layout, values});
    } else {
      batch.push_back({std::move(json), nullptr, {}});
    }
  }
  if (!result.close().ok()) {
    tlog::warning(
        "[WARNING] Unable to close query cursor, it will expire on its own but performance may be impacted");
  }
}

void sendPositions(DbPoll& poll, const std::vector<BatchRow>& batch, time_t ts) {
  for (const auto& row : batch) {
    auto position = buildAvlWorkerData(*poll.cfg.Avl, *row.layout, row.values);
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
    hand(poll, std::move(json.value()), ts);
  }
}

void sendRows(DbPoll& poll, std::vector<BatchRow>& batch, time_t ts) {
  // The array is written right behind its log line's text, so the line
  // needs no copy of it: for 100,000 rows it is some 25 MB.
  const std::string_view lead = "Serialized rows: ";
  size_t size = lead.size() + 2;
  for (const auto& row : batch) size += row.json.size() + 1;
  std::string line;
  line.reserve(size);
  line += lead;
  line += '[';
  for (size_t i = 0; i < batch.size(); ++i) {
    if (i > 0) line += ',';
    line += batch[i].json;
    std::string().swap(batch[i].json);  // the copy in the array is enough
  }
  line += ']';
  tlog::info(line);
  std::string data = base64Encode(std::string_view(line).substr(lead.size()));
  std::string().swap(line);
  hand(poll, std::move(data), ts);
}

}  // namespace

time_t pollDatabase(DbPoll& poll, time_t referenceTime) {
  const bool avl = poll.cfg.Cloud.Endpoint == "avl";
  std::vector<BatchRow> batch;
  for (const auto& query : poll.queries) runOneQuery(poll, query, referenceTime, avl, batch);
  time_t lastQueryTs = time(nullptr);

  if (batch.empty()) {
    tlog::info("Query returned no results");
  } else if (avl) {
    sendPositions(poll, batch, lastQueryTs);
  } else {
    sendRows(poll, batch, lastQueryTs);
  }
  poll.cache.Clean();
  return lastQueryTs;
}

void dbPollLoop(DbPoll poll) {
  tlog::info("Database watcher started");
  time_t lastQueryTs = time(nullptr);
  const int64_t timeOffset = poll.cfg.Database->TimeOffset.value_or(0);
  const int64_t interval = poll.cfg.Database->PollingInterval;
  for (;;) {
    // Whole wall-clock seconds: a clock set back delays the next poll, one
    // set forward starts it at once.
    int64_t elapsed = static_cast<int64_t>(time(nullptr)) - lastQueryTs;
    if (elapsed < interval) {
      std::this_thread::sleep_for(std::chrono::seconds(interval - elapsed));
      continue;
    }
    lastQueryTs = pollDatabase(poll, static_cast<time_t>(lastQueryTs - timeOffset));
  }
}

void dbWatcher(const TandrelConfigNew& cfg, SendChannel& sendChannel) {
  // All of these live as long as the process.
  SqlClient& db = *connectDatabase(cfg).release();
  auto& cache = *new CacheManager();
  auto& queries = *new std::vector<std::string>(selectQueries(cfg));
  std::thread(dbPollLoop, DbPoll{cfg, queries, db, cache, sendChannel}).detach();
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}
