/*
 * Recognises the relay's configuration and log files among the paths that file mode meets. At
 * start-up each one is recorded as the device and inode of its directory plus its base name. Later
 * paths are compared with these records, name first and directory second. The records stay
 * constant inside OwnFileSkip, so lookups take no lock; its mutex guards just the set of names
 * already logged.
 */
#include "filemode/own_files.h"

#include <sys/stat.h>

#include "base/log.h"
#include "config/own_files.h"
#include "files/paths.h"

namespace tandrel {

namespace {

// The directory `path` lies in: "." for a bare name.
std::string dirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A slash at index 0 is kept, as the substring would be empty: "/a.log" gives "/", "in/a.log"
  // gives "in".
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<struct stat> dirStatus(const std::string& dir) {
  struct stat st;
  if (stat(dir.empty() ? "." : dir.c_str(), &st) != 0) return std::nullopt;
  return st;
}

void addEntry(OwnFiles& own, const std::string& path, bool isLog) {
  auto st = dirStatus(dirOf(path));
  if (!st) return;
  OwnFiles::Entry entry{st->st_dev, st->st_ino, baseName(path), std::nullopt};
  if (isLog) entry.log = splitLogFileName(path);
  own.entries.push_back(std::move(entry));
}

}  // namespace

OwnFiles findOwnFiles(const std::string& configFile, const std::optional<std::string>& logFile) {
  OwnFiles own;
  if (!configFile.empty()) addEntry(own, configFile, false);
  if (logFile) addEntry(own, logFilePath(*logFile), true);
  return own;
}

const char* ownFileKind(const OwnFiles& own, const std::string& path) {
  // Every event comes here: the name rules most files out without a look
  // at their directory.
  const std::string name = baseName(path);
  std::optional<struct stat> st;
  for (const auto& e : own.entries) {
    const char* kind = nullptr;
    if (name == e.name) {
      kind = e.log ? "log file" : "configuration file";
    } else if (e.log && rotationTime(*e.log, name)) {
      kind = "log file";
    }
    if (!kind) continue;
    // Looked up at the first name match and kept for later entries. The same name in another
    // directory is no match, so the loop goes on.
    if (!st) st = dirStatus(dirOf(path));
    if (st && e.dev == st->st_dev && e.ino == st->st_ino) return kind;
  }
  return nullptr;
}

OwnFiles prepareOwnFiles(const TandrelConfigNew& cfg) {
  OwnFiles own = findOwnFiles(loadedConfigFile(), cfg.LogFile);
  auto watched = dirStatus(cfg.Files->Path);
  auto working = dirStatus(".");
  if (!watched || !working) return own;
  // Inode numbers are unique only within one device, so both must agree.
  if (watched->st_dev != working->st_dev || watched->st_ino != working->st_ino) return own;
  tlog::warning(
      "The watched directory {} is the working directory: the relay's own files there are "
      "skipped, but set Files.Path to the directory the CAD system writes to",
      cfg.Files->Path.empty() ? "\"\"" : cfg.Files->Path);
  return own;
}

bool skipOwnFile(OwnFileSkip& skip, const std::string& path) {
  const char* kind = ownFileKind(skip.own, path);
  if (!kind) return false;
  std::lock_guard<std::mutex> lock(skip.mu);
  // insert reports true only for a new name, so repeated writes to the log add no further lines.
  if (skip.reported.insert(baseName(path)).second) {
    tlog::info("{} is the relay's own {}. Skipping", path, kind);
  }
  return true;
}

}  // namespace tandrel
