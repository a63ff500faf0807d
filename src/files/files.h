// File-system operations with errors as values. Error texts take the form
// "<operation> <path>: <reason>", the reason being the C library's message
// with a lower-case first letter ("open /x: no such file or directory").
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errno_text.h"
#include "base/status.h"

namespace tandrel {

Status pathError(std::string_view op, std::string_view path, int err);

// The status of `path`, following symbolic links.
Result<struct stat> statPath(const std::string& path);
// The status of `path` itself: a symbolic link is not followed.
Result<struct stat> statLink(const std::string& path);
// The whole contents of a file.
Result<std::string> readWholeFile(const std::string& path);
// Opens a regular file for reading, without waiting (a FIFO would wait
// for a writer) and never through a symbolic link: a link fails with
// "open <path>: a symbolic link", anything else with "open <path>: not a
// regular file".
Result<int> openRegularFile(const std::string& path);
// The whole contents of a regular file (see openRegularFile); `after`, when
// given, receives the file's status as it stood once read, with the size of
// what was read.
Result<std::string> readRegularFile(const std::string& path, struct stat* after = nullptr);
extern const char* const kNotRegular;

// A regular file held open and read by offset, for contents too large to
// hold in memory. Closed when the last holder lets go.
class OpenFile {
 public:
  // Opens `path` as openRegularFile does.
  static Result<std::shared_ptr<OpenFile>> open(const std::string& path);
  // Takes over `fd`, a regular file open for reading, named `path` in
  // errors; its status is noted once the caller calls noteStatus.
  static std::shared_ptr<OpenFile> adopt(int fd, std::string path);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  const std::string& path() const { return path_; }
  // The file's status when last noted (at the opening, or by noteStatus).
  const struct stat& status() const { return status_; }
  Status noteStatus();
  // Whether the file's size or modification time differ from the noted status.
  bool changed() const;
  // Up to `n` bytes from `offset`; fewer only at the end of the file.
  Result<size_t> readAt(uint64_t offset, char* out, size_t n) const;

 private:
  OpenFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
  struct stat status_ {};
};

// `name` for n <= 1, else the name with "~n" before its extension:
// "call.xml", "call~2.xml", "call~3.xml"; "README~2", ".profile~2".
std::string numberedName(const std::string& name, int n);
// Moves `from` into `dir` under `name`, or under the first free numbered
// name: an existing file is never replaced. Returns the new path.
Result<std::string> moveNoReplace(const std::string& from, const std::string& dir,
                                  const std::string& name);
// Copies what remains to be read of `in` into `dir` under `name`, or under
// the first free numbered name, never replacing a file; returns the new
// path. The copy has the mode of `in` within the umask, and is made
// without a name and named once complete, so a failure leaves nothing.
// `writing` tells whether it failed after the copy was created (while
// writing) rather than when creating it.
Result<std::string> copyNoReplace(int in, const std::string& dir, const std::string& name,
                                  bool* writing);
// Writes all of `data` to `fd`; errors name `path`.
Status writeAll(int fd, std::string_view data, const std::string& path);
// Copies the rest of `in` to `out`; errors name `dst`.
Status copyBytes(int in, int out, const std::string& dst);
// The names in a directory ("." and ".." left out), in byte order.
Result<std::vector<std::string>> listDirectory(const std::string& path);
// Creates `path` and any missing parents with `mode` (less the umask); an
// existing directory is not an error.
Status makeDirectories(const std::string& path, mode_t mode);
Status renamePath(const std::string& from, const std::string& to);
Status removePath(const std::string& path);
// Closes `fd`; a failure is logged, as nothing can be done about it.
void closeFile(int fd, const std::string& path);

}  // namespace tandrel
