#include "files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/log.h"
#include "files/paths.h"

namespace tandrel {

const char* const kNotRegular = "not a regular file";

Status pathError(std::string_view op, std::string_view path, int err) {
  return Status::Error(std::string(op) + " " + std::string(path) + ": " + errnoText(err));
}

Result<struct stat> statPath(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return pathError("stat", path, errno);
  return st;
}

Result<struct stat> statLink(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return pathError("lstat", path, errno);
  return st;
}

namespace {

// Reads `fd`, whose status was `st` when opened, to its end and closes it.
// Reads straight into the result, sized by that status plus one byte, so
// that the usual file takes one read and one to see its end. `after`
// receives the status once read.
Result<std::string> readAndClose(int fd, const std::string& path, const struct stat& st,
                                 struct stat* after) {
  std::string data(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096, '\0');
  size_t len = 0;
  for (;;) {
    if (len == data.size()) data.resize(2 * data.size());
    ssize_t n = read(fd, data.data() + len, data.size() - len);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      Status err = pathError("read", path, errno);
      closeFile(fd, path);
      return err;
    }
    len += static_cast<size_t>(n);
  }
  if (after) {
    if (fstat(fd, after) != 0) *after = st;
    // The status describes what was read: a writer that appended after the
    // last read but before the fstat leaves a size that differs from the
    // file's, so the file reads as changed and is not removed unsent.
    after->st_size = static_cast<off_t>(len);
  }
  closeFile(fd, path);
  data.resize(len);
  return data;
}

// openRegularFile, which also gives the file's status as opened.
Result<int> openRegular(const std::string& path, struct stat* st) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  // Whoever may write the directory could link any file the relay can read
  // (its configuration, its state): a link is never followed, and what was
  // opened is judged by its descriptor, so a swap after a look cannot fool it.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ELOOP) return Status::Error("open " + path + ": a symbolic link");
  if (fd < 0) return pathError("open", path, errno);
  int err = fstat(fd, st) != 0 ? errno : S_ISREG(st->st_mode) ? 0 : -1;
  if (err == 0) return fd;
  closeFile(fd, path);
  if (err < 0) return Status::Error("open " + path + ": " + kNotRegular);
  return pathError("stat", path, err);
}

}  // namespace

Result<std::string> readWholeFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return pathError("open", path, errno);
  struct stat st {};
  if (fstat(fd, &st) != 0) st.st_size = 0;
  return readAndClose(fd, path, st, nullptr);
}

Result<int> openRegularFile(const std::string& path) {
  struct stat st;
  return openRegular(path, &st);
}

Result<std::string> readRegularFile(const std::string& path, struct stat* after) {
  struct stat st;
  auto fd = openRegular(path, &st);
  if (!fd.ok()) return fd.status();
  return readAndClose(fd.value(), path, st, after);
}

Result<std::shared_ptr<OpenFile>> OpenFile::open(const std::string& path) {
  auto fd = openRegularFile(path);
  if (!fd.ok()) return fd.status();
  std::shared_ptr<OpenFile> file(new OpenFile(fd.value(), path));
  Status st = file->noteStatus();
  if (!st.ok()) return st;
  return file;
}

std::shared_ptr<OpenFile> OpenFile::adopt(int fd, std::string path) {
  return std::shared_ptr<OpenFile>(new OpenFile(fd, std::move(path)));
}

OpenFile::~OpenFile() { closeFile(fd_, path_); }

Status OpenFile::noteStatus() {
  if (fstat(fd_, &status_) != 0) return pathError("stat", path_, errno);
  return Status();
}

bool OpenFile::changed() const {
  struct stat now;
  if (fstat(fd_, &now) != 0) return true;
  return now.st_size != status_.st_size || now.st_mtim.tv_sec != status_.st_mtim.tv_sec ||
         now.st_mtim.tv_nsec != status_.st_mtim.tv_nsec;
}

Result<size_t> OpenFile::readAt(uint64_t offset, char* out, size_t n) const {
  size_t done = 0;
  while (done < n) {
    ssize_t got = pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return pathError("read", path_, errno);
    }
    done += static_cast<size_t>(got);
  }
  return done;
}

std::string numberedName(const std::string& name, int n) {
  if (n <= 1) return name;
  // The extension stays last, so whatever reads the file by it still can.
  size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string::npos) return name + "~" + std::to_string(n);
  return name.substr(0, dot) + "~" + std::to_string(n) + name.substr(dot);
}

namespace {

// Gives `from` the name `to` unless `to` exists (EEXIST then).
int renameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link refuses an existing name too.
  if (link(from, to) != 0) return errno;
  unlink(from);
  return 0;
}

// Runs `attempt` (which returns an errno value) on dir/name, then on the
// numbered names, until a name is free.
template <class Attempt>
Result<std::string> firstFreeName(const std::string& dir, const std::string& name,
                                  const std::string& op, Attempt attempt) {
  constexpr int kMostNames = 10000;
  for (int n = 1;; ++n) {
    std::string to = joinPath(dir, numberedName(name, n));
    int err = attempt(to);
    if (err == 0) return to;
    if (err != EEXIST || n == kMostNames) return pathError(op, to, err);
  }
}

}  // namespace

Result<std::string> moveNoReplace(const std::string& from, const std::string& dir,
                                  const std::string& name) {
  return firstFreeName(dir, name, "rename " + from, [&](const std::string& to) {
    return renameNoReplace(from.c_str(), to.c_str());
  });
}

Result<std::string> copyNoReplace(int in, const std::string& dir, const std::string& name,
                                  bool* writing) {
  *writing = false;
  // The copy is never more readable than its source: the source's mode,
  // within the umask (the most private one when the source cannot tell).
  struct stat source;
  const mode_t mode = fstat(in, &source) == 0 ? source.st_mode & 0777 : 0600;
  // An unnamed file gets its name only once it is complete: a failed or
  // cut-off copy leaves nothing behind.
  int out = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (out < 0) return pathError("open", joinPath(dir, name), errno);
  Status st = copyBytes(in, out, joinPath(dir, name));
  if (!st.ok()) {
    *writing = true;
    closeFile(out, dir);
    return st;
  }
  std::string self = "/proc/self/fd/" + std::to_string(out);
  auto placed = firstFreeName(dir, name, "link", [&](const std::string& to) {
    return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
  });
  if (close(out) != 0 && placed.ok()) {
    // The bytes may not all have reached the disk: do not leave it as whole.
    Status err = pathError("close", placed.value(), errno);
    unlink(placed.value().c_str());
    *writing = true;
    return err;
  }
  return placed;
}

Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status();
}

Status copyBytes(int in, int out, const std::string& dst) {
  for (;;) {
    ssize_t n = sendfile(out, in, nullptr, size_t{1} << 30);
    if (n == 0) return Status();
    if (n < 0 && errno != EINTR) return pathError("write", dst, errno);
  }
}

Result<std::vector<std::string>> listDirectory(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return pathError("open", path, errno);
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int err = errno;
  closedir(dir);
  if (err != 0) return pathError("readdirent", path, err);
  std::sort(names.begin(), names.end());
  return names;
}

Status makeDirectories(const std::string& path, mode_t mode) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? Status() : pathError("mkdir", path, ENOTDIR);
  }
  std::string parent = cleanPath(path + "/..");
  if (parent != path && parent != "." && parent != "/") {
    Status st2 = makeDirectories(parent, mode);
    if (!st2.ok()) return st2;
  }
  if (mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Another process may have made it in the meantime.
    if (err == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status();
    return pathError("mkdir", path, err);
  }
  return Status();
}

Status renamePath(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) {
    return Status::Error("rename " + from + " " + to + ": " + errnoText(errno));
  }
  return Status();
}

Status removePath(const std::string& path) {
  if (remove(path.c_str()) != 0) return pathError("remove", path, errno);
  return Status();
}

void closeFile(int fd, const std::string& path) {
  if (close(fd) != 0) tlog::error("Error closing {}: {}", path, errnoText(errno));
}

}  // namespace tandrel
