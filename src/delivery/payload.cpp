#include "delivery/payload.h"

#include <limits.h>
#include <unistd.h>

#include <chrono>

#include "config/config.h"
#include "platform/json_writer.h"

namespace {

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = "";
  if (gethostname(name, sizeof name) != 0) return "";
  name[HOST_NAME_MAX] = '\0';
  return name;
}

}  // namespace

std::string buildDispatchPayload(const WorkerData& item, double ts) {
  JsonWriter w;
  // The data is most of the payload; the rest is a few hundred bytes.
  w.reserve(item.Data.size() + item.Path.size() + 1024);
  w.beginObject();
  w.key("host").beginObject();
  w.key("pid").integer(getpid());
  w.key("name").string(hostName());
  w.key("platform").string(kPlatform);
  w.key("service").string(kServiceName);
  w.key("serviceVersion").string(Version);
  w.endObject();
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

double payloadTime() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return static_cast<double>(ns.count()) / 1e9;
}
