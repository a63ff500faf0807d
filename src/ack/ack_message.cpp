/*
 * Turns the text of one WebSocket message into an AckEvent, or into a dropped message, logged with
 * the reason where it is at fault. The text passes a scan for nesting depth, then the parser, and
 * is then read through Members, which keeps the first type error instead of throwing.
 * ackFromMessage checks the outer members first, then type and topic, and only then the payload
 * under "data", so the payload of another topic is never judged.
 */
#include "ack/ack_message.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/status.h"
#include "config/error_texts.h"
#include "text/utf8.h"

namespace tandrel {

namespace {

using Json = nlohmann::ordered_json;

const char* typeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    case Json::value_t::string: return "a string";
    case Json::value_t::boolean: return "a boolean";
    // The parser stores 5.0 and 5e0 as floats, so integer() refuses them although their value is
    // whole.
    case Json::value_t::number_float: return "a number with a fraction or exponent";
    default: return "a number";
  }
}

// Reads the members of one JSON object by name, in any letter case; when
// several names match, the last one counts. A null counts as absent. The
// first type error is kept and reported by status().
class Members {
 public:
  Members(const Json* object, std::string path) : object_(object), path_(std::move(path)) {}

  // The result points into the document, which must outlive it. Nulls are skipped, not taken as
  // the last match: {"type":5,"TYPE":null} still gives 5.
  const Json* find(std::string_view name) const {
    const Json* found = nullptr;
    // A reader without an object acts like one for an empty object: each member is absent, and
    // that is no error.
    if (!object_) return found;
    for (const auto& [key, value] : object_->items()) {
      if (equalsIgnoringAsciiCase(key, name) && !value.is_null()) found = &value;
    }
    return found;
  }

  std::string text(std::string_view name) {
    const Json* v = find(name);
    if (!v) return "";
    if (v->is_string()) return v->get<std::string>();
    fail(name, *v, "a string");
    return "";
  }

  std::optional<int64_t> integer(std::string_view name) {
    const Json* v = find(name);
    if (!v) return std::nullopt;
    // Only an unsigned value can be too large: 9223372036854775808 is one above INT64_MAX and
    // would turn negative in the int64_t.
    bool fits = !v->is_number_unsigned() || v->get<uint64_t>() <= INT64_MAX;
    if (v->is_number_integer() && fits) return v->get<int64_t>();
    fail(name, *v, fits ? "an integer" : "an integer of 64 bits");
    return std::nullopt;
  }

  // Checks the type only; the value is not handed out.
  void boolean(std::string_view name) {
    const Json* v = find(name);
    if (v && !v->is_boolean()) fail(name, *v, "a boolean");
  }

  // The nested reader carries the path, so a bad name in the unit is reported as
  // "event.unit.Name". A member of the wrong type is recorded here, in the parent, and the nested
  // reader gets no object, so reads through it add no further errors.
  Members object(std::string_view name) {
    const Json* v = find(name);
    if (v && !v->is_object()) {
      fail(name, *v, "an object");
      v = nullptr;
    }
    return Members(v, path_ + std::string(name) + ".");
  }

  // Errors of the nested readers count too.
  void adopt(const Members& nested) {
    if (error_.empty()) error_ = nested.error_;
  }

  Status status() const { return error_.empty() ? Status() : Status::Error(error_); }

 private:
  void fail(std::string_view name, const Json& v, const char* wanted) {
    if (error_.empty()) {
      error_ =
          "member \"" + path_ + std::string(name) + "\" holds " + typeName(v) + ", not " + wanted;
    }
  }

  const Json* object_;
  std::string path_;
  std::string error_;
};

// Whether `text`, read as JSON, opens more than `limit` arrays and objects
// inside each other; brackets inside strings do not count.
bool nestsDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Steps over the escaped character, so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 2, "[[" passes and a third opening bracket ends the scan at once.
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      // Unbalanced brackets may take the depth below zero; judging them is left to the parser.
      --depth;
    }
  }
  return false;
}

Result<Json> parseObject(std::string_view text) {
  // Every level costs the parser an allocation: a message of nothing but
  // brackets would cost some forty times its size.
  if (nestsDeeperThan(text, kMaxAckMessageDepth)) {
    return Status::Error("the message nests deeper than the limit of " +
                         std::to_string(kMaxAckMessageDepth) + " levels");
  }
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::exception& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    if (auto end = what.find("] "); end != std::string::npos) what.erase(0, end + 2);
    return Status::Error(what);
  }
  if (!doc.is_object()) {
    return Status::Error(std::string("the message is ") + typeName(doc) + ", not an object");
  }
  return doc;
}

}  // namespace

std::optional<AckEvent> ackFromMessage(std::string_view text) {
  auto doc = parseObject(text);
  std::optional<int64_t> type;
  std::string topic;
  // Points into doc, so doc must stay unchanged while the payload is read.
  const Json* data = nullptr;
  if (doc.ok()) {
    Members message(&doc.value(), "");
    type = message.integer("type");
    topic = message.text("topic");
    data = message.find("data");
    message.boolean("ok");
    if (!message.status().ok()) doc = message.status();
  }
  // Syntax errors and type errors of the outer members meet here, ahead of the topic test, so they
  // are logged whatever the topic is.
  if (!doc.ok()) {
    tlog::error(kError41AckJson + doc.status().message());
    return std::nullopt;
  }
  tlog::debug("=========> Varnel WS msg: {}", text);
  // A missing type is an empty optional and differs from 5. Unlike member names, the topic must
  // match in letter case.
  if (type != 5 || topic != "scu-acks") return std::nullopt;

  if (!data) {
    tlog::error(std::string(kError42AckPayload) + "the message has no data");
    return std::nullopt;
  }
  if (!data->is_object()) {
    tlog::error(kError42AckPayload + std::string("data holds ") + typeName(*data) +
                ", not an object");
    return std::nullopt;
  }
  Members payload(data, "");
  Members event = payload.object("event");
  Members unit = event.object("unit");
  Members job = event.object("job");
  std::string status = event.text("status");
  std::string unitName = unit.text("Name");
  std::string stationName = event.text("name");
  std::string jobId = job.text("id");
  std::string incident = job.text("incidentId");
  // Runs after all reads, since each reader collects its own error. The order decides which one is
  // logged: payload first, then event, unit and job.
  for (const Members* nested : {&event, &unit, &job}) payload.adopt(*nested);
  if (!payload.status().ok()) {
    tlog::error(kError42AckPayload + payload.status().message());
    return std::nullopt;
  }
  if (incident.empty()) {
    tlog::error(kError43AckIncident + jobId);
    return std::nullopt;
  }

  AckEvent ack;
  ack.IncidentID = incident;
  ack.Unit = upperUnicode(unitName);
  ack.Station = stationName.empty() ? "N/A" : upperUnicode(stationName);
  ack.Status = status;
  // The comparison is exact. It comes after the incident check, so a pending acknowledgement
  // without an incident is logged as an error.
  if (ack.Status == "pending") {
    tlog::info("Dropping 'pending' ack for unit {} on incident {}", ack.Unit, ack.IncidentID);
    return std::nullopt;
  }
  return ack;
}

}  // namespace tandrel
