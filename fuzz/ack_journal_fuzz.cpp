// Records of the acknowledgement journal: whatever a record file holds,
// reading it throws nothing; a checked record that reads is exactly what
// the encoder writes for the acknowledgement it gives; one of release 2.3.0
// comes back the same through the current form; and any acknowledgement
// written reads back exactly, while the same record with one byte changed
// is refused.
#include <cstdint>
#include <string>

#include "ack/ack_batcher.h"
#include "fuzz_support.h"

using namespace tandrel;

namespace {

bool same(const AckEvent& a, const AckEvent& b) {
  return a.IncidentID == b.IncidentID && a.Station == b.Station && a.Unit == b.Unit &&
         a.Status == b.Status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto read = ackOfRecord(input);
  if (read.ok()) {
    fuzzRequire(read.value().Status == "ack", "the journal holds successful acknowledgements");
    const std::string again = journalRecord(read.value());
    if (input.starts_with("5:ack/2,")) {
      fuzzRequire(again == input, "a checked record that reads is the encoder's own");
    } else {
      fuzzRequire(input.starts_with("5:ack/1,"), "only the two versions read");
      auto back = ackOfRecord(again);
      fuzzRequire(back.ok() && same(back.value(), read.value()),
                  "an acknowledgement of 2.3.0 comes back the same through the current form");
    }
  }

  auto texts = splitInput(data, size, 3);
  const AckEvent ack{texts[0], texts[2], texts[1], "ack"};
  const std::string record = journalRecord(ack);
  auto back = ackOfRecord(record);
  fuzzRequire(back.ok() && same(back.value(), ack),
              "an acknowledgement written reads back exactly");
  requireChangedBytesRefused(record, [](std::string_view r) { return ackOfRecord(r).ok(); });
  return 0;
}
