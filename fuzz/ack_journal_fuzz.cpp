// Records of the acknowledgement journal, through
// requireStateRecordProperties: whatever a record file holds, reading it
// throws nothing and gives a successful acknowledgement; a checked record
// that reads is the encoder's own; one of release 2.3.0 reads the same
// through the current form; any acknowledgement written reads back exactly,
// and its record with one byte changed is refused.
#include <cstdint>
#include <string>

#include "ack/ack_batcher.h"
#include "fuzz_support.h"

using namespace tandrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto texts = splitInput(data, size, 3);
  const AckEvent ack{texts[0], texts[2], texts[1], "ack"};
  requireStateRecordProperties(
      std::string_view(reinterpret_cast<const char*>(data), size), ack, "5:ack/2,", "5:ack/1,",
      journalRecord, ackOfRecord, [](const AckEvent& a, const AckEvent& b) {
        fuzzRequire(a.Status == "ack" && b.Status == "ack",
                    "the journal holds successful acknowledgements");
        return a.IncidentID == b.IncidentID && a.Station == b.Station && a.Unit == b.Unit;
      });
  return 0;
}
