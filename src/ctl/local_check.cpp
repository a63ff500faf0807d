/*
 * Checks the directories on this host that the relay works in and tells what waits there.
 * checkStateDirectory reads the waiting work once, then adds a line each for usability, free
 * space, the relay holding the directory and the work itself, going on after a failure.
 * checkFileDirectories tests the watched directory and, if configured, the processing directory.
 * Rights are judged for the effective user of this process, so the answers fit the relay only when
 * the check runs as the relay's user.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include "base/errno_text.h"
#include "ctl/checks.h"
#include "ctl/waiting.h"
#include "delivery/state_directory.h"
#include "filemode/file_item.h"
#include "filemode/initial_scan.h"
#include "files/files.h"

namespace tandrel {

namespace {

// Below this the spool, the checkpoint and the comments soon cannot be kept.
constexpr uint64_t kLowSpaceBytes = uint64_t{64} << 20;

// A user without an entry in the password database is named by number, such as "uid 1000".
std::string userName() {
  const passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "uid " + std::to_string(geteuid());
}

// Whether the user running the check may list, read and write in `dir`.
bool readWritable(const std::string& dir) {
  // AT_EACCESS asks for the effective user instead of the real one. On a directory, X_OK is the
  // right to search it, without which its files cannot be opened.
  return faccessat(AT_FDCWD, dir.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) == 0;
}

// The shift divides by 1048576 and rounds down: 1572864 bytes read "1 MiB".
std::string mebibytes(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

CheckLine stateDirectoryUsable(const std::string& dir) {
  const char* name = "state directory";
  const std::string remedy = "chown -R dispatch-tandrel: " + dir + " (the relay's user)";
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) {
    // Saved at once, since building the texts below may change errno.
    const int err = errno;
    if (err != ENOENT) return failed(name, dir + ": " + errnoText(err), remedy);
    // Only one level up is looked at: for /a/b/c this is /a/b, and if that is missing too, the
    // line fails.
    const std::string parent = std::filesystem::path(dir).parent_path().string();
    if (readWritable(parent)) return passed(name, dir + " is not there yet: the relay makes it");
    return failed(name, dir + " is not there, and " + userName() + " cannot make it in " + parent,
                  "make it: install -d -o dispatch-tandrel -m 0700 " + dir);
  }
  // A name of its own: the relay's probe is "probe", and a relay starting
  // meanwhile must find its own file where it left it.
  const std::string probe = "ctl-probe-" + std::to_string(getpid());
  if (Status st = probeDirectory(dir, probe); !st.ok()) {
    return failed(name, userName() + " cannot write in it: " + st.message(), remedy);
  }
  return passed(name, dir + ", writable by " + userName());
}

// While the directory does not exist yet, its parent is measured instead. The line fails for want
// of an answer only when neither can be measured.
CheckLine freeSpace(const std::string& dir) {
  const char* name = "state directory free space";
  struct statvfs fs {};
  std::string at = dir;
  if (statvfs(at.c_str(), &fs) != 0) {
    at = std::filesystem::path(dir).parent_path().string();
    if (statvfs(at.c_str(), &fs) != 0) {
      return failed(name, at + ": " + errnoText(errno), "check the disk of " + dir);
    }
  }
  // f_bavail counts the blocks an unprivileged user may still take, without those reserved for
  // root, in units of f_frsize: 25600 blocks of 4096 bytes are 100 MiB. The cast makes the product
  // 64 bits wide.
  const uint64_t free = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  if (free < kLowSpaceBytes) {
    return failed(name, "only " + mebibytes(free) + " free", "make room on the disk of " + dir);
  }
  return passed(name, mebibytes(free) + " free");
}

// A running relay is no failure, as the check may be run beside it. The error is tested first,
// because without that an unknown holder would read as no relay.
CheckLine relayHolder(const Waiting& waiting) {
  const char* name = "state directory lock";
  if (!waiting.relayError.empty()) {
    return failed(name, "cannot tell whether a relay runs on it: " + waiting.relayError,
                  "check that /proc is mounted");
  }
  if (waiting.relay) {
    return passed(name, "a relay runs on it, PID " + std::to_string(*waiting.relay));
  }
  return passed(name, "no relay runs on it");
}

// Tests existence, then type, then rights, so the first failure gives the remedy that fits.
// `setting` is the configuration key to name in it.
CheckLine directoryOfFiles(const char* name, const std::string& dir, const char* setting) {
  auto st = statPath(dir);
  if (!st.ok()) {
    return failed(name, st.status().message(), std::string("make it, or mend ") + setting);
  }
  if (!S_ISDIR(st.value().st_mode)) {
    return failed(name, dir + " is not a directory", std::string("mend ") + setting);
  }
  if (!readWritable(dir)) {
    return failed(name, userName() + " cannot read and write " + dir,
                  "give the relay's user read, write and search rights on it (chgrp "
                  "dispatch-tandrel " +
                      dir + " && chmod g+rwx " + dir + "), and run this check as that user");
  }
  return passed(name, dir + ", readable and writable by " + userName());
}

// An empty path means the working directory. Normalizing works on the text alone and follows no
// symbolic links: "in/../out" below /srv becomes /srv/out.
std::string absolute(const std::string& path) {
  std::error_code ec;
  return std::filesystem::absolute(path.empty() ? "." : path, ec).lexically_normal().string();
}

}  // namespace

void checkStateDirectory(const TandrelConfigNew& cfg, CheckReport& report) {
  const Waiting waiting = readWaiting(cfg);
  const std::string& dir = waiting.stateDirectory;
  report.add(stateDirectoryUsable(dir));
  report.add(freeSpace(dir));
  report.add(relayHolder(waiting));
  const int64_t now = std::time(nullptr);
  std::string what = waitingSummary(waiting, now);
  if (waiting.checkpoint) what += "; checkpoint " + ageText(*waiting.checkpoint, now) + " old";
  // The relay sets a damaged one aside and reads from its start-up instead.
  if (!waiting.checkpointError.empty()) what += "; damaged checkpoint " + waiting.checkpointError;
  // Always a passed line: waiting work and even a damaged checkpoint are told here without making
  // the check fail.
  report.add(passed("waiting in the state directory", what));
}

void checkFileDirectories(const TandrelConfigNew& cfg, CheckReport& report) {
  const TandrelConfigFileMode files = filesAsUsed(cfg);
  report.add(directoryOfFiles("watched directory", absolute(files.Path), "Files.Path"));
  if (!hasProcessingPath(files)) return;
  const std::string processing = absolute(*files.ProcessingPath);
  struct stat st {};
  // Only absence is accepted here; any other error of stat goes on to directoryOfFiles, which
  // looks again and reports it. The watched directory has no such allowance and fails when it is
  // missing.
  if (stat(processing.c_str(), &st) != 0 && errno == ENOENT) {
    report.add(
        passed("processing directory", processing + " is not there yet: the relay makes it"));
    return;
  }
  report.add(directoryOfFiles("processing directory", processing, "Files.ProcessingPath"));
}

}  // namespace tandrel
