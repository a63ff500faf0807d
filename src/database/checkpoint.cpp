#include "database/checkpoint.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>

#include "base/log.h"
#include "files/durable.h"
#include "files/files.h"
#include "files/netstring.h"
#include "files/paths.h"
#include "text/timefmt.h"

namespace tandrel {

namespace {

constexpr std::string_view kVersion = "checkpoint/2";

}  // namespace

std::string checkpointFile() { return stateDirectory() + "/database.checkpoint"; }

std::string checkpointCopy(const std::string& file) { return file + ".copy"; }

std::string encodeCheckpoint(int64_t windowStart) {
  std::string record;
  appendNetstring(record, kVersion);
  appendNetstring(record, std::to_string(windowStart));
  appendChecksum(record);
  return record;
}

Result<int64_t> decodeCheckpoint(std::string_view record) {
  // Release 2.3.0 wrote the time alone, in decimal, and an end of line.
  std::string_view digits = record.substr(0, record.size() - 1);
  if (!record.ends_with('\n')) {
    auto fields = readCheckedRecord(record, kVersion, 2);
    if (!fields.ok()) return fields.status();
    digits = fields.value()[1];
  }
  int64_t value = 0;
  auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (err != std::errc() || end != digits.data() + digits.size() ||
      std::to_string(value) != digits) {
    return Status::Error("not a time");
  }
  if (value < 0) return Status::Error("a time before 1970");
  return value;
}

std::optional<int64_t> loadCheckpoint(const std::string& file, std::atomic<uint64_t>* damaged) {
  bool setAside = false;
  for (const std::string& path : {file, checkpointCopy(file)}) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) continue;
    auto text = readWholeFile(path);
    auto value = text.ok() ? decodeCheckpoint(text.value()) : Result<int64_t>(text.status());
    if (value.ok()) return value.value();
    setAsideDamaged(path, value.status().message(), damaged);
    setAside = true;
  }
  // The first run, or a new state directory, has none.
  if (setAside) {
    tlog::error(
        "No usable database checkpoint: rows written while the relay was stopped are not "
        "read; polling starts from now");
  }
  return std::nullopt;
}

Status saveCheckpoint(const std::string& file, int64_t windowStart) {
  const std::string record = encodeCheckpoint(windowStart);
  Status st = writeFileDurably(file, record);
  Status copy = writeFileDurably(checkpointCopy(file), record);
  return st.ok() ? copy : st;
}

int64_t firstWindowStart(std::optional<int64_t> saved, int64_t now, int64_t maxCatchUp) {
  // Rows are stamped in whole seconds: those of the start's own second may
  // come after the start, so the first window reaches back one second.
  if (saved && *saved > now) {
    tlog::error("The database checkpoint {} is ahead of the clock; polling starts from now",
                rfc3339Local(*saved));
  }
  if (!saved || *saved >= now) return now - 1;
  if (*saved < now - maxCatchUp) {
    tlog::warning("The last run stopped at {}; catching up on the last {} hours only",
                  rfc3339Local(*saved), maxCatchUp / 3600);
    return now - maxCatchUp;
  }
  tlog::info("Resuming where the last run stopped: rows since {}", rfc3339Local(*saved));
  return *saved;
}

PollProgress::PollProgress(std::string file, int64_t firstWindowStart, FailureEpisode& saves)
    : file_(std::move(file)), saves_(saves), nextWindowStart_(firstWindowStart) {
  std::lock_guard<std::mutex> lock(mu_);
  saveLocked();
}

uint64_t PollProgress::begin(int64_t windowStart) {
  std::lock_guard<std::mutex> lock(mu_);
  // Numbers only grow, so the first entry of the map is the oldest poll.
  uint64_t poll = nextPoll_++;
  polls_.emplace(poll, Poll{windowStart});
  return poll;
}

void PollProgress::handing(uint64_t poll) {
  std::lock_guard<std::mutex> lock(mu_);
  // Call this before finished(): a poll that has left the map makes at() throw.
  ++polls_.at(poll).pending;
}

void PollProgress::settled(uint64_t poll) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = polls_.find(poll);
  if (it == polls_.end()) return;
  // A count of zero is not enough while items may still come; finished() then removes the poll.
  if (--it->second.pending == 0 && !it->second.handing) polls_.erase(it);
  saveLocked();
}

void PollProgress::finished(uint64_t poll, int64_t nextWindowStart) {
  std::lock_guard<std::mutex> lock(mu_);
  nextWindowStart_ = nextWindowStart;
  // The entry is sure to exist for a begun poll, since settled() never erases one that is still
  // handing over.
  auto it = polls_.find(poll);
  it->second.handing = false;
  if (it->second.pending == 0) polls_.erase(it);
  saveLocked();
}

int64_t PollProgress::checkpoint() const {
  std::lock_guard<std::mutex> lock(mu_);
  return checkpointLocked();
}

int64_t PollProgress::checkpointLocked() const {
  return polls_.empty() ? nextWindowStart_ : polls_.begin()->second.windowStart;
}

// A checkpoint that cannot be written leaves the older one in place: a
// restart then reads more rows again, never fewer.
void PollProgress::saveLocked() {
  int64_t now = checkpointLocked();
  if (saved_ == now) return;
  Status st = makeDirectories(cleanPath(file_ + "/.."), 0700);
  if (st.ok()) st = saveCheckpoint(file_, now);
  if (saves_.changed(st.ok())) {
    if (st.ok()) {
      tlog::info("The database checkpoint is saved again");
    } else {
      tlog::error("Unable to save the database checkpoint: {}", st.message());
    }
  }
  if (st.ok()) saved_ = now;
}

}  // namespace tandrel
