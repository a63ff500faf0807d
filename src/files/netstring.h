// Records of fields that come back exactly, whatever bytes they hold: each
// field is a netstring, its length in decimal, a colon, its bytes and a
// comma ("5:hello,"). Nothing in a field needs escaping, and a record cut
// short or followed by stray bytes is told from a whole one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace tandrel {

void appendNetstring(std::string& out, std::string_view field);

// The field at the start of `rest`, which then begins after it; nothing
// (and `rest` unchanged) when `rest` does not start with a whole field.
std::optional<std::string_view> takeNetstring(std::string_view& rest);

// The fields of a record that must hold exactly `count` netstrings, the
// first of them `version`, which the caller wrote first.
Result<std::vector<std::string_view>> readRecord(std::string_view record, std::string_view version,
                                                 size_t count);

// Ends a record with one more field: the checksum (crc32Hex) of all that
// precedes it, so that damage to any field is told when it is read.
void appendChecksum(std::string& record);

// As readRecord, for a record that appendChecksum ended: its last field,
// beyond the `count`, must be the checksum of the bytes before it. A record
// whose first field is `unchecked`, when given (the version of the same
// record before it carried a checksum), is read as readRecord reads it.
Result<std::vector<std::string_view>> readCheckedRecord(std::string_view record,
                                                        std::string_view version, size_t count,
                                                        std::string_view unchecked = {});

}  // namespace tandrel
