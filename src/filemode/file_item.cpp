/*
 * Makes work items out of files, tracks their deliveries and decides what becomes of each file
 * afterwards. queueItem and queueItemNow mark the path in inFlight and pass the item to a send
 * worker; its Settle then calls settleFile, which hands a delivered file to the intake thread for
 * settleDelivered and puts a failed one into resends. resendLoop waits out the pause, reads the
 * file afresh and queues it again. The maps and the arrival counter are used under state.mu. A
 * mark in inFlight must be cleared by settling, by notSent or by a failed hand-over, or later
 * takes of that path would not be queued.
 */
#include "filemode/file_item.h"

#include <algorithm>
#include <vector>

#include "base/log.h"
#include "base/thread_name.h"
#include "config/error_texts.h"
#include "delivery/payload.h"
#include "delivery/retry.h"
#include "files/files.h"
#include "text/crypto.h"
#include "text/timefmt.h"

namespace tandrel {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A file that changed after it was read is sent again after this pause,
// which lets its writer finish.
constexpr auto kChangedPause = 1s;

// Larger files are not held in memory, nor is their base64 text: they are
// read again, piece by piece, as they are hashed and sent.
constexpr off_t kHeldWhole = 4 << 20;
constexpr size_t kPieceBytes = 1 << 20;

// One number for seconds and nanoseconds, so two writes within the same second still differ: 5 s
// and 20 ns give 5000000020.
int64_t nanos(const struct timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

// The files waiting to be sent again changed by `by`.
void countKept(FileModeState& state, int64_t by) {
  if (state.keptFiles) state.keptFiles->fetch_add(by);
}

// Counts the file before it is queued: resendLoop may take it at once, and its subtraction must
// not come before this addition. The due time is on the steady clock, so setting the wall clock
// does not shift it.
void sendLater(FileModeState& state, Resend resend, std::chrono::nanoseconds pause) {
  resend.due = Clock::now() + pause;
  countKept(state, 1);
  state.resends.put(std::move(resend));
}

}  // namespace

bool hasProcessingPath(const TandrelConfigFileMode& files) {
  return files.ProcessingPath && !files.ProcessingPath->empty();
}

std::optional<struct stat> statEntry(const std::string& path) {
  auto status = statLink(path);
  if (status.ok()) return status.value();
  tlog::debug(status.status().message());
  return std::nullopt;
}

bool namedLink(FileModeState& state, const std::string& path, const struct stat& status) {
  if (!S_ISLNK(status.st_mode)) return false;
  {
    std::lock_guard<std::mutex> lock(state.mu);
    // An equal identity means the link was named before, and nothing is logged. A link replaced
    // since then has another identity, which is stored, and it is named again.
    auto [it, first] = state.linksNamed.try_emplace(path, identityOf(status));
    if (!first && it->second == identityOf(status)) return true;
    it->second = identityOf(status);
  }
  tlog::error(kError17SymbolicLink, path);
  return true;
}

bool skipEntry(FileModeState& state, const std::string& path, const struct stat& status) {
  if (S_ISREG(status.st_mode)) return false;
  // With a status from statEntry, which does not follow links, a link to a directory ends here and
  // not in the directory branch.
  if (namedLink(state, path, status)) return true;
  if (S_ISDIR(status.st_mode)) {
    tlog::info("{} is a directory. Skipping", path);
  } else {
    tlog::info("{} is not a regular file. Skipping", path);
  }
  return true;
}

FileIdentity identityOf(const struct stat& status) {
  return {status.st_dev, status.st_ino, status.st_size, nanos(status.st_mtim)};
}

// The size in `status` picks the route: 4194304 bytes are still read whole, one byte more and the
// file is held open instead. `read` is filled from the open or the read, not from `status`, so a
// write between the two does not later pass for a change. On failure `read` is left as it was.
std::optional<FileContent> readEntry(const std::string& path, const struct stat& status,
                                     std::string_view errorPrefix, FileIdentity* read) {
  FileContent content;
  Status failed;
  if (status.st_size > kHeldWhole) {
    auto file = OpenFile::open(path);
    if (file.ok()) {
      *read = identityOf(file.value()->status());
      content.file = std::move(file.value());
    }
    failed = file.status();
  } else {
    struct stat after;
    auto bytes = readRegularFile(path, &after);
    if (bytes.ok()) {
      *read = identityOf(after);
      content.bytes = std::move(bytes.value());
    }
    failed = bytes.status();
  }
  if (!failed.ok()) {
    tlog::error(std::string(errorPrefix) + failed.message());
    return std::nullopt;
  }
  return content;
}

Result<std::string> contentDigest(const FileContent& content) {
  if (!content.file) return sha512Base64(content.bytes);
  Sha512 digest;
  std::string piece(kPieceBytes, '\0');
  // `at` advances by what was really read, so a short read leaves no gap; a read of 0 bytes is the
  // end of the file.
  for (uint64_t at = 0;;) {
    auto got = content.file->readAt(at, piece.data(), piece.size());
    if (!got.ok()) return got.status();
    if (got.value() == 0) break;
    digest.update(std::string_view(piece.data(), got.value()));
    at += got.value();
  }
  return digest.base64();
}

// A held file is encoded whole in memory here, so this is worth calling only when the text is
// really logged. A failed read gives an empty text, not an error.
std::string shownData(const WorkerData& item) {
  if (!item.DataFile) return item.Data;
  BodyReader body = base64FileBody("", item.DataFile, "");
  std::string text(body.size, '\0');
  auto got = body.read(0, text.data(), text.size());
  text.resize(got.ok() ? got.value() : 0);
  return text;
}

WorkerData fileItem(FileModeState& state, FileContent content, const struct stat& status,
                    const FileIdentity& read, const std::string& path, Resend resend) {
  // Zero marks a file new to the relay; numbers start at 1, so no numbered file looks new. A file
  // sent again brings its number along and keeps its place in the order of resendLoop.
  if (resend.arrival == 0) {
    std::lock_guard<std::mutex> lock(state.mu);
    resend.arrival = ++state.arrivals;
  }
  resend.path = path;
  WorkerData item;
  if (content.file) {
    item.DataFile = std::move(content.file);
  } else {
    item.Data = base64Encode(content.bytes);
  }
  item.ModTime = static_cast<double>(status.st_mtim.tv_sec);
  item.Path = path;
  item.Keep = state.files.Keep;
  // Run once: what it holds is handed on, not copied.
  item.Settle = [&state, read, resend = std::move(resend)](Delivery outcome,
                                                           long refusedWith) mutable {
    // Failed and Refused both settle as not delivered. `state` is held by reference, so it must
    // outlive the item.
    settleFile(state, read, std::move(resend), outcome == Delivery::Delivered, refusedWith);
  };
  return item;
}

namespace {

// Marks the file at `path` under way; false when it already was, and is
// then marked taken again, so that it is sent again once that delivery is
// over. The caller holds state.mu.
bool markUnderWay(FileModeState& state, const std::string& path) {
  // try_emplace leaves an existing entry alone: the first take stores false, each further one sets
  // true. Three takes during one delivery thus lead to one more sending, not two.
  auto [it, first] = state.inFlight.try_emplace(path, false);
  if (!first) it->second = true;
  return first;
}

}  // namespace

void queueItem(FileModeState& state, WorkerData item) {
  {
    std::lock_guard<std::mutex> lock(state.mu);
    // Marked before the item is put, since a worker may settle it before put returns, and a mark
    // set afterwards would stay. When the path was marked already, the item is dropped without
    // running its Settle.
    if (!markUnderWay(state, item.Path)) return;
  }
  // Waits without state.mu, which the send workers need to settle their files. An item handed back
  // was not taken, so its mark is cleared below.
  auto back = state.sendChannel.put(std::move(item), state.stop);
  if (!back) return;
  std::lock_guard<std::mutex> lock(state.mu);
  state.inFlight.erase(back->Path);
}

bool queueItemNow(FileModeState& state, WorkerData& item) {
  // Under the lock: a file taken again meanwhile is never missed.
  std::lock_guard<std::mutex> lock(state.mu);
  // True although nothing is queued: the caller is done with the item, as the delivery under way
  // sees to the file.
  if (!markUnderWay(state, item.Path)) return true;
  if (state.sendChannel.tryPut(std::move(item))) return true;
  state.inFlight.erase(item.Path);  // not taken: tryPut left the item as it was
  return false;
}

bool queueForIntake(FileModeState& state, IntakeJob&& job) {
  std::lock_guard<std::mutex> lock(state.mu);
  // Flag and put share one lock with intakeLoop, which clears the flag and then drains the
  // channel. A job is therefore either queued in time to be drained or refused here, and not left
  // behind.
  if (!state.intakeRuns) return false;
  state.intake.put(std::move(job));
  return true;
}

void notSent(FileModeState& state, const std::string& path) {
  Resend resend;
  {
    std::lock_guard<std::mutex> lock(state.mu);
    auto it = state.inFlight.find(path);
    if (it == state.inFlight.end()) return;
    const bool takenAgain = it->second;
    state.inFlight.erase(it);
    if (!takenAgain) return;
    // Treated as a new file, with a fresh arrival number and no failures, since no delivery was
    // tried.
    resend.arrival = ++state.arrivals;
  }
  resend.path = path;
  sendLater(state, std::move(resend), kChangedPause);
}

void settleFile(FileModeState& state, const FileIdentity& read, Resend resend, bool delivered,
                long refusedWith) {
  if (delivered) {
    // queueForIntake leaves `file` untouched when it returns false, so it can still be settled on
    // the calling thread. The path stays in inFlight until settleDelivered.
    IntakeJob file = DeliveredFile{read, std::move(resend)};
    if (!queueForIntake(state, std::move(file)))
      settleDelivered(state, std::get<DeliveredFile>(file));
    return;
  }
  const std::string& path = resend.path;
  {
    std::lock_guard<std::mutex> lock(state.mu);
    // A take noted in this entry needs no further step: the file is sent again anyway, and
    // resendNow reads it afresh.
    state.inFlight.erase(path);
  }
  // Counted first, so the first failure asks for the pause of 1, not of 0.
  auto pause = resendPause(++resend.failures);
  if (refusedWith) {
    tlog::error(kError14RefusedFile, refusedWith, path, formatDuration(pause.count()));
  } else {
    tlog::error(kError14KeptFile, path, formatDuration(pause.count()));
  }
  sendLater(state, std::move(resend), pause);
}

void settleDelivered(FileModeState& state, const DeliveredFile& file) {
  const std::string& path = file.resend.path;
  bool takenAgain = false;
  {
    std::lock_guard<std::mutex> lock(state.mu);
    if (auto it = state.inFlight.find(path); it != state.inFlight.end()) {
      takenAgain = it->second;
      state.inFlight.erase(it);
    }
  }
  // Looked at right before the removal, on the thread that removes: a file
  // written again in place after it was read is never removed.
  auto now = statPath(path);
  // A failed status is not a change: without Keep, a vanished file goes on to the removal, which
  // reports it. This test comes before Keep, so a changed file is sent again even when files are
  // kept.
  if (takenAgain || (now.ok() && identityOf(now.value()) != file.read)) {
    tlog::info("{} changed after it was read; sending it again", path);
    sendLater(state, file.resend, kChangedPause);
    return;
  }
  if (state.files.Keep) return;
  tlog::info("Removing {}", path);
  if (Status st = removePath(path); !st.ok()) {
    tlog::error(kError14RemoveFile, path, st.message());
  }
}

namespace {

// Hands one due file to the send workers, read afresh.
void resendNow(FileModeState& state, Resend resend) {
  {
    std::lock_guard<std::mutex> lock(state.mu);
    if (state.inFlight.count(resend.path)) {
      // Under way already; that delivery settles it.
      state.inFlight[resend.path] = true;
      return;
    }
  }
  auto status = statEntry(resend.path);
  if (!status) {
    tlog::info("{} is gone; it is not sent again", resend.path);
    return;
  }
  FileIdentity read;
  auto content = readEntry(resend.path, *status, kError17ReadFile, &read);
  if (!content) return;
  tlog::info("Sending {} again", resend.path);
  // Copied first: `resend` is moved from in the same call, and the order in which arguments are
  // evaluated is not fixed.
  std::string path = resend.path;
  queueItem(state, fileItem(state, std::move(*content), *status, read, path, std::move(resend)));
}

}  // namespace

void resendLoop(FileModeState& state) {
  nameThisThread("resend");
  std::vector<Resend> waiting;
  for (;;) {
    // With nothing waiting this is the end, and take waits without a time limit. When the earliest
    // time has passed already, `got` stays empty and the sending follows at once.
    auto earliest =
        std::min_element(waiting.begin(), waiting.end(),
                         [](const Resend& a, const Resend& b) { return a.due < b.due; });
    std::optional<Resend> got;
    if (earliest == waiting.end()) {
      got = state.resends.take(state.stop);
    } else if (earliest->due > Clock::now()) {
      got = state.resends.takeFor(earliest->due - Clock::now(), state.stop);
    }
    if (got) {
      waiting.push_back(std::move(*got));
      // The new file may be due before the others, so the earliest is looked for again.
      continue;
    }
    if (state.stop.stop_requested()) break;
    // Every file now due, in the order the files arrived.
    auto now = Clock::now();
    // Files not yet due move to the front, leaving the due ones as a tail to cut off: at 10 s, due
    // times 9, 12, 10 become 12 and then 9, 10.
    auto due = std::stable_partition(waiting.begin(), waiting.end(),
                                     [&](const Resend& r) { return r.due > now; });
    std::vector<Resend> ready(std::make_move_iterator(due), std::make_move_iterator(waiting.end()));
    waiting.erase(due, waiting.end());
    std::sort(ready.begin(), ready.end(),
              [](const Resend& a, const Resend& b) { return a.arrival < b.arrival; });
    // Counted down before the sending, since queueItem may wait long for a free worker.
    countKept(state, -static_cast<int64_t>(ready.size()));
    for (auto& r : ready) resendNow(state, std::move(r));
  }
}

}  // namespace tandrel
