#include "files/spilling_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/paths.h"

namespace tandrel {

namespace {

// What waits in memory before it is written to the file: a few large
// writes rather than one for every row.
constexpr size_t kWriteBytes = size_t{1} << 20;

}  // namespace

SpillingText::SpillingText(std::string dir, size_t limit) : dir_(std::move(dir)), limit_(limit) {}

void SpillingText::append(std::string_view s) {
  size_ += s.size();
  if (!inFile()) {
    memory_.append(s);
    if (memory_.size() > limit_ && failure_.ok()) spill();
    return;
  }
  waiting_.append(s);
  if (waiting_.size() >= kWriteBytes && failure_.ok()) writeWaiting();
}

// The file has no name, so nothing is left behind whatever happens to the
// process; only its owner may read it.
void SpillingText::spill() {
  int fd = open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    failure_ = pathError("open", dir_, errno);
    return;
  }
  auto file = OpenFile::adopt(fd, joinPath(dir_, "(unnamed)"));
  failure_ = writeAll(fd, memory_.view(), file->path());
  if (!failure_.ok()) return;  // the text is still in memory
  file_ = std::move(file);
  fd_ = fd;
  written_ = memory_.size();
  memory_ = GrowingText();
}

bool SpillingText::writeWaiting() {
  failure_ = writeAll(fd_, waiting_, file_->path());
  if (!failure_.ok()) {
    backToMemory();
    return false;
  }
  written_ += waiting_.size();
  waiting_.clear();
  return true;
}

// A write failed (a full disk): the text goes on in memory. Should even
// reading back what was written fail, its first part stays in the file and
// the rest waits in memory, never to be written there.
void SpillingText::backToMemory() {
  GrowingText text;
  std::string piece(kWriteBytes, '\0');
  for (uint64_t at = 0; at < written_;) {
    auto got = file_->readAt(at, piece.data(), std::min<uint64_t>(piece.size(), written_ - at));
    if (!got.ok() || got.value() == 0) return;
    text.append(std::string_view(piece.data(), got.value()));
    at += got.value();
  }
  text.append(waiting_);
  memory_ = std::move(text);
  waiting_ = std::string();
  file_.reset();
  fd_ = -1;
  written_ = 0;
}

std::shared_ptr<const OpenFile> SpillingText::finish() {
  if (!inFile() || !failure_.ok() || !writeWaiting()) return nullptr;
  if (Status st = file_->noteStatus(); !st.ok()) {
    failure_ = st;
    backToMemory();
    return nullptr;
  }
  return file_;
}

Result<size_t> SpillingText::readAt(uint64_t offset, char* out, size_t n) const {
  size_t done = 0;
  if (inFile() && offset < written_) {
    auto got = file_->readAt(offset, out, std::min<uint64_t>(n, written_ - offset));
    if (!got.ok()) return got.status();
    done = got.value();
  }
  const std::string_view rest = inFile() ? std::string_view(waiting_) : memory_.view();
  const uint64_t restAt = inFile() ? written_ : 0;
  const uint64_t at = offset + done;
  if (done < n && at >= restAt && at < restAt + rest.size()) {
    size_t k = std::min<uint64_t>(n - done, restAt + rest.size() - at);
    std::memcpy(out + done, rest.data() + (at - restAt), k);
    done += k;
  }
  return done;
}

void SpillingText::release(size_t end) {
  if (!inFile()) memory_.release(end);
}

}  // namespace tandrel
