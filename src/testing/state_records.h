// Test support for the readers of state records (spool, checkpoint,
// acknowledgement journal, pending comments): one table of records, each
// read back as the record written or refused with its reason.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandrel {

struct StateRecordCase {
  const char* what;
  std::string record;
  const char* error;  // null: reads as the record written
};

// `record` with the byte at `at` changed by `by` (XOR).
inline std::string withByteChanged(std::string record, size_t at, char by = 0x01) {
  record[at] = static_cast<char>(record[at] ^ by);
  return record;
}

// Reads each case's record with `decode`; `expectWritten` checks what a
// record that must read gives.
template <class Decode, class ExpectWritten>
void expectStateRecordCases(const std::vector<StateRecordCase>& cases, Decode decode,
                            ExpectWritten expectWritten) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = decode(c.record);
    if (c.error) {
      EXPECT_EQ(read.status().message(), c.error);
    } else if (read.ok()) {
      expectWritten(read.value());
    } else {
      ADD_FAILURE() << read.status().message();
    }
  }
}

}  // namespace tandrel
