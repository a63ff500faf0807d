// Text built by appending that may grow past what memory should hold (the
// rows of a large database poll): held in memory up to a limit and, from
// there on, in a file without a name, which goes when its last holder lets
// go of it. A file that cannot be made or written leaves the text in
// memory: nothing appended is ever lost. Not thread-safe; once finished,
// the file and readAt may be used from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/memory.h"
#include "base/status.h"
#include "files/files.h"

namespace tandrel {

class SpillingText {
 public:
  // A text that moves to a file in `dir` once it is longer than `limit`.
  SpillingText(std::string dir, size_t limit);

  void append(std::string_view s);
  uint64_t size() const { return size_; }
  // Ends the text: the file that holds it, or null when it is in memory.
  std::shared_ptr<const OpenFile> finish();
  // Up to `n` bytes from `offset`; fewer only at the end.
  Result<size_t> readAt(uint64_t offset, char* out, size_t n) const;
  // A text in memory before `end` is not read again: its pages go back to
  // the system (GrowingText::release).
  void release(size_t end);
  // Why a text longer than the limit is not (or not wholly) in the file;
  // ok otherwise.
  const Status& failure() const { return failure_; }

 private:
  bool inFile() const { return file_ != nullptr; }
  void spill();
  bool writeWaiting();
  void backToMemory();

  const std::string dir_;
  const size_t limit_;
  uint64_t size_ = 0;
  GrowingText memory_;              // the text while it is in memory
  std::shared_ptr<OpenFile> file_;  // the text's first `written_` bytes, once in a file
  int fd_ = -1;                     // file_'s, for writing
  uint64_t written_ = 0;
  std::string waiting_;  // the rest, to be written to the file
  Status failure_;
};

}  // namespace tandrel
