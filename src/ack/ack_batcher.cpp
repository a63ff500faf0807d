/*
 * Gathers successful acknowledgements into one batch per incident and hands each finished comment
 * text to the sink. A success passes the repeat cache, is written to the journal and joins the
 * table, which starts its batch's timer again; a failure goes straight to the sink. The timer's
 * request returns through onFlush, which flushes the batch only if nothing has joined it since.
 * Batches from the journal enter the same cache and table, so resumeBatches has to run before the
 * first onAck.
 */
#include "ack/ack_batcher.h"

#include <algorithm>

#include "base/log.h"
#include "files/netstring.h"
#include "text/crypto.h"

namespace tandrel {

namespace {

// Sorts a copy, so the batch keeps its order of arrival. E10 comes before E2, as bytes are
// compared, not numbers.
std::string joinSorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());  // byte order
  std::string joined;
  for (const auto& n : names) {
    if (!joined.empty()) joined += ", ";
    joined += n;
  }
  return joined;
}

// Unit E4 on incident 24-1 gives the base64 of 24-1-E4-ack. The station is left out, so the same
// unit reported from another station is a repeat.
std::string duplicateKey(const AckEvent& ack) {
  return base64Encode(ack.IncidentID + "-" + ack.Unit + "-ack");
}

}  // namespace

// Release 2.3.0's records carry no checksum.
constexpr std::string_view kJournalVersion = "ack/2";
constexpr std::string_view kUncheckedJournalVersion = "ack/1";

std::string journalRecord(const AckEvent& ack) {
  std::string record;
  appendNetstring(record, kJournalVersion);
  appendNetstring(record, ack.IncidentID);
  appendNetstring(record, ack.Station);
  appendNetstring(record, ack.Unit);
  appendChecksum(record);
  return record;
}

// Field 0 is the version and counts among the 4. AckEvent takes the unit before the station, the
// reverse of the record, hence f[3] before f[2]; the status is not stored because only successes
// are journalled.
Result<AckEvent> ackOfRecord(std::string_view record) {
  auto fields = readCheckedRecord(record, kJournalVersion, 4, kUncheckedJournalVersion);
  if (!fields.ok()) return fields.status();
  const auto& f = fields.value();
  return AckEvent{std::string(f[1]), std::string(f[3]), std::string(f[2]), "ack"};
}

void SuccessBatch::Add(const std::string& station, const std::string& unit) {
  if (!station.empty() && seenSta.insert(station).second) Stations.push_back(station);
  if (!unit.empty() && seenUnit.insert(unit).second) Units.push_back(unit);
}

// The clock is copied into now_, not moved, because cache_ and lastClean_ are initialised from the
// parameter afterwards.
AckBatcher::AckBatcher(CommentSink sink, std::unique_ptr<DiskQueue> journal,
                       AckBatchTimings timings, Clock now)
    : sink_(std::move(sink)),
      journal_(std::move(journal)),
      timings_(timings),
      now_(now),
      cache_(kAckCacheRetention, now),
      lastClean_(now()),
      flushQueue_(std::make_shared<Channel<FlushRequest>>(128)) {}

AckBatcher::~AckBatcher() {
  ending_.request_stop();
  for (auto& [incident, entry] : table_) {
    if (entry.timer) entry.timer->stop();
  }
}

void AckBatcher::onAck(const AckEvent& ack) {
  tlog::info("Received SCU ack: {} - inc# {}", ack.Unit, ack.IncidentID);
  if (ack.Status == "ack") {
    addSuccess(ack);
    return;
  }
  // Failures are neither batched nor checked for repeats: each is news.
  sink_(ack.IncidentID, "[VARNEL] STATION ALERTING FAILURE: " + ack.Station + " - " + ack.Unit);
}

void AckBatcher::resumeBatches() {
  if (!journal_) return;
  size_t resumed = 0;
  for (const auto& id : journal_->ids()) {
    auto bytes = journal_->read(id);
    auto ack = bytes.ok() ? ackOfRecord(bytes.value()) : Result<AckEvent>(bytes.status());
    // Only a record that was read but not decoded counts as damaged; one that could not be read
    // stays for a later run.
    if (bytes.ok() && !ack.ok()) {
      journal_->setAside(id, ack.status().message(), damaged_);
      continue;
    }
    if (!ack.ok()) {
      tlog::error("Unable to read the acknowledgement {}/{}, it is left there: {}",
                  journal_->directory(), id, ack.status().message());
      continue;
    }
    // The result is ignored: each decoded record must join a batch so that its id is removed with
    // the comment, and SuccessBatch::Add drops repeated names.
    cache_.AddToCache(duplicateKey(ack.value()));
    addToBatch(ack.value(), id);
    ++resumed;
  }
  if (resumed > 0) tlog::info("Acknowledgements of an earlier run batched again: {}", resumed);
}

void AckBatcher::addSuccess(const AckEvent& ack) {
  // Comes before the lookup, since an expired key still counts as a repeat until it is cleaned
  // out.
  cleanIfDue();
  // Recorded as the acknowledgement joins its batch: from here on it is
  // held (in the batch and the journal, then in its comment) until posted.
  if (cache_.AddToCache(duplicateKey(ack))) {
    tlog::info("Skipping duplicate ack for unit {} on incident {}", ack.Unit, ack.IncidentID);
    return;
  }
  addToBatch(ack, writeToJournal(ack));
}

std::optional<std::string> AckBatcher::writeToJournal(const AckEvent& ack) {
  if (!journal_) return std::nullopt;
  auto id = journal_->push(journalRecord(ack));
  if (!id.ok()) {
    tlog::error(
        "Unable to keep the acknowledgement of unit {} on incident {} on disk, it is kept in "
        "memory only: {}",
        ack.Unit, ack.IncidentID, id.status().message());
    return std::nullopt;
  }
  return id.value();
}

void AckBatcher::addToBatch(const AckEvent& ack, std::optional<std::string> journalId) {
  auto [it, created] = table_.try_emplace(ack.IncidentID);
  BatchEntry& entry = it->second;
  if (created) entry.batch.IncidentID = ack.IncidentID;
  entry.batch.Add(ack.Station, ack.Unit);
  if (journalId) entry.journalIds.push_back(std::move(*journalId));
  entry.unitlessSince.reset();
  // Two acknowledgements bring gen to 2, so a request queued by the first timer with gen 1 is
  // refused by onFlush.
  ++entry.gen;
  if (entry.timer) entry.timer->stop();
  // The timer only posts; the generation tells a stale one from the latest.
  entry.timer.emplace(
      [queue = flushQueue_, ending = ending_.get_token(),
       request = FlushRequest{ack.IncidentID, entry.gen}] { queue->put(request, ending); });
  entry.timer->reset(timings_.flushAfter);
}

// Needs no null test on journal_: ids are collected only when there is a journal.
void AckBatcher::forget(const BatchEntry& entry) {
  for (const auto& id : entry.journalIds) {
    Status st = journal_->remove(id);
    if (!st.ok()) {
      tlog::error(
          "Unable to remove an acknowledgement from the disk, its comment will be made "
          "again at the next start: {}",
          st.message());
    }
  }
}

// True also when flush makes no comment because the batch has no unit yet.
bool AckBatcher::onFlush(const FlushRequest& request) {
  auto it = table_.find(request.incident);
  if (it == table_.end() || it->second.gen != request.gen) return false;
  flush(request.incident);
  return true;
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
  // Kept on disk unless its comment is: then the next run makes it again.
  if (sink_(incident, std::move(text))) forget(entry);
  // Comes last, as entry refers into the table. The batch goes even when the sink returned false,
  // so this batcher does not try again.
  table_.erase(it);
}

void AckBatcher::cleanIfDue() {
  auto now = now_();
  if (now - lastClean_ < timings_.cleanEvery) return;
  cache_.Clean();
  lastClean_ = now;
  // A batch that never got a unit would otherwise stay for the whole run.
  std::erase_if(table_, [&](const auto& item) {
    const auto& since = item.second.unitlessSince;
    if (!since || now - *since < timings_.unitlessKept) return false;
    // Without this the next run would take the discarded batch up again from the journal.
    forget(item.second);
    return true;
  });
}

std::vector<std::string> AckBatcher::incidents() const {
  std::vector<std::string> names;
  for (const auto& item : table_) names.push_back(item.first);
  return names;
}

}  // namespace tandrel
