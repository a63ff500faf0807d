// Records of the spool, through requireStateRecordProperties: whatever a
// record file holds, reading it throws nothing; a checked record that reads
// is the encoder's own; one of release 2.3.0 reads the same through the
// current form; any item written reads back exactly, and its record with
// one byte changed is refused.
#include <cstdint>
#include <string>

#include "delivery/spool.h"
#include "fuzz_support.h"

using namespace tandrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto texts = splitInput(data, size, 3);
  const uint8_t flags = texts[0].empty() ? 0 : static_cast<uint8_t>(texts[0][0]);
  const SpooledItem item{(flags & 1) != 0, (flags & 2) != 0, texts[1], texts[2]};
  requireStateRecordProperties(std::string_view(reinterpret_cast<const char*>(data), size), item,
                               "tandrel-spool 2 ", "tandrel-spool 1\n", encodeSpooledItem,
                               decodeSpooledItem, [](const SpooledItem& a, const SpooledItem& b) {
                                 return a.avl == b.avl && a.logAsRows == b.logAsRows &&
                                        a.path == b.path && a.body == b.body;
                               });
  return 0;
}
