// Database rows and Flex answers whose delivery failed, kept on disk in the
// state directory and sent again, oldest first, across restarts, until the
// service takes them: a failed delivery costs a delay, never the data.
// (Flex answers are written here before their first attempt: nothing else
// keeps a state of the server that has passed.)
//
// Each record holds the request body as it was built, so an item is sent
// again byte for byte. Sending again follows the pauses of kept files (one
// minute, doubling, at most fifteen), one item at a time while the service
// fails; a delivery that succeeds meanwhile ends the pause at once, and
// then up to a few items go at a time until the spool is empty. An item the
// service refused keeps a schedule of its own, the same pauses counted by
// its own refusals: it holds back none of the others, and a delivery of
// another does not send it again any sooner.
//
// Thread-safe: send workers keep items and settle them, the poll loops ask
// whether there is room, and one thread runs resendLoop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "base/episode.h"
#include "base/status.h"
#include "base/stop.h"
#include "config/config.h"
#include "config/endpoint.h"
#include "delivery/progress.h"
#include "delivery/workitem.h"
#include "files/disk_queue.h"
#include "net/http_client.h"

namespace tandrel {

// Where the spool is kept when nothing else is said: <state directory>/spool.
std::string spoolDirectory();
// The size at which the spool counts as full.
inline constexpr uint64_t kSpoolLimitBytes = uint64_t{1} << 30;

// One kept item: what the record on disk holds.
struct SpooledItem {
  bool avl = false;        // the endpoint the body was built for
  bool logAsRows = false;  // how its delivery is logged
  std::string path;
  std::string body;
};
// A record carries the checksum of what it holds. Decoding fails for a
// record that is damaged, cut short or holds more than its item, and reads
// the records of release 2.3.0 as well, which carry none.
std::string encodeSpooledItem(const SpooledItem& item);
Result<SpooledItem> decodeSpooledItem(std::string_view record);

class Spool {
 public:
  // Opens the spool in `dir` for deliveries to `endpoint`.
  static Result<std::unique_ptr<Spool>> open(const std::string& dir, Endpoint endpoint,
                                             uint64_t limitBytes = kSpoolLimitBytes);
  // The spool in `dir` when open failed: it keeps items once `dir` can be
  // made and written.
  static std::unique_ptr<Spool> unopened(const std::string& dir, Endpoint endpoint,
                                         uint64_t limitBytes = kSpoolLimitBytes);

  // Keeps an item whose delivery failed, with the body that was posted;
  // `refusedWith` is the status the service refused it with (0: it failed).
  // False when it could not be written. Writes that fail come in episodes
  // (a full disk): the first failure is logged at error level, the first
  // success after it at info level.
  bool keep(const WorkerData& item, std::string_view body, long refusedWith = 0);
  // The same for a body read as it is sent (data in a file), read whole
  // for the record; one that cannot be read is not kept.
  bool keep(const WorkerData& item, const BodyReader& body, long refusedWith = 0);
  // Writes a new item here before its first attempt and turns it into the
  // spool's own item: its body built, settled against its record (which
  // goes once it is delivered). Settling it as Kept hands it to
  // the spool untried. When it cannot be written, the item goes as it is,
  // to be kept if its delivery fails, and admit returns false.
  bool admit(WorkerData& item);
  // A delivery succeeded: the service is back, so kept items go now.
  void serviceAnswered();

  // Waits while the spool is full: the producers take no new work until
  // the service has taken some of what waits. Logs when it starts waiting
  // and when it goes on, and calls `waiting` every second meanwhile. False
  // when `stop` ended the wait.
  bool waitForRoom(std::stop_token stop, const std::function<void()>& waiting = {});
  bool full() const { return queue_->full(); }
  // The endpoint its items' bodies are built for.
  Endpoint endpoint() const { return endpoint_; }
  size_t count() const { return queue_->count(); }
  // Keeps `waiting` at the number of items in the spool, tells `writes`
  // how its writes go, and counts in `damaged` the records set aside
  // because what they hold is not what was kept. Called before the spool
  // is shared.
  void reportTo(Gauge* waiting, FailureEpisode* writes = nullptr,
                std::atomic<uint64_t>* damaged = nullptr);

  // Hands kept items to the send workers when they are due, until `stop`
  // is requested.
  void resendLoop(SendChannel& ch, std::stop_token stop);

 private:
  Spool(std::unique_ptr<DiskQueue> queue, Endpoint endpoint)
      : queue_(std::move(queue)), endpoint_(endpoint) {}
  bool avl() const { return endpoint_ == Endpoint::Avl; }  // as a record says it
  Result<std::string> write(const SpooledItem& item);
  std::optional<std::string> nextDue(std::stop_token stop);
  std::optional<WorkerData> load(const std::string& id);
  WorkerData spooledItem(const std::string& id, SpooledItem item);
  void settle(const std::string& id, const std::string& path, Delivery outcome, long refusedWith);
  void answeredLocked();
  void failedLocked(const std::string& path);
  void refusedLocked(const std::string& id, const std::string& path, long status);
  // Whether `id` waits out a pause after a refusal at `now`; if so, `next`
  // is brought forward to its end.
  bool refusalPauseLocked(const std::string& id, std::chrono::steady_clock::time_point now,
                          std::optional<std::chrono::steady_clock::time_point>& next) const;
  // Wakes the resend loop to look again.
  void changedLocked();
  void counted();

  const std::unique_ptr<DiskQueue> queue_;
  const Endpoint endpoint_;
  std::mutex mu_;  // guards what follows
  std::condition_variable_any changed_;
  uint64_t changes_ = 0;  // counts the wake-ups of changed_
  std::set<std::string> inFlight_;
  std::set<std::string> unusable_;  // records that cannot be sent: left on disk
  int failures_ = 0;                // deliveries from the spool that failed in a row
  std::chrono::steady_clock::time_point due_{};
  // Records the service refused: their refusals so far, and when each goes again.
  struct Refusals {
    int count = 0;
    std::chrono::steady_clock::time_point due{};
  };
  std::map<std::string, Refusals> refused_;
  Gauge* gauge_ = nullptr;
  FailureEpisode ownWrites_;
  FailureEpisode* writes_ = &ownWrites_;
  std::atomic<uint64_t>* damaged_ = nullptr;
};

// Opens the spool in spoolDirectory() and starts its resendLoop in
// `threads`; the caller keeps the spool until those threads have ended.
// `progress` learns the number of items in the spool, how its writes go
// and the records set aside as damaged. One that cannot be opened is said
// at error level and used as it can be: items that cannot be kept stay
// with their send workers.
std::unique_ptr<Spool> startSpool(const TandrelConfigCloud& cloud, SendChannel& ch,
                                  ThreadGroup& threads, RelayProgress& progress);

}  // namespace tandrel
