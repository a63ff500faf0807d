// The steps the intake and the initial scan share, the work item of one
// file, and what file mode keeps about the files it took until each is
// delivered: those under way, those waiting to be sent again after a
// failed delivery, and those the intake left in the watched directory.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "base/status.h"
#include "base/stop.h"
#include "config/config.h"
#include "delivery/progress.h"
#include "delivery/workitem.h"
#include "filemode/own_files.h"
#include "files/files.h"
#include "files/notifier.h"

namespace tandrel {

// Whether files pass through a processing directory: Files.ProcessingPath
// present and not empty.
bool hasProcessingPath(const TandrelConfigFileMode& files);

// The status of `path` itself, a symbolic link not followed; a failure is
// logged at debug level.
std::optional<struct stat> statEntry(const std::string& path);

// Which version of a file: it changes with every write.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity identityOf(const struct stat& status);

// A file to be sent again once its pause is over.
struct Resend {
  std::string path;
  int failures = 0;      // deliveries of it that failed so far
  uint64_t arrival = 0;  // order in which the files reached the relay
  std::chrono::steady_clock::time_point due;
};

struct WatchRun;

// A file the watcher saw written and then quiet, to be taken in.
struct QuietFile {
  std::shared_ptr<WatchRun> run;
  NotifyEvent event;
};

// A delivered file, to be removed unless it changed after it was read.
struct DeliveredFile {
  FileIdentity read;
  Resend resend;  // its path: the file's
};

// The intake thread's work, in the order it came: each move into the
// processing directory and each removal from it is made there, so no two
// threads contend for the directory.
using IntakeJob = std::variant<QuietFile, DeliveredFile>;

// What file mode keeps while it runs.
struct FileModeState {
  FileModeState(TandrelConfigFileMode files, SendChannel& sendChannel, std::stop_token stop = {},
                OwnFiles own = {})
      : files(std::move(files)),
        sendChannel(sendChannel),
        stop(std::move(stop)),
        own(std::move(own)) {}

  // The section as file mode uses it: the processing path made absolute
  // (prepareFileMode).
  const TandrelConfigFileMode files;
  SendChannel& sendChannel;
  // Requested when the relay stops: no file is handed over any more, and
  // what is not handed over stays where it is for the next start.
  const std::stop_token stop;
  OwnFileSkip own;
  // Told of each sweep of the watched directory and of the cache's
  // entries; set by the mode's start.
  RelayProgress* relayProgress = nullptr;
  // The mode's count of the files waiting to be sent again; set by the
  // mode's start.
  Gauge* keptFiles = nullptr;
  // Set once the watch is first attached; set by the mode's start.
  Latch* ready = nullptr;
  // To resendLoop. Without a bound, so a send worker never waits on it.
  Channel<Resend> resends{SIZE_MAX};
  // To intakeLoop, while intakeRuns; without a bound, as resends.
  Channel<IntakeJob> intake{SIZE_MAX};

  std::mutex mu;  // guards what follows
  // Paths whose delivery is under way; true when the file was taken again
  // meanwhile, so it is sent again once that delivery is over.
  std::unordered_map<std::string, bool> inFlight;
  // Files of the watched directory that were taken and left where they
  // are (copied, read in place, or present at a start without scan): a
  // sweep takes them only once they have changed.
  std::unordered_map<std::string, FileIdentity> leftInPlace;
  // Symbolic links already named in the log, as each link then was.
  std::unordered_map<std::string, FileIdentity> linksNamed;
  uint64_t arrivals = 0;
  // Set until the intake thread ends; then each delivered file is settled
  // by its send worker itself.
  bool intakeRuns = false;
};

// Queues `job` for the intake thread; false, and `job` untouched, once that
// thread has ended.
bool queueForIntake(FileModeState& state, IntakeJob&& job);

// Whether `status` is a directory's or another entry that is not a regular
// file (a FIFO, socket or device), which is logged and skipped. A symbolic
// link is skipped too, and named at error level once (see namedLink).
bool skipEntry(FileModeState& state, const std::string& path, const struct stat& status);

// Whether `status`, of `path` itself, is a symbolic link's, which is never
// followed: it is left where it is and named at error level the first time
// it is met, not at every sweep after.
bool namedLink(FileModeState& state, const std::string& path, const struct stat& status);

// What was read of a file: its bytes, or, for a file larger than a few
// megabytes, the file held open, read again as it is sent.
struct FileContent {
  std::string bytes;
  std::shared_ptr<const OpenFile> file;
};

// The file at `path` if it is a regular file (`status` tells its size), and
// its identity once read; a failure is logged at error level, its text
// after `errorPrefix`.
std::optional<FileContent> readEntry(const std::string& path, const struct stat& status,
                                     std::string_view errorPrefix, FileIdentity* read);

// The SHA-512 digest of the content, base64-encoded.
Result<std::string> contentDigest(const FileContent& content);

// The item's data as the log shows it: the base64 text, also of a large file.
std::string shownData(const WorkerData& item);

// The work item of one file: its bytes base64-encoded (and then released),
// the modification time from `status` in whole seconds, `path` as the file
// stands at hand-over. Once the outcome is known it settles the file
// (settleFile); `read` is the version that was read, `resend` what is known
// of earlier deliveries (nothing for a file new to the relay).
WorkerData fileItem(FileModeState& state, FileContent content, const struct stat& status,
                    const FileIdentity& read, const std::string& path, Resend resend = {});

// Hands the item to the send workers, waiting until one takes it. When its
// file is under way already, nothing is queued: the file is sent again once
// that delivery is over. Once the relay stops the item is dropped: its
// file stays where it is.
void queueItem(FileModeState& state, WorkerData item);

// As queueItem, when that needs no wait: false, and the item untouched,
// when no send worker is free to take it at once.
bool queueItemNow(FileModeState& state, WorkerData& item);

// For an item a send worker took and then did not send (its file could not
// be read, or was a duplicate): the file is no longer under way. One taken
// again meanwhile is read and judged again after a pause, as a file that
// changed after it was read.
void notSent(FileModeState& state, const std::string& path);

// After the last attempt, of the file at `resend.path`. A delivered file goes to the intake thread
// (settleDelivered). A file whose delivery failed, or that the service
// refused (`refusedWith`, its status), is kept and sent again after a pause
// (resendPause), with one error line.
void settleFile(FileModeState& state, const FileIdentity& read, Resend resend, bool delivered,
                long refusedWith);

// A delivered file is removed unless Files.Keep; one that changed after it
// was read, or was taken again meanwhile, is kept and sent again. It stays
// under way until then.
void settleDelivered(FileModeState& state, const DeliveredFile& file);

// Sends files again when their pause is over, the earliest arrival first,
// each once it is no longer under way, until the relay stops.
void resendLoop(FileModeState& state);

}  // namespace tandrel
