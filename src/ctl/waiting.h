// What waits in the relay's directories, read without changing a byte:
// the spool, the checkpoint, the pending comments and the journalled
// acknowledgements of the state directory, the kept files of the
// processing directory. Safe while a relay runs: a record that goes while
// it is read is simply not counted.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "config/config.h"

namespace tandrel {

// The oldest of what waits in one place.
struct OldestWaiting {
  std::string path;   // its file
  std::string about;  // what it holds: a spooled item's path, a comment's incident
  int64_t since = 0;  // Unix time its file was written
};

struct WaitingPlace {
  std::string dir;
  bool present = false;  // the directory exists
  std::string error;     // why it could not be read; empty when it could
  size_t items = 0;
  uint64_t bytes = 0;
  size_t damaged = 0;  // records that fail their checks
  std::optional<OldestWaiting> oldest;
};

// What a record holds, as its own decoder reads it: a short description,
// or the error of a damaged record.
using RecordReader = std::function<Result<std::string>(std::string_view record)>;

// The records of the DiskQueue in `dir`.
WaitingPlace readRecords(const std::string& dir, const RecordReader& reader);
// The regular files in `dir`.
WaitingPlace readFiles(const std::string& dir);

struct Waiting {
  std::string stateDirectory;
  bool usesStateDirectory = false;  // database and flex mode
  // The relay that holds the state directory, when one does; the error
  // when that could not be told.
  std::optional<pid_t> relay;
  std::string relayError;
  WaitingPlace spool, comments, acks;
  std::optional<int64_t> checkpoint;  // the start of window the relay saved
  std::string checkpointError;        // a checkpoint there that fails its checks
  std::optional<WaitingPlace> kept;   // file mode with a processing directory
};

// What waits for the relay configured by `cfg`.
Waiting readWaiting(const TandrelConfigNew& cfg);

// "3 spooled items (1200 bytes, the oldest 5m0s old)" and the like for each
// place that holds something; "nothing" when none does.
std::string waitingSummary(const Waiting& waiting, int64_t now);

// "1 item", "2 items".
std::string counted(size_t n, std::string_view noun);

// How long ago `since` was, at `now`, in whole seconds: "5m2s".
std::string ageText(int64_t since, int64_t now);

}  // namespace tandrel
