#include "delivery/payload.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "config/config.h"
#include "text/crypto.h"
#include "text/json_writer.h"

namespace tandrel {

namespace {

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = "";
  if (gethostname(name, sizeof name) != 0) return "";
  name[HOST_NAME_MAX] = '\0';
  return name;
}

// The "host" object of every payload, rendered again only when the
// machine's name has changed: the rest of it is the process's own.
const std::string& hostObject() {
  static const pid_t pid = getpid();
  thread_local std::string name;
  thread_local std::string rendered;
  std::string now = hostName();
  if (rendered.empty() || now != name) {
    JsonWriter w;
    w.beginObject();
    w.key("pid").integer(pid);
    w.key("name").string(now);
    w.key("platform").string(kPlatform);
    w.key("service").string(kServiceName);
    w.key("serviceVersion").string(Version);
    w.endObject();
    rendered = w.take();
    name = std::move(now);
  }
  return rendered;
}

}  // namespace

std::string buildDispatchPayload(const WorkerData& item, double ts) {
  JsonWriter w;
  // The data is most of the payload; the rest is a few hundred bytes.
  w.reserve(item.Data.size() + item.Path.size() + 1024);
  w.beginObject();
  w.key("host").raw(hostObject());
  w.key("file").beginObject();
  w.key("path").string(item.Path);
  w.key("encoding").string("base64");
  w.key("data").string(item.Data);
  w.key("modTime").number(item.ModTime);
  w.endObject();
  w.key("ts").number(ts);
  w.endObject();
  return w.take();
}

namespace {

struct Base64File {
  std::string head;
  std::shared_ptr<const OpenFile> file;
  std::string tail;
  uint64_t encoded = 0;  // length of the base64 text

  Result<size_t> read(uint64_t offset, char* out, size_t n) const {
    size_t done = 0;
    auto part = [&](std::string_view text, uint64_t at) {
      if (offset + done < at || offset + done >= at + text.size() || done == n) return;
      size_t from = static_cast<size_t>(offset + done - at);
      size_t k = std::min(n - done, text.size() - from);
      std::memcpy(out + done, text.data() + from, k);
      done += k;
    };
    part(head, 0);
    const uint64_t dataAt = head.size();
    while (done < n && offset + done >= dataAt && offset + done < dataAt + encoded) {
      // Whole groups of three bytes, so the text matches the file's
      // encoding in one piece; only the file's last group is padded.
      uint64_t pos = offset + done - dataAt;
      uint64_t group = pos / 4;
      size_t want = std::min<uint64_t>(kPieceBytes, (pos % 4 + (n - done) + 3) / 4 * 3);
      std::string raw(want, '\0');
      auto got = file->readAt(group * 3, raw.data(), want);
      if (!got.ok()) return got.status();
      raw.resize(got.value());
      if (raw.empty())
        return Status::Error("read " + file->path() + ": the file is shorter than it was");
      std::string text = base64Encode(raw);
      part(text, dataAt + group * 4);
    }
    // Checked before the last byte of the data goes out.
    if (encoded > 0 && offset + done >= dataAt + encoded && offset < dataAt + encoded &&
        file->changed())
      return Status::Error("read " + file->path() + ": the file changed while it was sent");
    part(tail, dataAt + encoded);
    return done;
  }

  static constexpr size_t kPieceBytes = 48 * 1024;
};

}  // namespace

BodyReader base64FileBody(std::string head, std::shared_ptr<const OpenFile> file,
                          std::string tail) {
  auto body = std::make_shared<Base64File>();
  uint64_t size = static_cast<uint64_t>(file->status().st_size);
  body->encoded = (size + 2) / 3 * 4;
  body->head = std::move(head);
  body->file = std::move(file);
  body->tail = std::move(tail);
  uint64_t total = body->head.size() + body->encoded + body->tail.size();
  return BodyReader{
      total, [body](uint64_t offset, char* out, size_t n) { return body->read(offset, out, n); }};
}

BodyReader streamedDispatchPayload(const WorkerData& item, double ts) {
  WorkerData frame;
  frame.Path = item.Path;
  frame.ModTime = item.ModTime;
  // The data is the last string of the payload: what follows it is numbers.
  std::string text = buildDispatchPayload(frame, ts);
  constexpr std::string_view kData = "\"data\":\"";
  size_t at = text.rfind("\"data\":\"\"") + kData.size();
  return base64FileBody(text.substr(0, at), item.DataFile, text.substr(at));
}

BodyReader streamedBody(const WorkerData& item, Endpoint endpoint, double ts) {
  if (endpoint == Endpoint::Avl) return base64FileBody("", item.DataFile, "");
  return streamedDispatchPayload(item, ts);
}

Result<std::string> readWhole(const BodyReader& body) {
  std::string text(body.size, '\0');
  auto got = body.read(0, text.data(), text.size());
  if (!got.ok()) return got.status();
  text.resize(got.value());
  return text;
}

double payloadTime() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return static_cast<double>(ns.count()) / 1e9;
}

std::string takeBody(WorkerData& item, Endpoint endpoint) {
  std::string body;
  if (!item.Body.empty()) {
    body = std::move(item.Body);
  } else if (endpoint == Endpoint::Avl) {
    body = std::move(item.Data);
  } else {
    body = buildDispatchPayload(item, payloadTime());
  }
  // The data is not needed again: a large response is not held twice while
  // it is posted.
  std::string().swap(item.Data);
  std::string().swap(item.Body);
  return body;
}

}  // namespace tandrel
