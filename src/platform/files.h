// File-system operations with errors as values. Error texts take the form
// "<operation> <path>: <reason>", the reason being the C library's message
// with a lower-case first letter ("open /x: no such file or directory").
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

// The reason text for an errno value.
std::string errnoText(int err);
Status pathError(std::string_view op, std::string_view path, int err);

// The status of `path`, following symbolic links.
Result<struct stat> statPath(const std::string& path);
// The whole contents of a file.
Result<std::string> readWholeFile(const std::string& path);
// Opens a regular file for reading, without waiting (a FIFO would wait
// for a writer). Anything else fails with "open <path>: not a regular file".
Result<int> openRegularFile(const std::string& path);
// The whole contents of a regular file (see openRegularFile); `after`, when
// given, receives the file's status as it stood once read.
Result<std::string> readRegularFile(const std::string& path, struct stat* after = nullptr);
extern const char* const kNotRegular;

// `name` for n <= 1, else the name with "~n" before its extension:
// "call.xml", "call~2.xml", "call~3.xml"; "README~2", ".profile~2".
std::string numberedName(const std::string& name, int n);
// Moves `from` into `dir` under `name`, or under the first free numbered
// name: an existing file is never replaced. Returns the new path.
Result<std::string> moveNoReplace(const std::string& from, const std::string& dir,
                                  const std::string& name);
// Copies what remains to be read of `in` into `dir` under `name`, or under
// the first free numbered name, never replacing a file; returns the new
// path. The copy is made without a name and named once complete, so a
// failure leaves nothing. `writing` tells whether it failed after the copy
// was created (while writing) rather than when creating it.
Result<std::string> copyNoReplace(int in, const std::string& dir, const std::string& name,
                                  bool* writing);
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
