/*
 * Writes and parses records as runs of length-prefixed fields, optionally ended by a checksum
 * field. Parsing copies nothing: the views returned point into the caller's record, whose bytes
 * must outlive them. readRecord peels off fields with takeNetstring; readCheckedRecord asks it for
 * one field more.
 */
#include "files/netstring.h"

#include <charconv>

#include "text/crypto.h"

namespace tandrel {

void appendNetstring(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
  out += ',';
}

std::optional<std::string_view> takeNetstring(std::string_view& rest) {
  size_t colon = rest.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  // One spelling per length: no sign, no leading zero.
  if (rest[0] == '0' && colon != 1) return std::nullopt;
  size_t size = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + colon, size);
  // from_chars stops at the first non-digit, so "1 :a," ends short of the colon; a length beyond
  // size_t sets ec.
  if (ec != std::errc() || end != rest.data() + colon) return std::nullopt;
  std::string_view after = rest.substr(colon + 1);
  // The comma needs a byte after the field, hence <=. Comparing without adding to `size` keeps a
  // huge length from wrapping.
  if (after.size() <= size || after[size] != ',') return std::nullopt;
  rest = after.substr(size + 1);
  return after.substr(0, size);
}

Result<std::vector<std::string_view>> readRecord(std::string_view record, std::string_view version,
                                                 size_t count) {
  std::vector<std::string_view> fields;
  while (fields.size() < count) {
    auto field = takeNetstring(record);
    if (!field) return Status::Error("not a whole record");
    fields.push_back(*field);
  }
  if (!record.empty()) return Status::Error("bytes after the record");
  if (fields.empty() || fields[0] != version) return Status::Error("unknown record version");
  return fields;
}

// The argument is computed before anything is appended, so the checksum covers just the earlier
// fields.
void appendChecksum(std::string& record) { appendNetstring(record, crc32Hex(record)); }

Result<std::vector<std::string_view>> readCheckedRecord(std::string_view record,
                                                        std::string_view version, size_t count,
                                                        std::string_view unchecked) {
  std::string_view rest = record;
  auto first = takeNetstring(rest);
  if (!unchecked.empty() && first == unchecked) return readRecord(record, unchecked, count);
  auto fields = readRecord(record, version, count + 1);
  if (!fields.ok()) return fields.status();
  std::string_view checksum = fields.value().back();
  // An eight-digit checksum takes 1 + 8 + 2 = 11 bytes. The sum is exact because takeNetstring
  // accepts one spelling per length.
  size_t fieldSize = std::to_string(checksum.size()).size() + checksum.size() + 2;  // "8:...,"
  std::string_view covered = record.substr(0, record.size() - fieldSize);
  if (checksum != crc32Hex(covered)) return Status::Error("the checksum does not match");
  fields.value().pop_back();
  return fields;
}

}  // namespace tandrel
