#include "delivery/state_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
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

Status probeDirectory(const std::string& dir) {
  const std::string probe = dir + "/probe";
  Status st = writeFileDurably(probe, "probe\n");
  if (st.ok()) st = removePath(probe);
  return st;
}

}  // namespace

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
  if (usable.ok()) usable = probeDirectory(dir);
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
