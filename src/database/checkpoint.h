// Where the next run must start reading rows. Each poll reads the rows
// since its own start of window; a poll's rows are safe once each of its
// items has been delivered, refused for good or kept in the spool. The
// checkpoint is the start of window of the oldest poll that is not yet
// safe (or, when all are, of the next poll), kept in the state directory
// so that the first poll after a restart, a kill included, reads from
// there and rows written meanwhile are delivered. Thread-safe: the poll
// loop begins and finishes polls, send workers settle their items.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

#include "base/episode.h"

namespace tandrel {

// The checkpoint's file: <state directory>/database.checkpoint. A copy is
// kept beside it (checkpointCopy), written after it, and read when the
// file itself cannot be.
std::string checkpointFile();
std::string checkpointCopy(const std::string& file);

// A checkpoint's record carries the checksum of what it holds. Decoding
// fails for a record that is damaged, or holds a time before 1970 (one
// that no run saves and that would overflow what reckons from it); it
// reads the records of release 2.3.0 as well, which carry none.
std::string encodeCheckpoint(int64_t windowStart);
Result<int64_t> decodeCheckpoint(std::string_view record);

// The start of window the last run saved in `file`, else in its copy;
// nothing when neither holds a usable one. A checkpoint that cannot be read
// or decoded (a directory, damaged) is set aside, named and counted in
// `damaged`, so that this run's saves can take its place.
std::optional<int64_t> loadCheckpoint(const std::string& file,
                                      std::atomic<uint64_t>* damaged = nullptr);
// Writes the checkpoint, then its copy.
Status saveCheckpoint(const std::string& file, int64_t windowStart);

// Where the first poll of this run starts: the saved checkpoint, but no
// earlier than `maxCatchUp` before `now` (logged when that applies); a
// second before `now` without one, or with one not before `now` (one
// ahead of the clock is an error line).
int64_t firstWindowStart(std::optional<int64_t> saved, int64_t now, int64_t maxCatchUp);

// The most a restart catches up: a relay started after months does not
// send everything since.
inline constexpr int64_t kMaxCatchUpSeconds = 24 * 3600;

class PollProgress {
 public:
  // `file` is written (durably) whenever the checkpoint moves. Saves that
  // fail come in episodes (a full disk): `saves` learns how they go, and
  // the first failure and the first success after it are logged.
  PollProgress(std::string file, int64_t firstWindowStart, FailureEpisode& saves);

  // A poll begins, reading the rows since `windowStart`; returns its number.
  uint64_t begin(int64_t windowStart);
  // An item of poll `poll` is handed to the send workers.
  void handing(uint64_t poll);
  // One of its items is safe (delivered, refused or kept).
  void settled(uint64_t poll);
  // All its items are handed over; the next poll reads from `nextWindowStart`.
  void finished(uint64_t poll, int64_t nextWindowStart);

  int64_t checkpoint() const;

 private:
  struct Poll {
    int64_t windowStart;
    int pending = 0;      // items handed over and not yet safe
    bool handing = true;  // items may still come
  };
  void saveLocked();
  int64_t checkpointLocked() const;

  const std::string file_;
  FailureEpisode& saves_;
  mutable std::mutex mu_;  // guards what follows
  std::map<uint64_t, Poll> polls_;  // those not yet safe, oldest first
  uint64_t nextPoll_ = 1;
  int64_t nextWindowStart_;
  std::optional<int64_t> saved_;
};

}  // namespace tandrel
