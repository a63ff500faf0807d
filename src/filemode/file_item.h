// The steps the intake and the initial scan share, and the work item of one
// file.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "delivery/workitem.h"

// Whether files pass through a processing directory: Files.ProcessingPath
// present and not empty.
bool hasProcessingPath(const TandrelConfigFileMode& files);

// The status of `path`, following symbolic links; a failure is logged at
// debug level.
std::optional<struct stat> statEntry(const std::string& path);

// Whether `status` is a directory's, which is logged and skipped.
bool skipDirectory(const std::string& path, const struct stat& status);

// The whole file at `path`; a failure is logged at error level, its text
// after `errorPrefix`.
std::optional<std::string> readEntry(const std::string& path, std::string_view errorPrefix);

// `bytes` base64-encoded (and then released), the modification time from
// `status` in whole seconds, `path` as the file stands at hand-over; once
// the item's outcome is known, it settles the file (settleFile).
WorkerData fileItem(std::string bytes, const struct stat& status, const std::string& path,
                    bool keep);

// After the last attempt: a delivered file is removed unless `keep`; a file
// whose delivery failed stays where it is, so no call data is lost, and the
// log says so.
void settleFile(const std::string& path, bool keep, bool delivered);
