#include "files/notifier.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/files.h"
#include "files/paths.h"

namespace tandrel {

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_DELETE | IN_DELETE_SELF |
                                IN_MOVED_FROM | IN_MOVE_SELF | IN_ATTRIB;
// Moves out of the directory never see their other half; keep only a few.
constexpr size_t kPendingMoves = 10;

uint32_t opsOf(uint32_t mask) {
  uint32_t op = 0;
  if (mask & (IN_CREATE | IN_MOVED_TO)) op |= OpCreate;
  if (mask & IN_MODIFY) op |= OpWrite;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) op |= OpRemove;
  if (mask & (IN_MOVED_FROM | IN_MOVE_SELF)) op |= OpRename;
  if (mask & IN_ATTRIB) op |= OpChmod;
  if (mask & IN_CLOSE_WRITE) op |= OpCloseWrite;
  return op;
}

constexpr const char* kLostEvents = "inotify queue overflow: events were lost";

Status errnoStatus(const char* what, int err) {
  return Status::Error(std::string(what) + ": " + errnoText(err));
}

}  // namespace

Result<std::unique_ptr<Notifier>> Notifier::create() {
  int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return errnoStatus("inotify_init1", errno);
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    Status err = errnoStatus("eventfd", errno);
    ::close(fd);
    return err;
  }
  return std::unique_ptr<Notifier>(new Notifier(fd, wake));
}

Notifier::Notifier(int inotifyFd, int wakeFd) : fd_(inotifyFd), wakeFd_(wakeFd) {}

Notifier::~Notifier() {
  ::close(fd_);
  ::close(wakeFd_);
}

bool Notifier::lostEvents(const Status& error) { return error.message() == kLostEvents; }

Status Notifier::add(const std::string& path, bool closeWrites) {
  std::string clean = cleanPath(path);
  // Locked before the watch exists, so the reader cannot meet its first
  // events before knowing its path.
  std::lock_guard<std::mutex> lock(mu_);
  int wd = inotify_add_watch(fd_, clean.c_str(), kWatchMask | (closeWrites ? IN_CLOSE_WRITE : 0));
  if (wd < 0) return Status::Error(errnoText(errno));
  paths_[wd] = clean;
  return Status();
}

void Notifier::close() {
  uint64_t one = 1;
  // Fails only when the counter is full, which no number of closes can make it.
  [[maybe_unused]] ssize_t written = write(wakeFd_, &one, sizeof one);
}

NotifyBatch Notifier::read() {
  NotifyBatch batch;
  alignas(struct inotify_event) char buf[64 * 1024];
  ssize_t n = ended_ ? 0 : waitAndRead(buf, sizeof buf, batch);
  // Room for the events of a busy read at once, rather than growing into it.
  batch.events.reserve(std::min<size_t>(static_cast<size_t>(n) / sizeof(struct inotify_event), 64));
  for (ssize_t off = 0; off < n && !ended_;) {
    const auto* raw = reinterpret_cast<const struct inotify_event*>(buf + off);
    dispatch(*raw, batch);
    off += static_cast<ssize_t>(sizeof(struct inotify_event) + raw->len);
  }
  batch.ended = ended_;
  return batch;
}

ssize_t Notifier::waitAndRead(char* buf, size_t size, NotifyBatch& batch) {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      batch.errors.push_back(errnoStatus("poll", errno));
      break;
    }
    if (fds[1].revents) break;
    ssize_t n = ::read(fd_, buf, size);
    if (n >= 0) return n;
    if (errno == EINTR || errno == EAGAIN) continue;
    batch.errors.push_back(errnoStatus("read inotify", errno));
    break;
  }
  ended_ = true;
  return 0;
}

void Notifier::dispatch(const struct inotify_event& raw, NotifyBatch& batch) {
  if (raw.mask & IN_Q_OVERFLOW) {
    batch.errors.push_back(Status::Error(kLostEvents));
    return;
  }
  if (raw.mask & IN_IGNORED) {
    watchGone(raw.wd, batch);
    return;
  }
  NotifyEvent ev;
  const size_t nameLength = raw.len > 0 ? strlen(raw.name) : 0;  // the kernel pads with NULs
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = paths_.find(raw.wd);
    if (it == paths_.end()) return;
    ev.name.reserve(it->second.size() + 1 + nameLength);
    ev.name = it->second;
  }
  if (raw.len > 0) ev.name.append("/").append(raw.name, nameLength);
  ev.op = opsOf(raw.mask);
  if (raw.mask & IN_MOVED_FROM) {
    moves_.emplace_back(raw.cookie, ev.name);
    if (moves_.size() > kPendingMoves) moves_.pop_front();
  } else if (raw.mask & IN_MOVED_TO) {
    ev.oldName = takeMoveSource(raw.cookie);
  }
  batch.events.push_back(std::move(ev));
  // A directory moved away is still watched under its old name, where new
  // files no longer arrive: let the watch go like that of a deleted one.
  if (raw.mask & IN_MOVE_SELF) inotify_rm_watch(fd_, raw.wd);
}

// The kernel dropped a watch (its directory was deleted, moved away or
// unmounted). Without any watch left nothing more can arrive, so reading
// ends, and the owner can watch the path afresh.
void Notifier::watchGone(int wd, NotifyBatch& batch) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = paths_.find(wd);
    if (it == paths_.end()) return;
    path = std::move(it->second);
    paths_.erase(it);
    if (!paths_.empty()) return;
  }
  batch.errors.push_back(
      Status::Error("the watch on " + path + " ended: the directory was removed or moved"));
  ended_ = true;
}

std::string Notifier::takeMoveSource(uint32_t cookie) {
  auto it =
      std::find_if(moves_.begin(), moves_.end(), [&](const auto& m) { return m.first == cookie; });
  if (it == moves_.end()) return "";
  std::string old = std::move(it->second);
  moves_.erase(it);
  return old;
}

}  // namespace tandrel
