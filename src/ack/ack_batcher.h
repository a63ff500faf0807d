// Turns station acknowledgements into comment texts for Flex incidents. A
// successful acknowledgement ("ack") joins its incident's batch, and once no
// other has arrived for 5 seconds, one comment names every station and unit
// of the batch. Any other status makes a comment of its own at once. The
// same unit acknowledged again for the same incident is skipped.
//
// A successful acknowledgement is written to the journal (a DiskQueue) as it
// joins its batch, and leaves it once the batch's comment is on disk; the
// next run starts with the batches the journal holds. From its arrival on,
// an acknowledgement is held (in its batch and the journal, then in its
// comment) until its comment is posted, so a repeat is skipped only while
// it is held or after that: pending comments are dropped only at their
// limit.
//
// Owned by one thread, the acknowledgement worker; the batch timers only
// post FlushRequests on flushQueue(), which that thread takes and hands to
// onFlush().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "ack/ack_message.h"
#include "base/channel.h"
#include "base/timer.h"
#include "delivery/cache.h"
#include "files/disk_queue.h"

namespace tandrel {

// The successful acknowledgements of one incident.
struct SuccessBatch {
  std::string IncidentID;
  std::vector<std::string> Stations;  // each once, in order of arrival
  std::vector<std::string> Units;
  std::set<std::string> seenSta;
  std::set<std::string> seenUnit;

  // Appends each name that is not empty and not yet in its list.
  void Add(const std::string& station, const std::string& unit);
};

// The journal's record of a successful acknowledgement, with a checksum of
// what it holds. Reading fails for a record that is damaged, and reads the
// records of release 2.3.0 as well, which carry none.
std::string journalRecord(const AckEvent& ack);
Result<AckEvent> ackOfRecord(std::string_view record);

// A batch timer has fired: flush `incident` if its batch is still at `gen`.
struct FlushRequest {
  std::string incident;
  uint64_t gen = 0;
};

struct AckBatchTimings {
  std::chrono::nanoseconds flushAfter = std::chrono::seconds(5);
  std::chrono::nanoseconds cleanEvery = std::chrono::seconds(60);
  // How long a batch that had no unit when its timer fired is kept.
  std::chrono::nanoseconds unitlessKept = std::chrono::hours(8);
};

class AckBatcher {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Receives each comment as it is made: the incident number and the text.
  // Returns whether the comment is on disk.
  using CommentSink = std::function<bool(const std::string& incident, std::string text)>;

  // Without a journal (null) the batches are kept in memory only.
  AckBatcher(CommentSink sink, std::unique_ptr<DiskQueue> journal, AckBatchTimings timings = {},
             Clock now = std::chrono::steady_clock::now);
  // Disarms the batch timers, and lets a timer that waits for room in the
  // flush queue give up; the batches stay in the journal.
  ~AckBatcher();

  // Takes up the batches the journal holds from an earlier run; their
  // comments follow 5 seconds later. A record that is damaged is set aside
  // (DiskQueue::setAside). Called once, before the first onAck.
  void resumeBatches();
  // Keeps the relay's count of cache entries and of duplicates current, and
  // counts the journal's records found damaged. Called before resumeBatches.
  void reportTo(RelayProgress* progress) {
    cache_.reportTo(progress);
    damaged_ = &progress->damagedRecords;
  }
  void onAck(const AckEvent& ack);
  // False for a stale request: the batch was flushed or had another
  // acknowledgement since its timer started.
  bool onFlush(const FlushRequest& request);

  // Room for 128; a firing timer waits while it is full.
  Channel<FlushRequest>& flushQueue() { return *flushQueue_; }

  // The incidents in the batch table (for tests).
  std::vector<std::string> incidents() const;

 private:
  struct BatchEntry {
    SuccessBatch batch;
    std::vector<std::string> journalIds;  // the journal's records of the batch
    std::optional<Timer> timer;
    uint64_t gen = 0;
    // Set when a timer fired on a batch without a unit.
    std::optional<std::chrono::steady_clock::time_point> unitlessSince;
  };

  void addSuccess(const AckEvent& ack);
  // Adds to the incident's batch and starts its timer again.
  void addToBatch(const AckEvent& ack, std::optional<std::string> journalId);
  // The journal's record of `ack`; none without a journal or when it fails.
  std::optional<std::string> writeToJournal(const AckEvent& ack);
  void forget(const BatchEntry& entry);
  void flush(const std::string& incident);
  void cleanIfDue();

  CommentSink sink_;
  std::unique_ptr<DiskQueue> journal_;
  std::atomic<uint64_t>* damaged_ = nullptr;
  AckBatchTimings timings_;
  Clock now_;
  CacheManager cache_;
  std::chrono::steady_clock::time_point lastClean_;
  std::map<std::string, BatchEntry> table_;
  // Shared with the timers, which may fire after their entry is gone.
  std::shared_ptr<Channel<FlushRequest>> flushQueue_;
  // Requested as the batcher ends: no one takes from the queue any more.
  std::stop_source ending_;
};

}  // namespace tandrel
