/*
 * Rotated log files are named, recognised and tidied here, with the file name as the only record
 * of when a file was rotated. rotatedFileName writes a UTC stamp between stem and extension, and
 * rotationTime reads it back. tidyRotatedFiles lists the directory, passes over names that
 * rotationTime rejects, and walks the rest newest first to delete or compress them.
 */
#include "files/rotated_files.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <vector>

#include "files/files.h"
#include "files/gzip_file.h"
#include "files/paths.h"

namespace tandrel {

namespace {

using Clock = std::chrono::system_clock;

constexpr std::string_view kGz = ".gz";
// "2024-05-01T13-45-00.123": digits everywhere but at these places.
constexpr std::string_view kStampShape = "0000-00-00T00-00-00.000";

// A '0' in kStampShape stands for any digit; other characters must match exactly. The length check
// comes first because the loop indexes both strings.
bool hasStampShape(std::string_view stamp) {
  if (stamp.size() != kStampShape.size()) return false;
  for (size_t i = 0; i < stamp.size(); ++i) {
    bool digit = stamp[i] >= '0' && stamp[i] <= '9';
    if (kStampShape[i] == '0' ? !digit : stamp[i] != kStampShape[i]) return false;
  }
  return true;
}

std::optional<Clock::time_point> parseStamp(std::string_view stamp) {
  // The shape must be checked before num runs: std::stoi throws on text without digits, and the
  // offsets below assume the full length.
  if (!hasStampShape(stamp)) return std::nullopt;
  auto num = [&](size_t at, size_t len) { return std::stoi(std::string(stamp.substr(at, len))); };
  struct tm tm {};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(5, 2) - 1;
  tm.tm_mday = num(8, 2);
  tm.tm_hour = num(11, 2);
  tm.tm_min = num(14, 2);
  tm.tm_sec = num(17, 2);
  // timegm would carry a too large field over instead of failing: month 13 (tm_mon 12) would
  // become January of the next year.
  if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 59) {
    return std::nullopt;
  }
  return Clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(num(20, 3));
}

struct Rotated {
  std::string path;
  Clock::time_point at;
  bool compressed = false;
};

// The rotated files of the log file, newest first.
std::vector<Rotated> listRotated(const LogFileName& name) {
  std::vector<Rotated> found;
  auto names = listDirectory(name.dir);
  if (!names.ok()) return found;
  for (const auto& file : names.value()) {
    if (auto at = rotationTime(name, file)) {
      found.push_back({joinPath(name.dir, file), *at, file.ends_with(kGz)});
    }
  }
  // At equal times the greater path comes first, so x.log.gz precedes x.log.
  std::sort(found.begin(), found.end(), [](const Rotated& a, const Rotated& b) {
    return a.at != b.at ? a.at > b.at : a.path > b.path;
  });
  return found;
}

std::string withoutGz(const std::string& path) {
  return path.ends_with(kGz) ? path.substr(0, path.size() - kGz.size()) : path;
}

}  // namespace

LogFileName splitLogFileName(const std::string& path) {
  LogFileName name;
  size_t slash = path.rfind('/');
  name.dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // The dot is sought in the base name only, so "a.b/relay" has no extension.
  size_t dot = base.rfind('.');
  name.stem = dot == std::string::npos ? base : base.substr(0, dot);
  name.ext = dot == std::string::npos ? "" : base.substr(dot);
  return name;
}

std::string rotatedFileName(const LogFileName& name, Clock::time_point at) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ms / 1000);
  struct tm tm {};
  gmtime_r(&secs, &tm);
  std::string stamp =
      fmt::format("{:04d}-{:02d}-{:02d}T{:02d}-{:02d}-{:02d}.{:03d}", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
  return joinPath(name.dir, name.stem + "-" + stamp + name.ext);
}

std::optional<Clock::time_point> rotationTime(const LogFileName& name, std::string fileName) {
  fileName = withoutGz(fileName);
  std::string prefix = name.stem + "-";
  // The length check keeps prefix and extension from sharing characters, so the subtraction below
  // cannot wrap around.
  if (fileName.size() < prefix.size() + name.ext.size() || !fileName.starts_with(prefix) ||
      !fileName.ends_with(name.ext)) {
    return std::nullopt;
  }
  return parseStamp(std::string_view(fileName).substr(
      prefix.size(), fileName.size() - prefix.size() - name.ext.size()));
}

void tidyRotatedFiles(const RotatingWriterOptions& options, Clock::time_point now) {
  auto cutoff = now - std::chrono::hours(24) * options.maxAgeDays;
  std::set<std::string> counted;  // x.log and x.log.gz are one rotated file
  std::vector<std::string> toCompress;
  for (const auto& r : listRotated(splitLogFileName(options.path))) {
    // With the newest first, the set's size is the rank of the current file: with maxBackups 3,
    // the fourth distinct name makes it 4 and is deleted.
    counted.insert(withoutGz(r.path));
    bool beyondCount =
        options.maxBackups > 0 && counted.size() > static_cast<size_t>(options.maxBackups);
    bool tooOld = options.maxAgeDays > 0 && r.at < cutoff;
    if (beyondCount || tooOld) {
      unlink(r.path.c_str());
    } else if (options.compress && !r.compressed) {
      toCompress.push_back(r.path);
    }
  }
  // Compressing waits until the loop is over, so deletions come first.
  for (const auto& path : toCompress) (void)gzipFile(path, path + ".gz");
}

}  // namespace tandrel
