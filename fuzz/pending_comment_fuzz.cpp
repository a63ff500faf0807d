// Records of the pending Flex comments: whatever a record file holds,
// reading it throws nothing; a checked record that reads is exactly what
// the encoder writes for the comment it gives; one of release 2.3.0 comes
// back the same through the current form; and any comment written, its
// time and zone included, reads back exactly, while the same record with
// one byte changed is refused.
#include <cstdint>
#include <cstring>
#include <string>

#include "flex/pending_comments.h"
#include "fuzz_support.h"

using namespace tandrel;

namespace {

bool same(const PendingComment& a, const PendingComment& b) {
  return a.uuid == b.uuid && a.comment.IncidentNumber == b.comment.IncidentNumber &&
         a.comment.CommentText == b.comment.CommentText &&
         a.comment.Timestamp.unixSeconds == b.comment.Timestamp.unixSeconds &&
         a.comment.Timestamp.utcOffset == b.comment.Timestamp.utcOffset;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto read = commentOfRecord(input);
  if (read.ok()) {
    const std::string again = commentRecord(read.value().uuid, read.value().comment);
    if (input.starts_with("14:flex-comment/2,")) {
      fuzzRequire(again == input, "a checked record that reads is the encoder's own");
    } else {
      fuzzRequire(input.starts_with("14:flex-comment/1,"), "only the two versions read");
      auto back = commentOfRecord(again);
      fuzzRequire(back.ok() && same(back.value(), read.value()),
                  "a comment of 2.3.0 comes back the same through the current form");
    }
  }

  auto texts = splitInput(data, size, 4);
  PendingComment comment;
  comment.uuid = texts[0];
  comment.comment.IncidentNumber = texts[1];
  // The time and the zone's offset from the text's bytes, any values.
  ZonedTime& when = comment.comment.Timestamp;
  const std::string& t = texts[2];
  std::memcpy(&when.unixSeconds, t.data(), std::min(t.size(), sizeof when.unixSeconds));
  if (t.size() > sizeof when.unixSeconds) {
    std::memcpy(&when.utcOffset, t.data() + sizeof when.unixSeconds,
                std::min(t.size() - sizeof when.unixSeconds, sizeof when.utcOffset));
  }
  comment.comment.CommentText = texts[3];
  const std::string record = commentRecord(comment.uuid, comment.comment);
  auto back = commentOfRecord(record);
  fuzzRequire(back.ok() && same(back.value(), comment), "a comment written reads back exactly");
  requireChangedBytesRefused(record, [](std::string_view r) { return commentOfRecord(r).ok(); });
  return 0;
}
