#include "delivery/state_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <string>

#include "base/log.h"
#include "files/durable.h"
#include "files/files.h"

namespace tandrel {

namespace {

// The lock is the directory's own (flock on it), so it is taken even where
// the directory cannot be written. Its descriptor stays open, and the lock
// held, until the process ends. False: another process holds it.
Result<bool> lockDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return pathError("open", dir, errno);
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  const int err = errno;
  closeFile(fd, dir);
  if (err == EWOULDBLOCK) return false;
  return pathError("lock", dir, err);
}

// The "major:minor:inode" form /proc/locks names a file by, the numbers of
// the device in hexadecimal.
std::string lockedFileName(const struct stat& st) {
  char name[64];
  std::snprintf(name, sizeof name, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return name;
}

}  // namespace

Status probeDirectory(const std::string& dir, const std::string& name) {
  const std::string probe = dir + "/" + name;
  Status st = writeFileDurably(probe, "probe\n");
  if (st.ok()) st = removePath(probe);
  return st;
}

Result<std::optional<pid_t>> stateDirectoryHolder(const std::string& dir) {
  auto st = statPath(dir);
  if (!st.ok()) return st.status();
  auto locks = readWholeFile("/proc/locks");
  if (!locks.ok()) return locks.status();
  const std::string file = lockedFileName(st.value());
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has
  // "->" after the number and holds nothing.
  std::istringstream lines(locks.value());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, held;
    long pid = 0;
    if (!(fields >> number >> kind >> advisory >> access >> pid >> held)) continue;
    if (kind == "FLOCK" && held == file) return std::optional<pid_t>(static_cast<pid_t>(pid));
  }
  return std::optional<pid_t>();
}

Status takeStateDirectory(RelayProgress& progress) {
  const std::string dir = stateDirectory();
  Status usable = makeDirectories(dir, 0700);
  if (usable.ok()) {
    auto locked = lockDirectory(dir);
    if (locked.ok() && !locked.value()) {
      return Status::Error("The state directory " + dir +
                           " is in use by another relay; two relays on one state directory "
                           "would send its spool twice and fight over its checkpoint");
    }
    usable = locked.status();
  }
  if (usable.ok()) usable = probeDirectory(dir, "probe");
  if (!usable.ok()) {
    progress.spoolWrites.changed(false);
    tlog::error(
        "The state directory {} cannot be used: {}; deliveries that fail are held in memory "
        "until it can be written",
        dir, usable.message());
  }
  return Status();
}

}  // namespace tandrel
