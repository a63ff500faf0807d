#include "database/rows.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "base/log.h"
#include "config/error_texts.h"
#include "text/json_writer.h"

namespace tandrel {

RowLayout::RowLayout(std::vector<std::string> columns) : names_(std::move(columns)) {
  // Sorting indexes leaves names_ in column order, so one index serves both names_ and a row's
  // values. The columns id, Id, name, id, b give members_ 1, 4, 3, 2.
  std::vector<size_t> order(names_.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return names_[a] < names_[b]; });
  for (size_t i : order) {
    if (!members_.empty() && names_[members_.back()] == names_[i]) {
      members_.back() = i;  // stable order: the later column comes last
    } else {
      members_.push_back(i);
    }
  }
  // A poll may bring 100,000 rows of one layout: the keys are written once.
  for (size_t i : members_) {
    keys_ += jsonQuote(names_[i]) + ":";
    keyEnds_.push_back(keys_.size());
  }
}

// The binary search relies on members_ being sorted by the same byte comparison. The result points
// into `values`, so it lasts no longer than that vector's element.
const std::string* RowLayout::find(const std::vector<std::string>& values,
                                   const std::string& name) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), name,
                             [&](size_t i, const std::string& n) { return names_[i] < n; });
  if (it == members_.end() || names_[*it] != name) return nullptr;
  return &values[*it];
}

void RowLayout::appendJson(std::string& out, const std::vector<std::string>& values) const {
  size_t size = keys_.size() + 2;
  // Three more bytes a value cover its two quotes and a comma; the eighth added below leaves some
  // room for escapes.
  for (size_t i : members_) size += values[i].size() + 3;
  out.reserve(out.size() + size + size / 8);
  out += '{';
  // `from` takes the end of the key just written before m moves on. With ends 5 and 9, the second
  // key is the 4 bytes from offset 5.
  for (size_t m = 0, from = 0; m < members_.size(); from = keyEnds_[m++]) {
    if (m > 0) out += ',';
    out.append(keys_, from, keyEnds_[m] - from);
    appendJsonQuoted(out, values[members_[m]]);
  }
  out += '}';
}

std::optional<float> parseCoordinate(const std::string& text) {
  // strtod would skip leading white space; the whole text must be the number.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  // ERANGE is also set on underflow, where the result is tiny; such a text is kept as a value at
  // or near zero.
  if (errno == ERANGE && std::abs(v) > 1) return std::nullopt;  // beyond even a double
  float f = static_cast<float>(v);
  // 1e39 fits a double but becomes infinite as a float. A text that itself says Inf passes here
  // and is refused later by avlJson.
  if (std::isinf(f) && !std::isinf(v)) return std::nullopt;  // beyond the 32-bit range
  return f;
}

namespace {

std::string optionalColumn(const RowLayout& layout, const std::vector<std::string>& values,
                           const std::optional<std::string>& field) {
  if (!field || field->empty()) return "";
  const std::string* v = layout.find(values, *field);
  return v ? *v : "";
}

// Degrees and minutes written as one number, the minutes divided by 100
// (45.3 is 45 degrees 30 minutes), to decimal degrees (45.5).
float fromDegreesMinutes(float value) {
  double v = value;
  // Truncation goes toward zero, so the minutes keep the sign of the degrees: -93.15 splits into
  // -93 and -0.15, giving -93.25.
  double whole = std::trunc(v);
  return static_cast<float>(whole + (v - whole) / 0.6);
}

std::string coordinateJson(float f) {
  char buf[32];
  // Widening the float directly would expose its rounding error: 45.3 would print as
  // 45.29999923706055.
  auto end = std::to_chars(buf, buf + sizeof buf, f).ptr;
  // The float's shortest digits read back as a double print the same way.
  return jsonNumber(std::strtod(std::string(buf, end).c_str(), nullptr));
}

}  // namespace

Result<std::optional<AvlWorkerData>> buildAvlWorkerData(const TandrelConfigAvlMode& avl,
                                                        const RowLayout& layout,
                                                        const std::vector<std::string>& values) {
  AvlWorkerData p;
  // Every configured column is looked up before any value is converted: a
  // missing column is a configuration mistake, whatever the row holds.
  const std::string* id = layout.find(values, avl.IdField);
  if (!id) return Status::Error(fmt::format(kError27AvlIdField, avl.IdField));
  const std::string* lat = layout.find(values, avl.LatitudeField);
  if (!lat) return Status::Error(fmt::format(kError28AvlLatitudeField, avl.LatitudeField));
  const std::string* lon = layout.find(values, avl.LongitudeField);
  if (!lon) return Status::Error(fmt::format(kError30AvlLongitudeField, avl.LongitudeField));
  auto latitude = parseCoordinate(*lat);
  if (!latitude) {
    tlog::error(kError29Latitude, *lat);
    return std::optional<AvlWorkerData>();
  }
  auto longitude = parseCoordinate(*lon);
  if (!longitude) {
    tlog::error(kError31Longitude, *lon);
    return std::optional<AvlWorkerData>();
  }
  p.AvlId = *id;
  p.Latitude = *latitude;
  p.Longitude = *longitude;
  // The comparison is exact, case included; with another format or none the numbers stay as they
  // were read.
  if (avl.CoordinateFormat && *avl.CoordinateFormat == "redalert") {
    p.Latitude = fromDegreesMinutes(p.Latitude);
    p.Longitude = fromDegreesMinutes(p.Longitude);
  }
  p.Altitude = optionalColumn(layout, values, avl.AltitudeField);
  p.Speed = optionalColumn(layout, values, avl.SpeedField);
  return std::optional<AvlWorkerData>(std::move(p));
}

Result<std::string> avlJson(const AvlWorkerData& p) {
  // Latitude is checked first, so it is the one reported when both are unusable. coordinateJson
  // relies on this check, since JSON has no form for these values.
  for (float f : {p.Latitude, p.Longitude}) {
    if (!std::isfinite(f)) {
      return Status::Error("json: unsupported value: " + std::string(std::isnan(f) ? "NaN"
                                                                     : f > 0       ? "+Inf"
                                                                                   : "-Inf"));
    }
  }
  JsonWriter w;
  w.beginObject();
  w.key("altitude").string(p.Altitude);
  w.key("speed").string(p.Speed);
  w.key("latitude").raw(coordinateJson(p.Latitude));
  w.key("longitude").raw(coordinateJson(p.Longitude));
  w.key("deviceNumber").string(p.AvlId);
  w.endObject();
  return w.take();
}

}  // namespace tandrel
