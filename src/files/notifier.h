// File-system change notification over inotify: non-recursive watches whose
// events the owner reads on a thread of its own; no thread stands between
// the kernel and the owner, so an event costs no hand-over.
#pragma once

#include <sys/inotify.h>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/status.h"

namespace tandrel {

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

// What one read brings: the events in the order they happened, and the
// errors met among or after them.
struct NotifyBatch {
  std::vector<NotifyEvent> events;
  std::vector<Status> errors;  // such as events lost after the kernel queue overflowed
  // No more events will come: the notifier was closed, cannot read any
  // more, or its last watch ended (the directory was deleted or moved away).
  bool ended = false;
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
  // Waits for events, an error or the end. One thread reads.
  NotifyBatch read();
  // Ends reading: a read() that waits returns, and every later one reports
  // the end. From any thread; the notifier lives on until its reader is done.
  void close();

  // Whether an error from read() says that events were lost.
  static bool lostEvents(const Status& error);

 private:
  Notifier(int inotifyFd, int wakeFd);
  // Waits for events and reads them into `buf`: the bytes read, or 0 with
  // ended_ set when reading ends.
  ssize_t waitAndRead(char* buf, size_t size, NotifyBatch& batch);
  // Sets ended_ once no watch is left.
  void dispatch(const inotify_event& raw, NotifyBatch& batch);
  void watchGone(int wd, NotifyBatch& batch);
  std::string takeMoveSource(uint32_t cookie);

  const int fd_;
  const int wakeFd_;
  bool ended_ = false;                          // the reader's own
  std::mutex mu_;                               // guards paths_
  std::unordered_map<int, std::string> paths_;  // watch descriptor -> cleaned path
  // Recent moves away, by cookie, waiting for the arrival that pairs them.
  std::deque<std::pair<uint32_t, std::string>> moves_;
};

}  // namespace tandrel
