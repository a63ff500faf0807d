/*
 * Encodes comments as checksummed netstring records and keeps them in a bounded queue, mirrored on
 * disk when the DiskQueue could be opened. Records of an earlier run and new comments both enter
 * through pushLocked, so the limits and the numbering apply to both alike. A consumer calls
 * oldest, which copies the front entry and leaves it queued, and then remove, which finds that
 * entry again by its place. The deque, byte total, place counter and gauge are shared under mu_,
 * which the functions ending in Locked expect to be held already.
 */
#include "flex/pending_comments.h"

#include <algorithm>
#include <charconv>

#include "base/log.h"
#include "base/uuid.h"
#include "files/netstring.h"

namespace tandrel {

namespace {

// A number as std::to_string writes it, the one spelling of each.
template <class Int>
bool parseInt(std::string_view text, Int& out) {
  // from_chars by itself would take "007" or stop quietly at the x of "12x". The end check refuses
  // the second, and the round trip refuses the first, since 7 is written "7".
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && std::to_string(out) == text;
}

}  // namespace

// Release 2.3.0's records carry no checksum.
constexpr std::string_view kRecordVersion = "flex-comment/2";
constexpr std::string_view kUncheckedRecordVersion = "flex-comment/1";

// The order of the fields is the format: commentOfRecord picks them by index, with the version at
// 0 and the text at 5, so a change here needs the same change there.
std::string commentRecord(const std::string& uuid, const FlexCommentData& c) {
  std::string record;
  appendNetstring(record, kRecordVersion);
  appendNetstring(record, uuid);
  appendNetstring(record, std::to_string(c.Timestamp.unixSeconds));
  appendNetstring(record, std::to_string(c.Timestamp.utcOffset));
  appendNetstring(record, c.IncidentNumber);
  appendNetstring(record, c.CommentText);
  appendChecksum(record);
  return record;
}

Result<PendingComment> commentOfRecord(std::string_view record) {
  auto fields = readCheckedRecord(record, kRecordVersion, 6, kUncheckedRecordVersion);
  if (!fields.ok()) return fields.status();
  const auto& f = fields.value();
  PendingComment c;
  c.uuid = f[1];
  if (!parseInt(f[2], c.comment.Timestamp.unixSeconds) ||
      !parseInt(f[3], c.comment.Timestamp.utcOffset)) {
    return Status::Error("the comment's time is not a number");
  }
  c.comment.IncidentNumber = f[4];
  c.comment.CommentText = f[5];
  return c;
}

std::unique_ptr<PendingComments> PendingComments::open(const std::string& dir, Limits limits,
                                                       std::atomic<uint64_t>* damaged) {
  auto disk = DiskQueue::open(dir, limits.bytes);
  if (!disk.ok()) {
    tlog::error("Unable to keep pending Flex comments in {}, they are kept in memory only: {}", dir,
                disk.status().message());
    return std::unique_ptr<PendingComments>(new PendingComments(nullptr, limits));
  }
  std::unique_ptr<PendingComments> store(new PendingComments(std::move(disk.value()), limits));
  for (const auto& id : store->disk_->ids()) {
    auto bytes = store->disk_->read(id);
    auto read =
        bytes.ok() ? commentOfRecord(bytes.value()) : Result<PendingComment>(bytes.status());
    // Only bytes that were read but do not decode are set aside. A failed read says nothing about
    // the contents, so it takes the other branch.
    if (bytes.ok() && !read.ok()) {
      store->disk_->setAside(id, read.status().message(), damaged);
      continue;
    }
    if (!read.ok()) {
      // Never thrown away unread: someone may still want it.
      tlog::error("Unable to read the pending Flex comment {}/{}, it is left there: {}", dir, id,
                  read.status().message());
      continue;
    }
    // The size counted is that of the stored record, as in add, so the byte limit means the same
    // after a restart.
    Entry entry{std::move(read.value()), id, bytes.value().size()};
    // Locked anew for each record and released before size() below, which takes the same
    // non-recursive mutex.
    std::lock_guard<std::mutex> lock(store->mu_);
    store->pushLocked(std::move(entry));
  }
  if (size_t n = store->size(); n > 0) {
    tlog::info("Flex comments of an earlier run waiting to be posted: {}", n);
  }
  return store;
}

bool PendingComments::add(FlexCommentData comment) {
  auto uuid = newUuidV4();
  if (!uuid.ok()) {
    // Its acknowledgements stay in their journal: the next run makes it again.
    tlog::error("Unable to make an identifier for the Flex comment for incident {}: {}",
                comment.IncidentNumber, uuid.status().message());
    return false;
  }
  Entry entry;
  entry.pending.uuid = std::move(uuid.value());
  std::string record = commentRecord(entry.pending.uuid, comment);
  entry.bytes = record.size();
  // Written before mu_ is taken, so a slow disk does not hold up oldest or size. A consumer sees
  // the entry only once its write has succeeded or failed.
  if (disk_) {
    auto id = disk_->push(record);
    if (id.ok()) {
      entry.record = std::move(id.value());
    } else {
      tlog::error(
          "Unable to keep the Flex comment for incident {} on disk, it is kept in memory only: {}",
          comment.IncidentNumber, id.status().message());
    }
  }
  // Read now, because the entry is moved away below.
  bool onDisk = entry.record.has_value();
  entry.pending.comment = std::move(comment);
  std::lock_guard<std::mutex> lock(mu_);
  pushLocked(std::move(entry));
  return onDisk;
}

void PendingComments::pushLocked(Entry entry) {
  // Places are given afresh in each run, starting at 1, and are not part of the record. None is
  // used twice in a run, so a late remove cannot hit another comment.
  entry.pending.place = nextPlace_++;
  bytes_ += entry.bytes;
  entries_.push_back(std::move(entry));
  // The newest always stays: it is what the bound makes room for.
  while ((bytes_ > limits_.bytes || entries_.size() > limits_.comments) && entries_.size() > 1) {
    // With a limit of 400 bytes and entries of 150, the third makes 450 and one drop brings the
    // total back to 300.
    dropOldestLocked();
  }
  // Counted after the drops, so the gauge does not show a number above the limit in between.
  countedLocked();
  added_.notify_all();
}

void PendingComments::dropOldestLocked() {
  Entry oldest = std::move(entries_.front());
  entries_.pop_front();
  bytes_ -= oldest.bytes;
  // An entry has a record id only when disk_ exists, so disk_ is not null here.
  if (oldest.record) (void)disk_->remove(*oldest.record);
  tlog::error(
      "Pending Flex comments are above their limit of {} comments or {} bytes; dropping the "
      "oldest, for incident {}: {}",
      limits_.comments, limits_.bytes, oldest.pending.comment.IncidentNumber,
      oldest.pending.comment.CommentText);
}

std::optional<PendingComment> PendingComments::oldest(std::stop_token stop) {
  std::unique_lock<std::mutex> lock(mu_);
  // The wait returns the predicate's value, so a comment already in the store is still handed out
  // after a stop was requested.
  if (!added_.wait(lock, stop, [&] { return !entries_.empty(); })) return std::nullopt;
  // A copy, so the caller can post it without the lock while the entry itself may be dropped at
  // the limit.
  return entries_.front().pending;
}

void PendingComments::remove(const PendingComment& posted) {
  std::lock_guard<std::mutex> lock(mu_);
  // Searched by place rather than taken from the front: adds during the posting may have dropped
  // this comment and put another one first.
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.pending.place == posted.place; });
  if (it == entries_.end()) return;  // dropped at the limit meanwhile
  if (it->record) {
    // If this fails the entry still leaves memory, so this run does not post it a second time.
    Status st = disk_->remove(*it->record);
    if (!st.ok()) {
      tlog::error(
          "Unable to remove the posted Flex comment from the disk, it will be posted "
          "again at the next start: {}",
          st.message());
    }
  }
  bytes_ -= it->bytes;
  entries_.erase(it);
  countedLocked();
}

void PendingComments::reportTo(Gauge* waiting) {
  std::lock_guard<std::mutex> lock(mu_);
  gauge_ = waiting;
  // Stored at once, so the gauge also shows comments that open loaded before it was attached.
  countedLocked();
}

void PendingComments::countedLocked() {
  if (gauge_) gauge_->store(static_cast<int64_t>(entries_.size()));
}

size_t PendingComments::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

}  // namespace tandrel
