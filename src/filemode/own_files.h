// The relay's own files in the directories file mode takes files from. A
// watched directory that is the working directory (an empty Files.Path)
// holds the configuration file, and often the log file; taking them would
// post the provider token to the cloud service and delete the configuration.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "files/rotated_files.h"

namespace tandrel {

// Where the relay's own files lie, each by its directory's identity (so a
// relative, absolute or linked way to the same directory matches) and name.
struct OwnFiles {
  struct Entry {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;
    std::optional<LogFileName> log;  // set for the log file: its rotated copies match too
  };
  std::vector<Entry> entries;
};

// The own files of a run: the configuration file that was loaded (empty:
// none) and the log file (absent: the log goes to standard error). A file
// whose directory does not exist is left out.
OwnFiles findOwnFiles(const std::string& configFile, const std::optional<std::string>& logFile);

// What `path` is to the relay ("configuration file", "log file"); null when
// it is none of its own files.
const char* ownFileKind(const OwnFiles& own, const std::string& path);

// At start-up, before the scan and the watcher: the run's own files; logs
// one warning line when the watched directory is the working directory.
OwnFiles prepareOwnFiles(const TandrelConfigNew& cfg);

// The run's own files as file mode skips them, read by the scan and by the
// watcher's threads.
struct OwnFileSkip {
  explicit OwnFileSkip(OwnFiles own) : own(std::move(own)) {}
  const OwnFiles own;
  std::mutex mu;
  std::set<std::string> reported;  // names already logged as skipped; guarded by mu
};

// Whether `path` is one of the relay's own files, which is then skipped; the
// first time each such name is met, one info line says so. Used by the
// initial scan and the watcher; the log file is written all the time, so
// the watcher must not log about it on every write.
bool skipOwnFile(OwnFileSkip& skip, const std::string& path);

}  // namespace tandrel
