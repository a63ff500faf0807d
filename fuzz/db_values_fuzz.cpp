// Database values on their way to the cloud service: the texts numbers and
// dates become, and the row record. Numbers read back to the same value;
// date texts that are accepted come out in RFC 3339; a row record is a JSON
// object holding each column name once, with the later column's value, in
// byte order of the names.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "database/rows.h"
#include "fuzz_support.h"
#include "sql/sql_values.h"

using namespace tandrel;

namespace {

void checkFloat(double value) {
  for (bool single : {false, true}) {
    double v = single ? double(float(value)) : value;
    std::string text = sqlFloatText(v, single);
    if (std::isnan(v)) {
      fuzzRequire(text == "NaN", "NaN is written NaN");
    } else if (std::isinf(v)) {
      fuzzRequire(text == (v > 0 ? "+Inf" : "-Inf"), "infinities are written +Inf and -Inf");
    } else {
      double back = std::strtod(text.c_str(), nullptr);
      fuzzRequire(single ? float(back) == float(v) : back == v,
                  "a number text reads back to the same value");
      fuzzRequire(std::signbit(back) == std::signbit(v), "the sign is kept");
    }
  }
}

void checkDateTexts(const std::string& piece) {
  static const std::regex rfc3339(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?(Z|[+-]\d\d:\d\d))");
  if (std::string t; mysqlDateTimeText(piece, t)) {
    fuzzRequire(std::regex_match(t, rfc3339) && t.back() == 'Z',
                "a MySQL date text becomes RFC 3339 in UTC");
  }
  if (auto t = sqlServerOffsetText(piece)) {
    fuzzRequire(std::regex_match(*t, rfc3339), "a SQL Server offset text becomes RFC 3339");
  }
}

bool validUtf8(const std::string& s) {
  try {
    (void)nlohmann::json(s).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Eight bytes of a double, then column names and values separated by NUL
  // bytes: the first half names the columns, the second holds the row.
  if (size < sizeof(double)) return 0;
  double number;
  std::memcpy(&number, data, sizeof number);
  checkFloat(number);

  std::vector<std::string> pieces(1);
  for (size_t i = sizeof number; i < size && pieces.size() <= 64; ++i) {
    if (data[i] == 0) pieces.emplace_back();
    else pieces.back() += char(data[i]);
  }
  for (const auto& piece : pieces) checkDateTexts(piece);

  size_t n = pieces.size() / 2;
  std::vector<std::string> columns(pieces.begin(), pieces.begin() + n);
  std::vector<std::string> values(pieces.begin() + n, pieces.begin() + 2 * n);
  RowLayout layout(columns);
  std::string json;
  layout.appendJson(json, values);
  auto record = nlohmann::ordered_json::parse(json, nullptr, false);
  fuzzRequire(record.is_object(), "a row record is a JSON object");

  std::map<std::string, std::string> expected;  // byte order; the later column wins
  bool utf8 = true;
  for (size_t i = 0; i < n; ++i) {
    expected[columns[i]] = values[i];
    utf8 = utf8 && validUtf8(columns[i]) && validUtf8(values[i]);
  }
  for (const auto& [name, value] : expected) {
    const std::string* found = layout.find(values, name);
    fuzzRequire(found && *found == value, "find gives the later column's value");
  }
  // Names that are not UTF-8 are written with U+FFFD and may then coincide.
  fuzzRequire(record.size() <= expected.size(), "no member without a column");
  if (utf8) {
    fuzzRequire(record.size() == expected.size(), "each column name is one member");
    auto member = record.begin();
    for (const auto& [name, value] : expected) {
      fuzzRequire(member.key() == name && member.value() == value,
                  "members in byte order of the names, with their values");
      ++member;
    }
  }
  return 0;
}
