// The names of rotated log files and the tidying of them: a log file
// relay.log rotated at 13:45:00.123 UTC on 1 May 2024 becomes
// relay-2024-05-01T13-45-00.123.log, later relay-2024-05-01T13-45-00.123.log.gz.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "files/rotating_writer.h"

namespace tandrel {

// A log file's path in pieces: relay.log is "relay" and ".log".
struct LogFileName {
  std::string dir;
  std::string stem;
  std::string ext;
};

LogFileName splitLogFileName(const std::string& path);

// The path the log file takes when rotated at `at`.
std::string rotatedFileName(const LogFileName& name, std::chrono::system_clock::time_point at);

// The rotation time written in `fileName` (a name in the log file's
// directory, compressed or not); absent when it is no rotated file of ours.
std::optional<std::chrono::system_clock::time_point> rotationTime(const LogFileName& name,
                                                                  std::string fileName);

// Deletes the rotated files beyond the newest `options.maxBackups` and those
// older than `options.maxAgeDays`, then compresses the others that are not
// yet compressed (when `options.compress`). Failures leave files as they are.
void tidyRotatedFiles(const RotatingWriterOptions& options,
                      std::chrono::system_clock::time_point now);

}  // namespace tandrel
