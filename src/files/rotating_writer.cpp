#include "files/rotating_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "base/channel.h"
#include "base/stop.h"
#include "base/thread_name.h"
#include "files/files.h"
#include "files/rotated_files.h"

namespace tandrel {

// This writer is the logger's output, so nothing here may log: a line
// written from inside a write would wait for the logger's own lock.

namespace {

using Clock = std::chrono::system_clock;

Status writeAll(int fd, std::string_view data, const std::string& path, uint64_t& written) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("write", path, errno);
    }
    written += static_cast<uint64_t>(n);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status();
}

}  // namespace

struct RotatingWriter::Impl {
  RotatingWriterOptions options;
  LogFileName name;
  std::mutex mu;
  int fd = -1;
  uint64_t size = 0;
  // Requests for a pass over the rotated files. Room for one: a request
  // already waiting covers a new one.
  Channel<bool> passes{1};
  // The tidier. Last: the writer's end stops it, after the passes already
  // asked for, before what it uses goes.
  ThreadGroup background;

  explicit Impl(RotatingWriterOptions o)
      : options(std::move(o)), name(splitLogFileName(options.path)) {
    if (!options.now) options.now = [] { return Clock::now(); };
    background.start([this](std::stop_token stop) {
      nameThisThread("log-tidy");
      while (passes.take(stop)) {
        tidyRotatedFiles(options, options.now());
      }
    });
  }

  ~Impl() {
    if (fd >= 0) close(fd);
  }

  Status write(std::string_view data) {
    if (data.size() > options.maxBytes) {
      return Status::Error("write length " + std::to_string(data.size()) +
                           " exceeds maximum file size " + std::to_string(options.maxBytes));
    }
    // Rotated files are tidied after each rotation, and at the first open
    // for what an earlier run left.
    if (fd < 0) {
      Status st = openExistingOrNew();
      if (!st.ok()) return st;
      passes.tryPut(true);
    }
    if (size + data.size() > options.maxBytes) {
      Status st = rotate();
      if (!st.ok()) return st;
      passes.tryPut(true);
    }
    return writeAll(fd, data, options.path, size);
  }

  // The file a previous run left is appended to.
  Status openExistingOrNew() {
    struct stat st;
    if (stat(options.path.c_str(), &st) != 0) {
      if (errno == ENOENT) return openNew();
      return pathError("stat", options.path, errno);
    }
    fd = open(options.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return pathError("open", options.path, errno);
    size = static_cast<uint64_t>(st.st_size);
    return Status();
  }

  Status rotate() {
    close(fd);
    fd = -1;
    return openNew();
  }

  // Moves the current file aside, if there is one, and starts a new one
  // with its permission bits and, where permitted, its owner.
  Status openNew() {
    Status st = makeDirectories(name.dir, 0755);
    if (!st.ok()) return st;
    mode_t mode = 0600;
    struct stat old;
    bool replacing = stat(options.path.c_str(), &old) == 0;
    if (replacing) {
      mode = old.st_mode & 07777;
      st = renamePath(options.path, rotatedFileName(name, options.now()));
      if (!st.ok()) return st;
    }
    fd = open(options.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, mode);
    if (fd < 0) return pathError("open", options.path, errno);
    // The umask must not narrow what the old file allowed.
    (void)fchmod(fd, mode);
    if (replacing) (void)fchown(fd, old.st_uid, old.st_gid);
    size = 0;
    return Status();
  }
};

RotatingWriter::RotatingWriter(RotatingWriterOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

RotatingWriter::~RotatingWriter() = default;

Status RotatingWriter::write(std::string_view data) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->write(data);
}

}  // namespace tandrel
