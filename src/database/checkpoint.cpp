#include "database/checkpoint.h"

#include <charconv>

#include "platform/durable.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/timefmt.h"

namespace tandrel {

std::string checkpointFile() { return stateDirectory() + "/database.checkpoint"; }

std::optional<int64_t> loadCheckpoint(const std::string& file) {
  auto text = readWholeFile(file);
  if (!text.ok()) return std::nullopt;  // the first run, or a new state directory
  const std::string& t = text.value();
  int64_t value = 0;
  auto [end, err] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (err != std::errc() || end == t.data() || std::string_view(end) != "\n") {
    tlog::error("Ignoring the damaged database checkpoint {}", file);
    return std::nullopt;
  }
  return value;
}

int64_t firstWindowStart(std::optional<int64_t> saved, int64_t now, int64_t maxCatchUp) {
  // Rows are stamped in whole seconds: those of the start's own second may
  // come after the start, so the first window reaches back one second.
  if (!saved || *saved >= now) return now - 1;
  if (now - *saved > maxCatchUp) {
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
  uint64_t poll = nextPoll_++;
  polls_.emplace(poll, Poll{windowStart});
  return poll;
}

void PollProgress::handing(uint64_t poll) {
  std::lock_guard<std::mutex> lock(mu_);
  ++polls_.at(poll).pending;
}

void PollProgress::settled(uint64_t poll) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = polls_.find(poll);
  if (it == polls_.end()) return;
  if (--it->second.pending == 0 && !it->second.handing) polls_.erase(it);
  saveLocked();
}

void PollProgress::finished(uint64_t poll, int64_t nextWindowStart) {
  std::lock_guard<std::mutex> lock(mu_);
  nextWindowStart_ = nextWindowStart;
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
  if (st.ok()) st = writeFileDurably(file_, std::to_string(now) + "\n");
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
