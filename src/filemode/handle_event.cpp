#include "filemode/handle_event.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>

#include "config/error_texts.h"
#include "delivery/retry.h"
#include "filemode/event_text.h"
#include "filemode/file_item.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

using namespace std::chrono_literals;

Status copyFailed(const char* what, const std::string& dst, const Status& err) {
  tlog::error(kError16CopyAttempt, what, dst, err.message());
  return err;
}

Status copyBytes(int in, int out, const std::string& src) {
  for (;;) {
    ssize_t n = sendfile(out, in, nullptr, size_t{1} << 30);
    if (n == 0) return Status();
    if (n < 0 && errno != EINTR) return pathError("sendfile", src, errno);
  }
}

// One copy attempt. The source is opened before the destination is
// truncated, so an earlier copy still waiting under the same name is not
// emptied when the source cannot be read.
Status copyOnce(const std::string& src, const std::string& dst) {
  tlog::info("Copying {} to {}", src, dst);
  int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return copyFailed("create", dst, pathError("open", src, errno));
  int out = open(dst.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    Status err = pathError("open", dst, errno);
    closeFile(in, src);
    return copyFailed("create", dst, err);
  }
  Status st = copyBytes(in, out, src);
  closeFile(in, src);
  closeFile(out, dst);
  return st.ok() ? st : copyFailed("write data to", dst, st);
}

Status moveOnce(const std::string& src, const std::string& dst) {
  tlog::info("Moving {} to {}", src, dst);
  Status st = renamePath(src, dst);
  if (!st.ok()) tlog::error(kError16MoveAttempt + st.message());
  return st;
}

// Moves or copies the file into the processing path; returns the path the
// file is then read from.
std::string intoProcessing(const TandrelConfigFileMode& files, const std::string& path) {
  const std::string dst = joinPath(*files.ProcessingPath, baseName(path));
  const bool copy = files.ProcessingCopy.value_or(false);
  Status st = retry(25, 50ms, 1, [&] { return copy ? copyOnce(path, dst) : moveOnce(path, dst); });
  if (st.ok()) return dst;
  tlog::error(kError16MoveOrCopy, st.message(), path, dst);
  return path;
}

void dropDuplicate(const TandrelConfigFileMode& files, const std::string& path) {
  tlog::warning("File matched cache value of another file. Skipping");
  if (files.Keep) return;
  tlog::info("Removing {}", path);
  Status st = removePath(path);
  if (!st.ok()) tlog::error(kError18RemoveFile + st.message());
}

}  // namespace

void handleEvent(WatchRun& run, const NotifyEvent& event) {
  tlog::info("Handling event: {}", eventText(event));
  {
    std::lock_guard<std::mutex> lock(run.mu);
    run.timers.erase(event.name);
  }
  auto status = statEntry(event.name);
  if (!status) return;
  tlog::debug("{} event received for {}", opText(event.op), event.name);
  if (skipDirectory(event.name, *status)) return;
  const TandrelConfigFileMode& files = *run.cfg.Files;
  std::string path = event.name;
  if (hasProcessingPath(files)) path = intoProcessing(files, path);

  auto bytes = readEntry(path, kError17ReadFile);
  if (!bytes) return;
  if (run.cache.AddToCache(sha512Base64(*bytes))) {
    dropDuplicate(files, path);
    return;
  }
  WorkerData item = fileItem(std::move(*bytes), *status, path, files.Keep);
  tlog::debug("{} file contents: {}", path, item.Data);
  tlog::debug("Notifying http sender about {}", path);
  run.sendChannel.put(std::move(item));
  run.cache.Clean();
}
