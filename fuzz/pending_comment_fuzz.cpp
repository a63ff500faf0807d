// Records of the pending Flex comments, through
// requireStateRecordProperties: whatever a record file holds, reading it
// throws nothing; a checked record that reads is the encoder's own; one of
// release 2.3.0 reads the same through the current form; any comment
// written, its time and zone included, reads back exactly, and its record
// with one byte changed is refused.
#include <cstdint>
#include <cstring>
#include <string>

#include "flex/pending_comments.h"
#include "fuzz_support.h"

using namespace tandrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
  requireStateRecordProperties(
      std::string_view(reinterpret_cast<const char*>(data), size), comment, "14:flex-comment/2,",
      "14:flex-comment/1,",
      [](const PendingComment& c) { return commentRecord(c.uuid, c.comment); }, commentOfRecord,
      [](const PendingComment& a, const PendingComment& b) {
        return a.uuid == b.uuid && a.comment.IncidentNumber == b.comment.IncidentNumber &&
               a.comment.CommentText == b.comment.CommentText &&
               a.comment.Timestamp.unixSeconds == b.comment.Timestamp.unixSeconds &&
               a.comment.Timestamp.utcOffset == b.comment.Timestamp.utcOffset;
      });
  return 0;
}
