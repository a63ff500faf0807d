// A queue of records kept as files in one directory, so that what waits in
// it outlives the process: each record is written whole or not at all
// (writeFileDurably), and read back oldest first, also by the next run.
// Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace tandrel {

class DiskQueue {
 public:
  // Opens the queue in `dir`, making the directory (0700) when missing.
  // What a crash left half-written there is removed. `limitBytes` is the
  // size at which the queue counts as full.
  static Result<std::unique_ptr<DiskQueue>> open(const std::string& dir, uint64_t limitBytes);
  // The queue in `dir` when open failed (the directory could not be made
  // or read): empty, and each push makes the directory first, so the queue
  // takes records once the directory can be written. What `dir` held
  // already waits for the next open.
  static std::unique_ptr<DiskQueue> unopened(const std::string& dir, uint64_t limitBytes);
  // The ids of the records in `dir`, oldest first, read without opening the
  // queue: nothing is made or removed, for a reader beside the process that
  // owns it.
  static Result<std::vector<std::string>> recordIds(const std::string& dir);

  // Adds a record at the end and returns its id. It is written even when
  // the queue is full: a record in hand is never turned away for size, the
  // producers are expected to ask full() before they take more work.
  Result<std::string> push(std::string_view record);
  // The ids of the records, oldest first.
  std::vector<std::string> ids() const;
  Result<std::string> read(const std::string& id) const;
  // Removes a record; one that is gone already is no error.
  Status remove(const std::string& id);
  // A record its reader finds damaged leaves the queue and is set aside
  // (setAsideDamaged): the next run does not read it either.
  void setAside(const std::string& id, std::string_view what, std::atomic<uint64_t>* damaged);

  // The records' total size has reached the limit.
  bool full() const;
  uint64_t bytes() const;
  size_t count() const;
  const std::string& directory() const { return dir_; }
  uint64_t limit() const { return limit_; }

 private:
  DiskQueue(std::string dir, uint64_t limit) : dir_(std::move(dir)), limit_(limit) {}
  std::string pathOf(const std::string& id) const { return dir_ + "/" + id; }
  void forget(const std::string& id);

  const std::string dir_;
  const uint64_t limit_;
  std::atomic<bool> made_{true};  // the directory is there

  mutable std::mutex mu_;  // guards what follows
  uint64_t next_ = 1;      // the sequence number of the next record
  uint64_t bytes_ = 0;
  // Each record's size by id; ids sort as they were pushed.
  std::vector<std::pair<std::string, uint64_t>> records_;
};

}  // namespace tandrel
