#include "platform/notifier.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/files.h"
#include "platform/paths.h"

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

Notifier::Notifier(int inotifyFd, int wakeFd) : fd_(inotifyFd), wakeFd_(wakeFd) {
  reader_ = std::thread([this] { readLoop(); });
}

Notifier::~Notifier() { close(); }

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
  std::call_once(closed_, [this] {
    uint64_t one = 1;
    // Fails only when the counter is full, which one write cannot make it.
    [[maybe_unused]] ssize_t written = write(wakeFd_, &one, sizeof one);
    reader_.join();
    ::close(fd_);
    ::close(wakeFd_);
  });
}

void Notifier::readLoop() {
  alignas(struct inotify_event) char buf[64 * 1024];
  for (bool watching = true; watching;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      errors_.put(errnoStatus("poll", errno));
      break;
    }
    if (fds[1].revents) break;
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      errors_.put(errnoStatus("read inotify", errno));
      break;
    }
    for (ssize_t off = 0; off < n && watching;) {
      const auto* raw = reinterpret_cast<const struct inotify_event*>(buf + off);
      watching = dispatch(*raw);
      off += static_cast<ssize_t>(sizeof(struct inotify_event) + raw->len);
    }
  }
  errors_.put(std::nullopt);
}

bool Notifier::dispatch(const struct inotify_event& raw) {
  if (raw.mask & IN_Q_OVERFLOW) {
    errors_.put(Status::Error(kLostEvents));
    return true;
  }
  if (raw.mask & IN_IGNORED) return watchGone(raw.wd);
  auto dir = watchedPath(raw.wd);
  if (!dir) return true;
  NotifyEvent ev;
  ev.name = *dir;
  if (raw.len > 0) ev.name.append("/").append(raw.name);  // the kernel pads with NULs
  ev.op = opsOf(raw.mask);
  if (raw.mask & IN_MOVED_FROM) {
    moves_.emplace_back(raw.cookie, ev.name);
    if (moves_.size() > kPendingMoves) moves_.pop_front();
  } else if (raw.mask & IN_MOVED_TO) {
    ev.oldName = takeMoveSource(raw.cookie);
  }
  events_.put(std::move(ev));
  // A directory moved away is still watched under its old name, where new
  // files no longer arrive: let the watch go like that of a deleted one.
  if (raw.mask & IN_MOVE_SELF) inotify_rm_watch(fd_, raw.wd);
  return true;
}

// The kernel dropped a watch (its directory was deleted, moved away or
// unmounted). Without any watch left nothing more can arrive, so reading
// ends, and the owner can watch the path afresh.
bool Notifier::watchGone(int wd) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = paths_.find(wd);
    if (it == paths_.end()) return true;
    path = std::move(it->second);
    paths_.erase(it);
    if (!paths_.empty()) return true;
  }
  errors_.put(Status::Error("the watch on " + path + " ended: the directory was removed or moved"));
  return false;
}

std::optional<std::string> Notifier::watchedPath(int wd) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = paths_.find(wd);
  if (it == paths_.end()) return std::nullopt;
  return it->second;
}

std::string Notifier::takeMoveSource(uint32_t cookie) {
  auto it =
      std::find_if(moves_.begin(), moves_.end(), [&](const auto& m) { return m.first == cookie; });
  if (it == moves_.end()) return "";
  std::string old = std::move(it->second);
  moves_.erase(it);
  return old;
}
