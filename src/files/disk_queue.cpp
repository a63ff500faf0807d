/*
 * Keeps a queue of records in a directory, one file each, beside an in-memory list of their names
 * and sizes. open rebuilds that list from the directory, so records outlast a restart. push lists
 * a record once its file is written, and remove drops the entry once the file is gone. Counts,
 * totals and ids come from the list alone, while read goes to the disk. The mutex guards the list,
 * the byte total and the next number, and is not held during file access.
 */
#include "files/disk_queue.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "files/durable.h"
#include "files/files.h"

namespace tandrel {

namespace {

constexpr std::string_view kSuffix = ".rec";
constexpr int kDigits = 16;

// Ids are the sequence number with leading zeros, so that byte order is
// the order they were pushed in.
std::string idOf(uint64_t sequence) {
  char text[kDigits + 1];
  // 42 becomes "0000000000000042.rec"; without the zeros "10" would sort before "9".
  std::snprintf(text, sizeof text, "%0*llu", kDigits, static_cast<unsigned long long>(sequence));
  return std::string(text) + std::string(kSuffix);
}

// The sequence number of a record's name; 0 for any other name.
uint64_t sequenceOf(std::string_view name) {
  // Sixteen decimal digits fit in 64 bits, so the sum below cannot overflow.
  if (name.size() != kDigits + kSuffix.size() || name.substr(kDigits) != kSuffix) return 0;
  uint64_t n = 0;
  for (char c : name.substr(0, kDigits)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

Result<std::unique_ptr<DiskQueue>> DiskQueue::open(const std::string& dir, uint64_t limitBytes) {
  Status made = makeDirectories(dir, 0700);
  if (!made.ok()) return made;
  auto names = listDirectory(dir);
  if (!names.ok()) return names.status();
  std::unique_ptr<DiskQueue> q(new DiskQueue(dir, limitBytes));
  for (const auto& name : names.value()) {
    if (isTemporaryName(name)) {
      // No push of this object can be under way yet, so no temporary file of its own is deleted
      // here.
      unlink(q->pathOf(name).c_str());
      continue;
    }
    uint64_t sequence = sequenceOf(name);
    if (sequence == 0) continue;
    auto st = statPath(q->pathOf(name));
    if (!st.ok()) continue;
    auto size = static_cast<uint64_t>(st.value().st_size);
    q->records_.emplace_back(name, size);
    q->bytes_ += size;
    // New ids must sort after those found: with records 3 and 7 the next number is at least 8.
    q->next_ = std::max(q->next_, sequence + 1);
  }
  return q;
}

Result<std::vector<std::string>> DiskQueue::recordIds(const std::string& dir) {
  auto names = listDirectory(dir);
  if (!names.ok()) return names.status();
  std::vector<std::string> ids;
  for (auto& name : names.value()) {
    if (sequenceOf(name) != 0) ids.push_back(std::move(name));
  }
  return ids;
}

std::unique_ptr<DiskQueue> DiskQueue::unopened(const std::string& dir, uint64_t limitBytes) {
  std::unique_ptr<DiskQueue> q(new DiskQueue(dir, limitBytes));
  // Nothing on disk is touched here; the first push creates the directory.
  q->made_ = false;
  return q;
}

Result<std::string> DiskQueue::push(std::string_view record) {
  if (!made_) {
    if (Status made = makeDirectories(dir_, 0700); !made.ok()) return made;
    made_ = true;
  }
  std::string id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Each push takes its own number under the lock, then writes its own file without holding it.
    // A failed write just leaves a gap in the numbers.
    id = idOf(next_++);
  }
  Status st = writeFileDurably(pathOf(id), record);
  if (!st.ok()) return st;
  std::lock_guard<std::mutex> lock(mu_);
  // Concurrent pushes may finish out of order; the list stays sorted.
  auto at = std::upper_bound(records_.begin(), records_.end(), id,
                             [](const std::string& i, const auto& r) { return i < r.first; });
  records_.emplace(at, id, record.size());
  bytes_ += record.size();
  return id;
}

std::vector<std::string> DiskQueue::ids() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  out.reserve(records_.size());
  for (const auto& r : records_) out.push_back(r.first);
  return out;
}

Result<std::string> DiskQueue::read(const std::string& id) const { return readWholeFile(pathOf(id)); }

Status DiskQueue::remove(const std::string& id) {
  // A file already gone counts as removed. After another error the entry stays listed, so the
  // removal can be tried again.
  if (unlink(pathOf(id).c_str()) != 0 && errno != ENOENT) {
    return pathError("remove", pathOf(id), errno);
  }
  forget(id);
  return Status();
}

void DiskQueue::setAside(const std::string& id, std::string_view what,
                         std::atomic<uint64_t>* damaged) {
  setAsideDamaged(pathOf(id), what, damaged);
  forget(id);
}

void DiskQueue::forget(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto at = std::find_if(records_.begin(), records_.end(),
                         [&](const auto& r) { return r.first == id; });
  // An id that is not listed changes nothing, so a repeated removal cannot subtract its size
  // twice.
  if (at != records_.end()) {
    bytes_ -= at->second;
    records_.erase(at);
  }
}

bool DiskQueue::full() const {
  std::lock_guard<std::mutex> lock(mu_);
  // push does not check the limit, so the total may pass it: with a limit of 100 and 90 held, a
  // record of 30 makes 120.
  return bytes_ >= limit_;
}

uint64_t DiskQueue::bytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return bytes_;
}

size_t DiskQueue::count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return records_.size();
}

}  // namespace tandrel
