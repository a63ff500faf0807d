/*
 * Shows what waits on this host and, given an address, the live counters of a relay, as text or as
 * one JSON object. printStatus gathers the waiting work first and the metrics second, then hands
 * both to printText or statusJson. A place that cannot be read or an endpoint that does not answer
 * becomes part of the output instead of ending it. Both printers rely on the metrics result being
 * set exactly when the address is.
 */
#include "ctl/status.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "base/stdout.h"
#include "config/own_files.h"
#include "ctl/relay_metrics.h"
#include "ctl/waiting.h"
#include "text/json_writer.h"
#include "text/timefmt.h"

namespace tandrel {

namespace {

// "3 items, 1200 bytes; the oldest 5m0s old: <file> (<what>)".
std::string placeLine(const WaitingPlace& place, int64_t now) {
  if (!place.error.empty()) return "cannot be read: " + place.error;
  // Damaged items alone are not "none": a place with no readable item and 2 damaged ones still
  // gets a line, ending in "2 damaged, left unread".
  if (!place.present || (place.items == 0 && place.damaged == 0)) return "none";
  std::string line = counted(place.items, "item") + ", " + std::to_string(place.bytes) + " bytes";
  if (place.oldest) {
    line += "; the oldest " + ageText(place.oldest->since, now) + " old, since " +
            rfc3339Local(place.oldest->since) + ": " + place.oldest->path + " (" +
            place.oldest->about + ")";
  }
  if (place.damaged) line += "; " + std::to_string(place.damaged) + " damaged, left unread";
  return line;
}

std::string relayLine(const Waiting& w) {
  // Tested first, because without a known relay the line would otherwise claim that none runs.
  if (!w.relayError.empty()) return "cannot be told: " + w.relayError;
  return w.relay ? "a relay runs on it (PID " + std::to_string(*w.relay) + ")"
                 : "no relay runs on it";
}

std::string checkpointText(const Waiting& w, int64_t now) {
  if (w.checkpoint) {
    return rfc3339Local(*w.checkpoint) + " (" + ageText(*w.checkpoint, now) +
           " ago): the next start reads rows from there";
  }
  return w.checkpointError.empty() ? "none" : "damaged: " + w.checkpointError;
}

void printText(const TandrelConfigNew& cfg, const Waiting& w,
               const std::optional<std::string>& address,
               const std::optional<Result<RelayMetrics>>& metrics, int64_t now) {
  printLine("configuration: " + loadedConfigFile() + ", " + cfg.Mode + " mode");
  // Flex mode uses the state directory too, but the checkpoint is shown for database mode alone.
  const bool database = relayMode(cfg.Mode) == RelayMode::Database;
  if (w.usesStateDirectory) {
    printLine("state directory: " + w.stateDirectory + "; " + relayLine(w));
    printLine("spool: " + placeLine(w.spool, now));
    if (database) printLine("checkpoint: " + checkpointText(w, now));
    printLine("pending comments: " + placeLine(w.comments, now));
    printLine("journalled acknowledgements: " + placeLine(w.acks, now));
  }
  if (w.kept) printLine("kept files in " + w.kept->dir + ": " + placeLine(*w.kept, now));
  // Has to come before `metrics` is touched, since without an address the optional is empty. Below
  // it, the inner Result tells whether the relay answered.
  if (!address) {
    printLine("metrics: not served (TANDREL_METRICS_LISTEN or --metrics names the address)");
    return;
  }
  if (!metrics->ok()) {
    printLine("metrics at " + *address + ": cannot be read: " + metrics->status().message());
    return;
  }
  const RelayMetrics& m = metrics->value();
  printLine("metrics at " + *address + ": /healthz " + std::to_string(m.healthStatus) + " " +
            m.health);
  for (const auto& [name, value] : m.samples) printLine("  " + name + " " + value);
}

// Unlike the text form, this writes the counts even for an absent or unreadable place. "oldest" is
// always there, null when nothing is known, while "error" appears only when there is one.
void placeJson(JsonWriter& j, const WaitingPlace& place) {
  j.beginObject();
  j.key("directory").string(place.dir);
  if (!place.error.empty()) j.key("error").string(place.error);
  j.key("items").integer(static_cast<int64_t>(place.items));
  j.key("bytes").integer(static_cast<int64_t>(place.bytes));
  j.key("damaged").integer(static_cast<int64_t>(place.damaged));
  j.key("oldest");
  if (place.oldest) {
    j.beginObject();
    j.key("path").string(place.oldest->path);
    j.key("about").string(place.oldest->about);
    // The same moment twice: as local time to read, and as Unix seconds to calculate with.
    j.key("since").string(rfc3339Local(place.oldest->since));
    j.key("sinceUnix").integer(place.oldest->since);
    j.endObject();
  } else {
    j.null();
  }
  j.endObject();
}

// A sample's value as a JSON number; NaN and the infinities, which JSON
// has no number for, as their Prometheus texts.
void sampleJson(JsonWriter& j, const std::string& value) {
  char* end = nullptr;
  const double v = std::strtod(value.c_str(), &end);
  // The whole text must have been consumed, so "12abc" stays a string although strtod reads 12
  // from it. "+Inf" is consumed but not finite and stays a string as well.
  if (end == value.c_str() + value.size() && std::isfinite(v)) {
    j.number(v);
  } else {
    j.string(value);
  }
}

// A null checkpoint means that there is none, or with "checkpointError" beside it, that it is
// damaged.
void checkpointJson(JsonWriter& j, const Waiting& w) {
  j.key("checkpoint");
  if (w.checkpoint) {
    j.beginObject().key("time").string(rfc3339Local(*w.checkpoint));
    j.key("unix").integer(*w.checkpoint).endObject();
  } else {
    j.null();
  }
  if (!w.checkpointError.empty()) j.key("checkpointError").string(w.checkpointError);
}

// Keys that do not apply to the mode are left out, while one that applies but has no value is
// null. A script can so tell "not used" from "nothing there".
std::string statusJson(const TandrelConfigNew& cfg, const Waiting& w,
                       const std::optional<std::string>& address,
                       const std::optional<Result<RelayMetrics>>& metrics) {
  JsonWriter j;
  j.beginObject();
  j.key("configuration").string(loadedConfigFile());
  j.key("mode").string(cfg.Mode);
  if (w.usesStateDirectory) {
    j.key("stateDirectory").beginObject();
    j.key("path").string(w.stateDirectory);
    j.key("relayPid");
    // A null PID means that no relay runs, unless "relayError" follows: then it could not be found
    // out.
    if (w.relay) {
      j.integer(*w.relay);
    } else {
      j.null();
    }
    if (!w.relayError.empty()) j.key("relayError").string(w.relayError);
    j.endObject();
    j.key("spool");
    placeJson(j, w.spool);
    if (relayMode(cfg.Mode) == RelayMode::Database) checkpointJson(j, w);
    j.key("pendingComments");
    placeJson(j, w.comments);
    j.key("journalledAcknowledgements");
    placeJson(j, w.acks);
  }
  if (w.kept) {
    j.key("keptFiles");
    placeJson(j, *w.kept);
  }
  j.key("metrics");
  if (!address) {
    j.null();
  } else {
    j.beginObject().key("address").string(*address);
    if (metrics->ok()) {
      j.key("healthz").beginObject();
      j.key("status").integer(metrics->value().healthStatus);
      j.key("body").string(metrics->value().health).endObject();
      j.key("samples").beginObject();
      // The full sample name with its labels is the key. key() hands back the writer, so the value
      // lands right behind it.
      for (const auto& [name, value] : metrics->value().samples) sampleJson(j.key(name), value);
      j.endObject();
    } else {
      j.key("error").string(metrics->status().message());
    }
    j.endObject();
  }
  j.endObject();
  return j.take();
}

}  // namespace

void printStatus(const TandrelConfigNew& cfg, bool json,
                 const std::optional<std::string>& address) {
  const Waiting waiting = readWaiting(cfg);
  std::optional<Result<RelayMetrics>> metrics;
  // Each of the two requests may take up to 5 seconds, and nothing is printed until they are done.
  if (address) metrics = readRelayMetrics(*address);
  if (json) {
    printLine(statusJson(cfg, waiting, address, metrics));
  } else {
    // Only the text form needs the current time, for the ages; the JSON form gives points in time
    // and leaves the ages to its reader.
    printText(cfg, waiting, address, metrics, std::time(nullptr));
  }
}

}  // namespace tandrel
