/*
 * Replaces a file by way of a temporary neighbour: write, flush, rename, then flush the directory.
 * The temporary file must share the target's directory, as a rename cannot cross file systems.
 * Damaged files take another path: they are renamed to a free name and logged.
 */
#include "files/durable.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "base/log.h"
#include "files/files.h"
#include "files/paths.h"

namespace tandrel {

namespace {

constexpr std::string_view kTemporaryPrefix = ".tmp-";

// Unique within the process; the process id makes it unique across a
// restart that finds an old one.
std::string temporaryName() {
  // Atomic, so that threads writing at the same time get different names; the first is
  // ".tmp-<pid>-1".
  static std::atomic<uint64_t> counter{0};
  return std::string(kTemporaryPrefix) + std::to_string(getpid()) + "-" +
         std::to_string(++counter);
}

// "a/b" gives "a", "/a" gives "/" and a bare "a" gives ".", so the result is not empty for these
// and can be opened.
std::string directoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename changes the directory, not the file, so it needs a flush of its own to survive a power
// loss.
Status syncDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return pathError("open", dir, errno);
  Status st = fsync(fd) == 0 ? Status() : pathError("fsync", dir, errno);
  closeFile(fd, dir);
  return st;
}

Status writeTemporary(const std::string& tmp, std::string_view data) {
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return pathError("open", tmp, errno);
  Status st = writeAll(fd, data, tmp);
  if (st.ok() && fsync(fd) != 0) st = pathError("fsync", tmp, errno);
  // Closes on every path, but an earlier error is kept, being the cause.
  if (close(fd) != 0 && st.ok()) st = pathError("close", tmp, errno);
  return st;
}

}  // namespace

std::string stateDirectory() {
  const char* dirs = std::getenv("STATE_DIRECTORY");
  if (dirs == nullptr || *dirs == '\0') return "state";
  std::string_view all(dirs);
  return std::string(all.substr(0, all.find(':')));
}

Status writeFileDurably(const std::string& path, std::string_view data) {
  const std::string dir = directoryOf(path);
  const std::string tmp = joinPath(dir, temporaryName());
  // The data is flushed before the rename; otherwise a crash could leave `path` naming incomplete
  // contents.
  Status st = writeTemporary(tmp, data);
  if (st.ok()) st = renamePath(tmp, path);
  if (!st.ok()) {
    unlink(tmp.c_str());
    return st;
  }
  return syncDirectory(dir);
}

bool isTemporaryName(std::string_view name) { return name.substr(0, kTemporaryPrefix.size()) == kTemporaryPrefix; }

void setAsideDamaged(const std::string& path, std::string_view what,
                     std::atomic<uint64_t>* damaged) {
  // Counted before the move, so a file that cannot be set aside counts too.
  if (damaged) damaged->fetch_add(1);
  auto aside = moveNoReplace(path, directoryOf(path), baseName(path) + ".damaged");
  if (!aside.ok()) {
    tlog::error("The state file {} is damaged ({}) and cannot be set aside: {}", path, what,
                aside.status().message());
    return;
  }
  tlog::error("The state file {} is damaged ({}); it is not used, set aside as {}", path, what,
              aside.value());
}

}  // namespace tandrel
