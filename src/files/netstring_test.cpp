/*
 * Checks the netstring helpers by round trips and by malformed input. Some expected records are
 * spelled out byte by byte, which pins the encoding itself and not just that writer and reader
 * agree. The record tests build a good record first, then vary the version, the count or the
 * bytes.
 */
#include "files/netstring.h"

#include <gtest/gtest.h>

#include "text/crypto.h"

namespace tandrel {

TEST(Netstring, FieldsComeBackExactlyWhateverTheyHold) {
  // The explicit 5 keeps the bytes after the NUL, where a plain C string would stop.
  const std::string fields[] = {"", "hello", "5:x,", std::string("\0\xff\n,:", 5),
                                std::string(100000, ',')};
  std::string record;
  for (const auto& f : fields) appendNetstring(record, f);
  EXPECT_EQ(record.substr(0, 11), "0:,5:hello,");
  std::string_view rest = record;
  for (const auto& f : fields) {
    auto got = takeNetstring(rest);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, f);
  }
  EXPECT_TRUE(rest.empty());
}

TEST(Netstring, RefusesWhatIsNotOneWholeField) {
  // Covers short data, a missing or wrong comma, lengths that are empty, signed, spaced or
  // zero-padded, and one too large for size_t.
  for (std::string_view bad : {"", "5:hell,", "5:hello", "5:hello;", ":x,", "x:,", "-1:,", "+1:a,",
                               "01:a,", " 1:a,", "1 :a,", "99999999999999999999:a,"}) {
    std::string_view rest = bad;
    EXPECT_FALSE(takeNetstring(rest)) << bad;
    EXPECT_EQ(rest, bad);
  }
}

TEST(Netstring, ARecordIsItsVersionAndExactlyItsFields) {
  std::string record;
  for (std::string_view f : {"thing/1", "a", ""}) appendNetstring(record, f);
  auto fields = readRecord(record, "thing/1", 3);
  ASSERT_TRUE(fields.ok());
  EXPECT_EQ(fields.value(), (std::vector<std::string_view>{"thing/1", "a", ""}));
  // readRecord checks the count, then leftover bytes, then the version, so each case meets the one
  // error it names.
  struct Case {
    std::string_view version;
    size_t count;
    std::string record;
    const char* error;
  } cases[] = {{"thing/2", 3, record, "unknown record version"},
               {"thing/1", 4, record, "not a whole record"},
               {"thing/1", 2, record, "bytes after the record"},
               {"thing/1", 3, record + "0:,", "bytes after the record"},
               {"thing/1", 3, record.substr(0, record.size() - 1), "not a whole record"}};
  for (const auto& c : cases) {
    EXPECT_EQ(readRecord(c.record, c.version, c.count).status().message(), c.error) << c.record;
  }
}

TEST(Netstring, ACheckedRecordTellsEveryChangedByte) {
  std::string record;
  for (std::string_view f : {"thing/2", "a", ""}) appendNetstring(record, f);
  appendChecksum(record);
  EXPECT_EQ(record, "7:thing/2,1:a,0:,8:" + crc32Hex("7:thing/2,1:a,0:,") + ",");
  auto fields = readCheckedRecord(record, "thing/2", 3);
  ASSERT_TRUE(fields.ok()) << fields.status().message();
  EXPECT_EQ(fields.value(), (std::vector<std::string_view>{"thing/2", "a", ""}));
  // The flips also hit lengths and separators, so some are refused by the parser: the leading '7'
  // becomes '6', and the byte after six is '2', not a comma.
  for (size_t i = 0; i < record.size(); ++i) {
    std::string flipped = record;
    flipped[i] ^= 0x01;
    EXPECT_FALSE(readCheckedRecord(flipped, "thing/2", 3).ok()) << flipped;
  }
  // The first 17 bytes are the three fields (10 + 4 + 3). The new checksum is well formed, so only
  // the comparison can refuse it.
  EXPECT_EQ(
      readCheckedRecord(record.substr(0, 17) + "8:00000000,", "thing/2", 3).status().message(),
      "the checksum does not match");
  EXPECT_EQ(readCheckedRecord("7:thing/2,1:a,0:,", "thing/2", 3).status().message(),
            "not a whole record");
  // The same record before it carried a checksum.
  auto unchecked = readCheckedRecord("7:thing/1,1:a,0:,", "thing/2", 3, "thing/1");
  ASSERT_TRUE(unchecked.ok());
  EXPECT_EQ(unchecked.value(), (std::vector<std::string_view>{"thing/1", "a", ""}));
  EXPECT_FALSE(readCheckedRecord("7:thing/1,1:a,0:,", "thing/2", 3).ok());
}

}  // namespace tandrel
