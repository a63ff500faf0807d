#include "delivery/payload.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "testing/temp_dir.h"
#include "text/crypto.h"

namespace tandrel {

namespace {

// The process id and host name differ from run to run and are looked up. The service name and
// version are spelled out, so changing those constants makes the tests fail.
std::string hostPart() {
  char name[HOST_NAME_MAX + 1] = "";
  gethostname(name, sizeof name);
  return "{\"host\":{\"pid\":" + std::to_string(getpid()) + ",\"name\":\"" + name +
         "\",\"platform\":\"" + kPlatform +
         "\",\"service\":\"dispatch-tandrel\","
         "\"serviceVersion\":\"v2.3.0\"},";
}

}  // namespace

TEST(DispatchPayload, MembersInOrderEscapedWithoutTrailingNewline) {
  WorkerData item{"PGE+JmI8L2E+", 1714571100, "/in/processing/a<b>&c \"d\"\xe2\x80\xa8\xff.xml",
                  false};
  EXPECT_EQ(
      buildDispatchPayload(item, 1714571100.123456),
      hostPart() +
          "\"file\":{\"path\":\"/in/processing/a\\u003cb\\u003e\\u0026c \\\"d\\\"\\u2028\\ufffd.xml\","
          "\"encoding\":\"base64\",\"data\":\"PGE+JmI8L2E+\",\"modTime\":1714571100},"
          "\"ts\":1714571100.123456}");
}

TEST(DispatchPayload, EmptyItemKeepsEveryMember) {
  EXPECT_EQ(
      buildDispatchPayload(WorkerData{}, 0.5),
      hostPart() +
          "\"file\":{\"path\":\"\",\"encoding\":\"base64\",\"data\":\"\",\"modTime\":0},\"ts\":0.5}");
}

TEST(DispatchPayload, TimeIsTheWallClockInSeconds) {
  double before =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  double ts = payloadTime();
  double after =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Both sides round to a double, whose steps at present-day epoch seconds are about 0.24
  // microseconds, so an exact comparison could fail.
  EXPECT_GE(ts, before - 1e-6);
  EXPECT_LE(ts, after + 1e-6);
}

namespace {

void writeFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // A failed ASSERT leaves this helper but not the test that called it.
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// The whole body, read `piece` bytes at a time.
std::string readAll(const BodyReader& body, size_t piece) {
  std::string out;
  std::string buf(piece, '\0');
  while (out.size() < body.size) {
    auto got = body.read(out.size(), buf.data(), buf.size());
    // Zero bytes before the end counts as a failure too, or the loop would never finish.
    if (!got.ok() || got.value() == 0) {
      ADD_FAILURE() << "read at " << out.size() << ": " << got.status().message();
      break;
    }
    out.append(buf.data(), got.value());
  }
  return out;
}

}  // namespace

// The streamed body goes on the wire instead of the one built whole: it
// must be the same bytes, whatever the size (padding included) and however
// libcurl asks for it, again and again from any offset.
TEST(StreamedDispatchPayload, SameBytesAsTheBodyBuiltWhole) {
  TempDirectory dir("payload");
  // Sizes 0 to 5 go through each kind of base64 padding. 49152 is 48 * 1024, the most the reader
  // takes from the file at once, tested with one byte less and one more; 200000 needs several such
  // pieces.
  for (size_t size : {0, 1, 2, 3, 4, 5, 49151, 49152, 49153, 200000}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    // 7919 is odd, so the pattern runs through all 256 byte values before it repeats.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + size) % 256);
    // The quotes in the name are escaped in the JSON path, which lies before the point where the
    // payload is split for the file's data.
    const std::string path = dir.file("call \"" + std::to_string(size) + "\".xml");
    writeFile(path, bytes);
    auto file = OpenFile::open(path);
    ASSERT_TRUE(file.ok()) << file.status().message();

    WorkerData whole{base64Encode(bytes), 1714571100, path, false};
    const std::string expected = buildDispatchPayload(whole, 1714571100.5);
    WorkerData streamed{"", 1714571100, path, false};
    streamed.DataFile = file.value();
    BodyReader body = streamedDispatchPayload(streamed, 1714571100.5);

    ASSERT_EQ(body.size, expected.size());
    // Reads of 1 and 7 bytes start in the middle of a four-character base64 group, which the
    // reader has to encode again and cut.
    for (size_t piece : {1, 7, 4096, 65536}) EXPECT_EQ(readAll(body, piece), expected) << piece;
    // A rewind (a redirect, a new attempt) and reads from the middle.
    for (size_t from : {size_t{0}, expected.size() / 3, expected.size() - 1}) {
      std::string buf(100, '\0');
      auto got = body.read(from, buf.data(), buf.size());
      ASSERT_TRUE(got.ok());
      // substr stops at the end of the text, so the read from the last byte expects exactly one
      // byte.
      EXPECT_EQ(buf.substr(0, got.value()), expected.substr(from, 100)) << from;
    }
  }
}

TEST(StreamedDispatchPayload, AFileChangedSinceItWasReadFailsTheBody) {
  TempDirectory dir("payload");
  const std::string path = dir.file("call.xml");
  writeFile(path, std::string(1000, 'a'));
  auto file = OpenFile::open(path);
  ASSERT_TRUE(file.ok());
  WorkerData item{"", 1714571100, path, false};
  item.DataFile = file.value();
  BodyReader body = streamedDispatchPayload(item, 1714571100.5);
  writeFile(path, std::string(1000, 'b'));  // a new modification time, or a new size below
  // The new content has the old length, so the size gives nothing away. Setting the modification
  // time to second 1 of the epoch makes the change visible however coarse the file system's clock
  // is; the access time is left alone.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);

  std::string buf(body.size, '\0');
  // One read asks for the whole body and so reaches the end of the data, where the file is checked
  // for changes.
  auto got = body.read(0, buf.data(), buf.size());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().message(), "read " + path + ": the file changed while it was sent");
}

}  // namespace tandrel
