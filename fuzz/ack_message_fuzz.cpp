// Messages of the cloud service's acknowledgement WebSocket: whatever the
// text, reading it throws nothing, and an acknowledgement it passes on
// holds what the message says, as an independent reading of the same JSON
// finds it (member names in any letter case, the last one counting, null as
// absent), and never comes from a message nested deeper than the limit.
#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "ack/ack_message.h"
#include "fuzz_support.h"
#include "text/utf8.h"

using namespace tandrel;

namespace {

using Json = nlohmann::ordered_json;

const Json* member(const Json* object, std::string_view name) {
  const Json* found = nullptr;
  if (!object || !object->is_object()) return nullptr;
  for (const auto& [key, value] : object->items()) {
    if (equalsIgnoringAsciiCase(key, name) && !value.is_null()) found = &value;
  }
  return found;
}

int depthOf(const Json& value) {
  int inner = 0;
  if (value.is_structured()) {
    for (const auto& item : value) inner = std::max(inner, depthOf(item));
  }
  return value.is_structured() ? inner + 1 : 0;
}

std::string text(const Json* value) {
  fuzzRequire(!value || value->is_string(), "a text member of another type is refused");
  return value ? value->get<std::string>() : "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view message(reinterpret_cast<const char*>(data), size);
  std::optional<AckEvent> ack;
  try {
    ack = ackFromMessage(message);
  } catch (...) {
    fuzzRequire(false, "reading a message throws nothing");
  }
  if (!ack) return 0;

  Json doc = Json::parse(message, nullptr, false);
  fuzzRequire(doc.is_object(), "an acknowledgement comes from a JSON object");
  fuzzRequire(depthOf(doc) <= kMaxAckMessageDepth,
              "an acknowledgement never comes from a message nested deeper than the limit");
  const Json* type = member(&doc, "type");
  fuzzRequire(type && type->is_number_integer() && type->get<int64_t>() == 5,
              "an acknowledgement has type 5");
  fuzzRequire(text(member(&doc, "topic")) == "scu-acks",
              "an acknowledgement has the topic scu-acks");
  const Json* event = member(member(&doc, "data"), "event");
  const Json* job = member(event, "job");
  fuzzRequire(!ack->IncidentID.empty() && ack->IncidentID == text(member(job, "incidentId")),
              "the incident is the job's incidentId, never empty");
  std::string status = text(member(event, "status"));
  fuzzRequire(ack->Status == status && status != "pending",
              "the status is the event's own, never pending");
  fuzzRequire(ack->Unit == upperUnicode(text(member(member(event, "unit"), "name"))),
              "the unit is the upper case of the unit's name");
  std::string station = text(member(event, "name"));
  fuzzRequire(ack->Station == (station.empty() ? "N/A" : upperUnicode(station)),
              "the station is the upper case of the event's name, or N/A");
  return 0;
}
