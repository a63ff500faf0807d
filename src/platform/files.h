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
// The names in a directory ("." and ".." left out), in byte order.
Result<std::vector<std::string>> listDirectory(const std::string& path);
// Creates `path` and any missing parents with `mode` (less the umask); an
// existing directory is not an error.
Status makeDirectories(const std::string& path, mode_t mode);
Status renamePath(const std::string& from, const std::string& to);
Status removePath(const std::string& path);
// Closes `fd`; a failure is logged, as nothing can be done about it.
void closeFile(int fd, const std::string& path);
