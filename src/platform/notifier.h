// File-system change notification over inotify: non-recursive watches, an
// event queue and an error queue, read by one reader thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/channel.h"
#include "platform/status.h"

// The operations an event can carry; an event's `op` is a set of them.
enum NotifyOp : uint32_t {
  OpCreate = 1u << 0,      // created, or moved in from elsewhere
  OpRemove = 1u << 1,      // deleted (also the watched directory itself)
  OpWrite = 1u << 2,       // contents modified
  OpRename = 1u << 3,      // moved away or renamed (also the watched directory)
  OpChmod = 1u << 4,       // attributes changed
  OpCloseWrite = 1u << 5,  // a file opened for writing was closed (when asked for)
};

struct NotifyEvent {
  std::string name;     // the watched path (cleaned), "/" and the entry's name
  uint32_t op = 0;      // NotifyOp bits
  std::string oldName;  // for a move within a watched directory, the old name
};

class Notifier {
 public:
  static Result<std::unique_ptr<Notifier>> create();
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Watches the directory `path` (not its subdirectories); with
  // `closeWrites` also reports each close of a file opened for writing.
  Status add(const std::string& path, bool closeWrites = false);
  // Stops reading; the error queue then yields its end mark. Returns once
  // the reader has ended, so the queues must still be drained. Idempotent.
  void close();

  Channel<NotifyEvent>& events() { return events_; }
  // Errors, such as events lost after the kernel queue overflowed. An empty
  // item is the last one: the notifier was closed, cannot read any more, or
  // its last watch ended (the directory was deleted or moved away).
  Channel<std::optional<Status>>& errors() { return errors_; }
  // Whether an error from errors() says that events were lost.
  static bool lostEvents(const Status& error);

 private:
  Notifier(int inotifyFd, int wakeFd);
  void readLoop();
  // False once no watch is left.
  bool dispatch(const struct inotify_event& raw);
  bool watchGone(int wd);
  std::optional<std::string> watchedPath(int wd);
  std::string takeMoveSource(uint32_t cookie);

  const int fd_;
  const int wakeFd_;
  Channel<NotifyEvent> events_{128};
  Channel<std::optional<Status>> errors_{16};
  std::mutex mu_;                               // guards paths_
  std::unordered_map<int, std::string> paths_;  // watch descriptor -> cleaned path
  // Recent moves away, by cookie, waiting for the arrival that pairs them.
  std::deque<std::pair<uint32_t, std::string>> moves_;
  std::thread reader_;
  std::once_flag closed_;
};
