// The database checkpoint: whatever its file holds, reading it throws
// nothing and gives a time no earlier than 1970; a checked record that reads
// is exactly what the encoder writes for its time, a record of release
// 2.3.0 is its time in decimal and an end of line; any time written reads
// back (or, before 1970, is refused), while the same record with one byte
// changed is refused; and where the first poll starts never overflows: it
// lies between the catch-up limit and the start's own second.
#include <cstdint>
#include <cstring>
#include <string>

#include "database/checkpoint.h"
#include "fuzz_support.h"

using namespace tandrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto read = decodeCheckpoint(input);
  if (read.ok()) {
    fuzzRequire(read.value() >= 0, "a checkpoint that reads is no earlier than 1970");
    fuzzRequire(input.ends_with('\n') ? input == std::to_string(read.value()) + "\n"
                                      : input == encodeCheckpoint(read.value()),
                "a checkpoint that reads is written the one way its version writes it");
  }

  int64_t time = 0;
  int64_t now = 0;
  std::memcpy(&time, data, std::min(size, sizeof time));
  if (size > sizeof time) {
    std::memcpy(&now, data + sizeof time, std::min(size - sizeof time, sizeof now));
  }
  const std::string record = encodeCheckpoint(time);
  auto back = decodeCheckpoint(record);
  fuzzRequire(time < 0 ? !back.ok() : back.ok() && back.value() == time,
              "a time written reads back, one before 1970 is refused");
  requireChangedBytesRefused(record, [](std::string_view r) { return decodeCheckpoint(r).ok(); });

  // Any saved time against a clock from 1970 to the year 36812.
  now &= (int64_t{1} << 40) - 1;
  int64_t first = firstWindowStart(time, now, kMaxCatchUpSeconds);
  fuzzRequire(first >= now - kMaxCatchUpSeconds && first <= now - 1,
              "the first poll starts within the catch-up limit and before the start");
  return 0;
}
