// Records of the spool: whatever a record file holds, reading it throws
// nothing; a checked record that reads is exactly what the encoder writes
// for the item it gives (so no other bytes read as that item); a record of
// release 2.3.0 that reads comes back the same through the current form;
// and any item written reads back exactly, while the same record with one
// byte changed is refused.
#include <cstdint>
#include <string>

#include "delivery/spool.h"
#include "fuzz_support.h"

using namespace tandrel;

namespace {

bool same(const SpooledItem& a, const SpooledItem& b) {
  return a.avl == b.avl && a.logAsRows == b.logAsRows && a.path == b.path && a.body == b.body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto read = decodeSpooledItem(input);
  if (read.ok()) {
    const std::string again = encodeSpooledItem(read.value());
    if (input.starts_with("tandrel-spool 2 ")) {
      fuzzRequire(again == input, "a checked record that reads is the encoder's own");
    } else {
      fuzzRequire(input.starts_with("tandrel-spool 1\n"), "only the two versions read");
      auto back = decodeSpooledItem(again);
      fuzzRequire(back.ok() && same(back.value(), read.value()),
                  "an item of 2.3.0 comes back the same through the current form");
    }
  }

  auto texts = splitInput(data, size, 3);
  const uint8_t flags = texts[0].empty() ? 0 : static_cast<uint8_t>(texts[0][0]);
  const SpooledItem item{(flags & 1) != 0, (flags & 2) != 0, texts[1], texts[2]};
  const std::string record = encodeSpooledItem(item);
  auto back = decodeSpooledItem(record);
  fuzzRequire(back.ok() && same(back.value(), item), "an item written reads back exactly");
  requireChangedBytesRefused(record, [](std::string_view r) { return decodeSpooledItem(r).ok(); });
  return 0;
}
