#include "ack/ack_batcher.h"

#include <algorithm>

#include "platform/crypto.h"
#include "platform/log.h"

namespace {

std::string joinSorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());  // byte order
  std::string joined;
  for (const auto& n : names) {
    if (!joined.empty()) joined += ", ";
    joined += n;
  }
  return joined;
}

}  // namespace

void SuccessBatch::Add(const std::string& station, const std::string& unit) {
  if (!station.empty() && seenSta.insert(station).second) Stations.push_back(station);
  if (!unit.empty() && seenUnit.insert(unit).second) Units.push_back(unit);
}

AckBatcher::AckBatcher(CommentSink sink, AckBatchTimings timings, Clock now)
    : sink_(std::move(sink)),
      timings_(timings),
      now_(now),
      cache_(kAckCacheRetention, now),
      lastClean_(now()),
      flushQueue_(std::make_shared<Channel<FlushRequest>>(128)) {}

void AckBatcher::onAck(const AckEvent& ack) {
  tlog::info("Received SCU ack: {} - inc# {}", ack.Unit, ack.IncidentID);
  if (ack.Status == "ack") {
    addSuccess(ack);
    return;
  }
  // Failures are neither batched nor checked for repeats: each is news.
  sink_(ack.IncidentID, "[VARNEL] STATION ALERTING FAILURE: " + ack.Station + " - " + ack.Unit);
}

void AckBatcher::addSuccess(const AckEvent& ack) {
  cleanIfDue();
  if (cache_.AddToCache(base64Encode(ack.IncidentID + "-" + ack.Unit + "-ack"))) {
    tlog::info("Skipping duplicate ack for unit {} on incident {}", ack.Unit, ack.IncidentID);
    return;
  }
  auto [it, created] = table_.try_emplace(ack.IncidentID);
  BatchEntry& entry = it->second;
  if (created) entry.batch.IncidentID = ack.IncidentID;
  entry.batch.Add(ack.Station, ack.Unit);
  entry.unitlessSince.reset();
  ++entry.gen;
  if (entry.timer) entry.timer->stop();
  // The timer only posts; the generation tells a stale one from the latest.
  entry.timer.emplace([queue = flushQueue_, request = FlushRequest{ack.IncidentID, entry.gen}] {
    queue->put(request);
  });
  entry.timer->reset(timings_.flushAfter);
}

void AckBatcher::onFlush(const FlushRequest& request) {
  auto it = table_.find(request.incident);
  if (it == table_.end() || it->second.gen != request.gen) return;  // stale
  flush(request.incident);
}

void AckBatcher::flush(const std::string& incident) {
  auto it = table_.find(incident);
  if (it == table_.end()) return;
  BatchEntry& entry = it->second;
  if (entry.batch.Units.empty()) {
    // Kept: a later acknowledgement with a unit sends these stations too.
    entry.unitlessSince = now_();
    return;
  }
  std::string text = "[VARNEL] Station Alerted: " + joinSorted(entry.batch.Stations) + " - " +
                     joinSorted(entry.batch.Units);
  if (entry.timer) entry.timer->stop();
  table_.erase(it);
  sink_(incident, std::move(text));
}

void AckBatcher::cleanIfDue() {
  auto now = now_();
  if (now - lastClean_ < timings_.cleanEvery) return;
  cache_.Clean();
  lastClean_ = now;
  // A batch that never got a unit would otherwise stay for the whole run.
  std::erase_if(table_, [&](const auto& item) {
    const auto& since = item.second.unitlessSince;
    return since && now - *since >= timings_.unitlessKept;
  });
}

std::vector<std::string> AckBatcher::incidents() const {
  std::vector<std::string> names;
  for (const auto& item : table_) names.push_back(item.first);
  return names;
}
