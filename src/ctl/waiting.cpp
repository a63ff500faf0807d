#include "ctl/waiting.h"

#include <sys/stat.h>

#include <filesystem>

#include "ack/ack_batcher.h"
#include "database/checkpoint.h"
#include "delivery/spool.h"
#include "delivery/state_directory.h"
#include "filemode/file_item.h"
#include "filemode/initial_scan.h"
#include "files/disk_queue.h"
#include "files/durable.h"
#include "files/files.h"
#include "flex/pending_comments.h"
#include "text/timefmt.h"

namespace tandrel {

namespace {

// A place with `path` counted in; the oldest is the first counted.
void count(WaitingPlace& place, const std::string& path, const struct stat& st, std::string about) {
  place.items++;
  place.bytes += static_cast<uint64_t>(st.st_size);
  if (!place.oldest || st.st_mtime < place.oldest->since) {
    place.oldest = OldestWaiting{path, std::move(about), static_cast<int64_t>(st.st_mtime)};
  }
}

// Whether `dir` is there to be read; otherwise the place says why not.
bool opened(WaitingPlace& place) {
  struct stat st {};
  if (stat(place.dir.c_str(), &st) != 0) {
    if (errno != ENOENT) place.error = pathError("stat", place.dir, errno).message();
    return false;
  }
  place.present = true;
  return true;
}

Result<std::string> spooledItem(std::string_view record) {
  auto item = decodeSpooledItem(record);
  if (!item.ok()) return item.status();
  return item.value().path;
}

Result<std::string> pendingComment(std::string_view record) {
  auto comment = commentOfRecord(record);
  if (!comment.ok()) return comment.status();
  return "incident " + comment.value().comment.IncidentNumber;
}

Result<std::string> journalledAck(std::string_view record) {
  auto ack = ackOfRecord(record);
  if (!ack.ok()) return ack.status();
  return "incident " + ack.value().IncidentID;
}

// The checkpoint as the next run would take it: the file, else its copy.
void readCheckpoint(Waiting& w) {
  const std::string file = checkpointFile();
  for (const std::string& path : {file, checkpointCopy(file)}) {
    auto record = readWholeFile(path);
    if (!record.ok()) continue;
    auto decoded = decodeCheckpoint(record.value());
    if (decoded.ok()) {
      w.checkpoint = decoded.value();
      w.checkpointError.clear();
      return;
    }
    if (w.checkpointError.empty()) w.checkpointError = path + ": " + decoded.status().message();
  }
}

std::string placeText(const WaitingPlace& place, std::string_view what, int64_t now) {
  std::string text = counted(place.items, what) + " (" + std::to_string(place.bytes) + " bytes";
  if (place.oldest) text += ", the oldest " + ageText(place.oldest->since, now) + " old";
  text += ")";
  if (place.damaged) text += ", " + std::to_string(place.damaged) + " damaged";
  return text;
}

// `path` as the operator can find it from anywhere.
std::string absolutePath(const std::string& path) {
  std::error_code ec;
  return std::filesystem::absolute(path, ec).lexically_normal().string();
}

}  // namespace

WaitingPlace readRecords(const std::string& dir, const RecordReader& reader) {
  WaitingPlace place;
  place.dir = dir;
  if (!opened(place)) return place;
  auto ids = DiskQueue::recordIds(dir);
  if (!ids.ok()) {
    place.error = ids.status().message();
    return place;
  }
  for (const std::string& id : ids.value()) {
    const std::string path = dir + "/" + id;
    auto st = statPath(path);
    auto record = readWholeFile(path);
    if (!st.ok() || !record.ok()) continue;  // delivered meanwhile
    auto about = reader(record.value());
    if (!about.ok()) {
      place.damaged++;
      continue;
    }
    count(place, path, st.value(), std::move(about.value()));
  }
  return place;
}

WaitingPlace readFiles(const std::string& dir) {
  WaitingPlace place;
  place.dir = dir;
  if (!opened(place)) return place;
  auto names = listDirectory(dir);
  if (!names.ok()) {
    place.error = names.status().message();
    return place;
  }
  for (const std::string& name : names.value()) {
    const std::string path = dir + "/" + name;
    auto st = statLink(path);
    if (st.ok() && S_ISREG(st.value().st_mode)) count(place, path, st.value(), name);
  }
  return place;
}

Waiting readWaiting(const TandrelConfigNew& cfg) {
  Waiting w;
  w.stateDirectory = absolutePath(stateDirectory());
  const auto mode = relayMode(cfg.Mode);
  w.usesStateDirectory = mode == RelayMode::Database || mode == RelayMode::Flex;
  if (w.usesStateDirectory) {
    auto holder = stateDirectoryHolder(w.stateDirectory);
    if (holder.ok()) {
      w.relay = holder.value();
    } else if (statPath(w.stateDirectory).ok()) {
      w.relayError = holder.status().message();
    }
    w.spool = readRecords(absolutePath(spoolDirectory()), spooledItem);
    w.comments = readRecords(w.stateDirectory + "/comments", pendingComment);
    w.acks = readRecords(w.stateDirectory + "/acks", journalledAck);
    if (mode == RelayMode::Database) readCheckpoint(w);
  }
  if (relayMode(cfg.Mode) == RelayMode::File && cfg.Files) {
    TandrelConfigFileMode files = filesAsUsed(cfg);
    if (hasProcessingPath(files)) w.kept = readFiles(absolutePath(*files.ProcessingPath));
  }
  return w;
}

std::string waitingSummary(const Waiting& w, int64_t now) {
  std::vector<std::string> parts;
  if (w.spool.items || w.spool.damaged) parts.push_back(placeText(w.spool, "spooled item", now));
  if (w.comments.items || w.comments.damaged) {
    parts.push_back(placeText(w.comments, "pending comment", now));
  }
  if (w.acks.items || w.acks.damaged) {
    parts.push_back(placeText(w.acks, "journalled acknowledgement", now));
  }
  if (w.kept && (w.kept->items)) parts.push_back(placeText(*w.kept, "kept file", now));
  if (parts.empty()) return "nothing";
  std::string text = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) text += "; " + parts[i];
  return text;
}

std::string counted(size_t n, std::string_view noun) {
  return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

std::string ageText(int64_t since, int64_t now) {
  return formatDuration(std::max<int64_t>(0, now - since) * 1'000'000'000);
}

}  // namespace tandrel
