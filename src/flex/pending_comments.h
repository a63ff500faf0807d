// The comments waiting to be posted into Flex incidents, oldest first. Each
// is on disk (a DiskQueue record) from the moment it is added until it has
// been posted, so a restart, even after kill -9, posts it then; one that
// cannot be written is kept in memory for this run, with an error line.
// What the store holds is bounded: past the limit the oldest comments go.
//
// Thread-safe: the acknowledgement worker adds, the submitter takes the
// oldest and removes it once it is posted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "delivery/progress.h"
#include "files/disk_queue.h"
#include "text/zoned_time.h"

namespace tandrel {

// One comment to post.
struct FlexCommentData {
  std::string IncidentNumber;  // the Flex incident, written into LongTermCallID
  std::string CommentText;
  ZonedTime Timestamp;  // when the comment was made, in the zone it was made in
};

// A comment in the store, with the identifier it is posted under: the same
// at every attempt and after a restart, so a server that took an attempt
// whose answer was lost can tell the repeat.
struct PendingComment {
  uint64_t place = 0;  // its place in this run's store
  std::string uuid;
  FlexCommentData comment;
};

// A comment's record in the store, with a checksum of what it holds.
// Reading fails for a record that is damaged, and reads the records of
// release 2.3.0 as well, which carry none.
std::string commentRecord(const std::string& uuid, const FlexCommentData& comment);
Result<PendingComment> commentOfRecord(std::string_view record);

class PendingComments {
 public:
  // What the store may hold: one file a comment, so their number counts as
  // much as their size.
  struct Limits {
    uint64_t bytes;
    size_t comments;
  };

  // Opens the store in `dir` (made when missing) with what an earlier run
  // left there; a record that is damaged is set aside (DiskQueue::setAside)
  // and counted in `damaged`. Without a usable directory it logs one error
  // line and keeps comments in memory only.
  static std::unique_ptr<PendingComments> open(const std::string& dir, Limits limits,
                                               std::atomic<uint64_t>* damaged = nullptr);

  // Adds a comment at the end and returns whether it is on disk. Past a
  // limit the oldest comments are dropped, each with an error line. A
  // comment that cannot have an identifier is not added: an error line
  // says so.
  bool add(FlexCommentData comment);
  // The oldest comment, waiting until there is one; it stays until removed.
  // Nothing once `stop` is requested while the store is empty.
  std::optional<PendingComment> oldest(std::stop_token stop = {});
  // The comment has been posted, or never can be: it leaves the store.
  void remove(const PendingComment& posted);

  size_t size() const;
  // Keeps `waiting` at the number of comments in the store.
  void reportTo(Gauge* waiting);

 private:
  struct Entry {
    PendingComment pending;
    std::optional<std::string> record;  // its id on disk
    uint64_t bytes = 0;
  };

  PendingComments(std::unique_ptr<DiskQueue> disk, Limits limits)
      : disk_(std::move(disk)), limits_(limits) {}
  void pushLocked(Entry entry);
  void dropOldestLocked();
  void countedLocked();

  const std::unique_ptr<DiskQueue> disk_;  // null: memory only
  const Limits limits_;
  mutable std::mutex mu_;  // guards what follows
  std::condition_variable_any added_;
  std::deque<Entry> entries_;  // oldest first
  uint64_t bytes_ = 0;
  uint64_t nextPlace_ = 1;
  Gauge* gauge_ = nullptr;
};

}  // namespace tandrel
