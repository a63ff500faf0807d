// Rows as the cloud service receives them: a row record is a JSON object of
// column name to text, members in byte order of the names; a vehicle
// position is an AvlWorkerData.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "config/config.h"

namespace tandrel {

// The columns of one result set. Two columns with the same name are one
// member of the record, holding the later column's value.
class RowLayout {
 public:
  explicit RowLayout(std::vector<std::string> columns);
  // The row's value in the column named `name`; null when there is none.
  const std::string* find(const std::vector<std::string>& values, const std::string& name) const;
  // The row record of `values` as compact JSON, appended to `out`.
  void appendJson(std::string& out, const std::vector<std::string>& values) const;

 private:
  std::vector<std::string> names_;
  std::vector<size_t> members_;  // one column per distinct name, in byte order of the names
  std::string keys_;             // each member's quoted name and colon, back to back
  std::vector<size_t> keyEnds_;  // where each member's piece of keys_ ends
};

struct AvlWorkerData {
  std::string Altitude;
  std::string Speed;
  float Latitude = 0;
  float Longitude = 0;
  std::string AvlId;
};

// The position record of one row. A configured column that the query did
// not return is an error whose text is the fatal line that stops database
// mode (a configuration mistake). A latitude or longitude that is not a
// number is logged at error level and gives no record: one vehicle without
// a fix must not hold back the others.
Result<std::optional<AvlWorkerData>> buildAvlWorkerData(const TandrelConfigAvlMode& avl,
                                                        const RowLayout& layout,
                                                        const std::vector<std::string>& values);

// {"altitude":..,"speed":..,"latitude":..,"longitude":..,"deviceNumber":..}
// with the coordinates in the shortest form of their 32-bit values. NaN
// and infinities cannot be written.
Result<std::string> avlJson(const AvlWorkerData& p);

// The 32-bit value of a coordinate text: the whole text must be the number.
std::optional<float> parseCoordinate(const std::string& text);

}  // namespace tandrel
