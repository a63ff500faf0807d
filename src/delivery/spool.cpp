#include "delivery/spool.h"

#include <charconv>

#include "base/log.h"
#include "base/thread_name.h"
#include "config/error_texts.h"
#include "delivery/cloud.h"
#include "delivery/payload.h"
#include "delivery/retry.h"
#include "files/durable.h"
#include "text/crypto.h"
#include "text/timefmt.h"

namespace tandrel {

namespace {

using Clock = std::chrono::steady_clock;

// A record is this line with the checksum (crc32Hex) of all that follows
// it, then the item: "<avl|dispatch> <rows|item> <path length>\n<path>\n"
// and the body to its end. Release 2.3.0 wrote the item after
// kUncheckedMagic alone, without a checksum; such records are still read.
constexpr std::string_view kMagic = "tandrel-spool 2 ";
constexpr std::string_view kUncheckedMagic = "tandrel-spool 1\n";
constexpr size_t kChecksumLine = 8 + 1;
// Items sent again at once once the service answers: enough to empty the
// spool quickly, few enough to leave workers for new items.
constexpr size_t kInFlightWhenAnswering = 4;

// A length in decimal, one spelling for each: no sign, no leading zero.
bool takeLength(std::string_view& text, size_t& length) {
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), length);
  size_t digits = static_cast<size_t>(end - text.data());
  if (err != std::errc() || digits == 0 || (text[0] == '0' && digits > 1)) return false;
  text.remove_prefix(digits);
  return true;
}

Result<SpooledItem> decodeItem(std::string_view record) {
  const Status bad = Status::Error("not a spooled item");
  SpooledItem item;
  for (auto [flag, yes, no] : {std::tuple{&item.avl, "avl ", "dispatch "},
                               std::tuple{&item.logAsRows, "rows ", "item "}}) {
    if (record.starts_with(yes)) {
      *flag = true;
      record.remove_prefix(std::string_view(yes).size());
    } else if (record.starts_with(no)) {
      record.remove_prefix(std::string_view(no).size());
    } else {
      return bad;
    }
  }
  size_t length = 0;
  if (!takeLength(record, length)) return bad;
  // The path and the two line ends around it; a length near 2^64 is past
  // any record's end, not a wrap to a short one.
  if (record.size() < 2 || length > record.size() - 2 || record[0] != '\n' ||
      record[length + 1] != '\n') {
    return Status::Error("the path's length runs past the record");
  }
  item.path = std::string(record.substr(1, length));
  item.body = std::string(record.substr(length + 2));
  return item;
}

}  // namespace

std::string spoolDirectory() { return stateDirectory() + "/spool"; }

std::string encodeSpooledItem(const SpooledItem& item) {
  std::string rest = item.avl ? "avl " : "dispatch ";
  rest += item.logAsRows ? "rows " : "item ";
  rest += std::to_string(item.path.size());
  rest += '\n';
  rest += item.path;
  rest += '\n';
  rest += item.body;
  std::string out(kMagic);
  out += crc32Hex(rest);
  out += '\n';
  return out + rest;
}

Result<SpooledItem> decodeSpooledItem(std::string_view record) {
  if (record.starts_with(kUncheckedMagic)) return decodeItem(record.substr(kUncheckedMagic.size()));
  if (!record.starts_with(kMagic)) return Status::Error("not a spooled item");
  record.remove_prefix(kMagic.size());
  if (record.size() < kChecksumLine || record[kChecksumLine - 1] != '\n') {
    return Status::Error("not a spooled item");
  }
  std::string_view rest = record.substr(kChecksumLine);
  if (record.substr(0, kChecksumLine - 1) != crc32Hex(rest)) {
    return Status::Error("the checksum does not match");
  }
  return decodeItem(rest);
}

Result<std::unique_ptr<Spool>> Spool::open(const std::string& dir, Endpoint endpoint,
                                           uint64_t limitBytes) {
  auto queue = DiskQueue::open(dir, limitBytes);
  if (!queue.ok()) return queue.status();
  return std::unique_ptr<Spool>(new Spool(std::move(queue.value()), endpoint));
}

std::unique_ptr<Spool> Spool::unopened(const std::string& dir, Endpoint endpoint,
                                       uint64_t limitBytes) {
  return std::unique_ptr<Spool>(new Spool(DiskQueue::unopened(dir, limitBytes), endpoint));
}

Result<std::string> Spool::write(const SpooledItem& item) {
  auto id = queue_->push(encodeSpooledItem(item));
  if (writes_->changed(id.ok())) {
    if (id.ok()) {
      tlog::info("The spool {} takes items again", queue_->directory());
    } else {
      tlog::error(kError14SpoolWrite, item.path, id.status().message());
    }
  }
  counted();
  return id;
}

bool Spool::keep(const WorkerData& item, std::string_view body, long refusedWith) {
  auto id = write(SpooledItem{avl(), item.LogAsRows, item.Path, std::string(body)});
  if (!id.ok()) return false;
  std::lock_guard<std::mutex> lock(mu_);
  if (refusedWith) {
    refusedLocked(id.value(), item.Path, refusedWith);
  } else {
    failedLocked(item.Path);
  }
  changedLocked();
  return true;
}

bool Spool::keep(const WorkerData& item, const BodyReader& body, long refusedWith) {
  auto whole = readWhole(body);
  if (!whole.ok()) {
    tlog::error("Unable to keep {}: {}", item.Path, whole.status().message());
    return false;
  }
  return keep(item, whole.value(), refusedWith);
}

// The service failed just now: what waits goes after a pause, not at once.
void Spool::failedLocked(const std::string& path) {
  auto now = Clock::now();
  // Failures during a running pause do not lengthen it. When three workers fail together, the
  // first sets one minute and the other two leave it, instead of driving it to four.
  if (due_ <= now) due_ = now + resendPause(++failures_);
  tlog::error(kError14KeptSpooled, path, formatDuration((due_ - now).count()));
}

// The service answered, and refused this one: it waits on its own, each
// refusal doubling its pause, while the others go as they would.
void Spool::refusedLocked(const std::string& id, const std::string& path, long status) {
  Refusals& refusals = refused_[id];
  auto pause = resendPause(++refusals.count);
  refusals.due = Clock::now() + pause;
  tlog::error(kError14RefusedSpooled, status, path, formatDuration(pause.count()));
}

bool Spool::refusalPauseLocked(const std::string& id, Clock::time_point now,
                               std::optional<Clock::time_point>& next) const {
  auto it = refused_.find(id);
  if (it == refused_.end() || it->second.due <= now) return false;
  if (!next || it->second.due < *next) next = it->second.due;
  return true;
}

// Call with `mu_` held. Waiters compare the counter with the value they saw, which tells a real
// change from a spurious wake-up.
void Spool::changedLocked() {
  ++changes_;
  changed_.notify_all();
}

bool Spool::admit(WorkerData& item) {
  SpooledItem spooled{avl(), item.LogAsRows, item.Path, takeBody(item, endpoint_)};
  std::unique_lock<std::mutex> lock(mu_);
  // Written under the lock the resend loop looks under, and marked under
  // way before that is let go: it is never sent beside its first attempt.
  auto id = write(spooled);
  if (!id.ok()) {
    item.Body = std::move(spooled.body);
    item.SpoolOnFailure = this;
    return false;
  }
  inFlight_.insert(id.value());
  lock.unlock();
  item = spooledItem(id.value(), std::move(spooled));
  return true;
}

void Spool::serviceAnswered() {
  std::lock_guard<std::mutex> lock(mu_);
  answeredLocked();
}

void Spool::answeredLocked() {
  // The usual case while the service works: nothing to reset, so the resend thread is not woken
  // for each delivery.
  if (failures_ == 0 && due_ <= Clock::now()) return;
  failures_ = 0;
  due_ = Clock::now();
  changedLocked();
}

void Spool::reportTo(Gauge* waiting, FailureEpisode* writes, std::atomic<uint64_t>* damaged) {
  gauge_ = waiting;
  if (writes) writes_ = writes;
  damaged_ = damaged;
  counted();
}

void Spool::counted() {
  if (gauge_) gauge_->store(static_cast<int64_t>(queue_->count()));
}

// Blocks the caller while the spool is full, looking again every second. Returns true once there
// is room and false when stopped; `waiting`, if given, runs before each pause.
bool Spool::waitForRoom(std::stop_token stop, const std::function<void()>& waiting) {
  if (!queue_->full()) return true;
  tlog::error(
      "The spool {} is full ({} bytes): no new work is taken until the service takes what waits",
      queue_->directory(), queue_->bytes());
  while (queue_->full()) {
    if (waiting) waiting();
    if (!pauseUnlessStopped(stop, std::chrono::seconds(1))) return false;
  }
  tlog::info("The spool has room again; new work is taken");
  return true;
}

// The oldest record that is due and not under way, waiting until there is
// one. While the service fails, one item at a time tries it.
std::optional<std::string> Spool::nextDue(std::stop_token stop) {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop.stop_requested()) {
    auto now = Clock::now();
    size_t room = failures_ == 0 ? kInFlightWhenAnswering : 1;
    if (now < due_) {
      uint64_t seen = changes_;
      changed_.wait_until(lock, stop, due_, [&] { return changes_ != seen; });
      continue;
    }
    std::optional<Clock::time_point> refusalEnds;
    if (inFlight_.size() < room) {
      for (const auto& id : queue_->ids()) {
        if (inFlight_.count(id) == 0 && unusable_.count(id) == 0 &&
            !refusalPauseLocked(id, now, refusalEnds)) {
          inFlight_.insert(id);
          return id;
        }
      }
    }
    uint64_t seen = changes_;
    if (refusalEnds) {
      changed_.wait_until(lock, stop, *refusalEnds, [&] { return changes_ != seen; });
    } else {
      changed_.wait(lock, stop, [&] { return changes_ != seen; });
    }
  }
  return std::nullopt;
}

std::optional<WorkerData> Spool::load(const std::string& id) {
  auto record = queue_->read(id);
  Result<SpooledItem> item =
      record.ok() ? decodeSpooledItem(record.value()) : Result<SpooledItem>(record.status());
  if (record.ok() && !item.ok()) {
    // What it holds is not what was kept: it is never sent.
    queue_->setAside(id, item.status().message(), damaged_);
    counted();
    std::lock_guard<std::mutex> lock(mu_);
    inFlight_.erase(id);
    return std::nullopt;
  }
  if (item.ok() && item.value().avl != avl()) {
    item = Status::Error("kept for the other endpoint");
  }
  if (!item.ok()) {
    tlog::error(kError14SpoolResend, queue_->directory(), id, item.status().message());
    std::lock_guard<std::mutex> lock(mu_);
    inFlight_.erase(id);
    unusable_.insert(id);
    return std::nullopt;
  }
  return spooledItem(id, std::move(item.value()));
}

WorkerData Spool::spooledItem(const std::string& id, SpooledItem item) {
  WorkerData out;
  out.Path = std::move(item.path);
  out.LogAsRows = item.logAsRows;
  out.Keep = true;
  out.Body = std::move(item.body);
  std::string path = out.Path;
  out.Settle = [this, id, path](Delivery outcome, long refusedWith) {
    settle(id, path, outcome, refusedWith);
  };
  return out;
}

void Spool::settle(const std::string& id, const std::string& path, Delivery outcome,
                   long refusedWith) {
  // Only a delivery ends a record: a refusal waits for its own next try,
  // anything else that did not arrive for the spool's. Kept: handed back
  // untried.
  if (outcome == Delivery::Delivered) {
    if (Status st = queue_->remove(id); !st.ok()) tlog::error(kError14RemoveFile, id, st.message());
    counted();
  }
  std::lock_guard<std::mutex> lock(mu_);
  inFlight_.erase(id);
  if (outcome == Delivery::Delivered) {
    refused_.erase(id);
    answeredLocked();
  } else if (outcome == Delivery::Refused) {
    refusedLocked(id, path, refusedWith);
  } else if (outcome == Delivery::Failed) {
    failedLocked(path);
  }
  changedLocked();
}

void Spool::resendLoop(SendChannel& ch, std::stop_token stop) {
  nameThisThread("resend");
  while (auto id = nextDue(stop)) {
    auto item = load(*id);
    if (!item) continue;
    tlog::info("Sending {} again", item->Path);
    // Not taken before the stop: its record stays for the next start.
    if (auto back = ch.put(std::move(*item), stop)) back->Settle(Delivery::Kept, 0);
  }
}

std::unique_ptr<Spool> startSpool(const TandrelConfigCloud& cloud, SendChannel& ch,
                                  ThreadGroup& threads, RelayProgress& progress) {
  const Endpoint endpoint = deliveryEndpoint(cloud);
  auto opened = Spool::open(spoolDirectory(), endpoint);
  std::unique_ptr<Spool> spool;
  if (opened.ok()) {
    spool = std::move(opened.value());
  } else {
    // Said once with the start-up's own line when the state directory
    // could not be written either.
    if (progress.spoolWrites.changed(false)) {
      tlog::error(
          "Unable to open the spool, failed deliveries are held until it can be written: {}",
          opened.status().message());
    }
    spool = Spool::unopened(spoolDirectory(), endpoint);
  }
  spool->reportTo(&progress.spooled, &progress.spoolWrites, &progress.damagedRecords);
  if (spool->count() > 0) tlog::info("{} kept items wait in the spool", spool->count());
  threads.start([spool = spool.get(), &ch](std::stop_token stop) { spool->resendLoop(ch, stop); });
  return spool;
}

}  // namespace tandrel
