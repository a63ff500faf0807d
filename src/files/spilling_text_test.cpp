#include "files/spilling_text.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>

#include "files/files.h"
#include "testing/temp_dir.h"

namespace tandrel {

namespace {

class SpillingTextTest : public ::testing::Test {
 protected:
  // Rows of about 100 bytes until `bytes`, appended to `text` and to the result.
  static std::string fill(SpillingText& text, size_t bytes) {
    std::string all;
    for (int i = 0; all.size() < bytes; ++i) {
      std::string row = "{\"id\":\"" + std::to_string(i) + "\",\"note\":\"" +
                        std::string(80, static_cast<char>('a' + i % 26)) + "\"},";
      text.append(row);
      all += row;
    }
    return all;
  }

  static std::string readBack(const SpillingText& text) {
    std::string out(text.size() + 10, '\0');
    auto got = text.readAt(0, out.data(), out.size());
    EXPECT_TRUE(got.ok()) << got.status().message();
    out.resize(got.ok() ? got.value() : 0);
    return out;
  }

  TempDirectory temp{"spilling-text"};
  const std::string& dir = temp.path();
};

}  // namespace

// What was appended reads back whole, from memory below the limit and from
// a file without a name past it; a directory that takes no file leaves the
// text in memory, and says why.
TEST_F(SpillingTextTest, ReadsBackWholeFromMemoryOrFromAFileWithoutAName) {
  struct Case {
    const char* what;
    size_t limit;
    bool missingDir;
    bool inFile;
  } cases[] = {
      {"below the limit", 1 << 20, false, false},
      {"past the limit", 64 << 10, false, true},
      {"past it, in a directory that is not there", 64 << 10, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpillingText text(c.missingDir ? dir + "/missing" : dir, c.limit);
    const std::string all = fill(text, 3 * (64 << 10) + 17);
    auto file = text.finish();
    EXPECT_EQ(file != nullptr, c.inFile);
    EXPECT_EQ(text.failure().ok(), !c.missingDir) << text.failure().message();
    EXPECT_EQ(text.size(), all.size());
    EXPECT_EQ(readBack(text), all);
    // Reads that start and end anywhere.
    std::string part(5000, '\0');
    auto got = text.readAt(all.size() - 3000, part.data(), part.size());
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(part.substr(0, got.value()), all.substr(all.size() - 3000));
    if (file) {
      EXPECT_EQ(file->status().st_nlink, 0u);
      EXPECT_EQ(file->status().st_size, static_cast<off_t>(all.size()));
      EXPECT_EQ(file->status().st_mode & 0777, 0600u);
      auto names = listDirectory(dir);
      ASSERT_TRUE(names.ok());
      EXPECT_TRUE(names.value().empty());
    }
  }
}

// A write that fails once the text is in the file (a full disk; here the
// process's file size limit) brings the text back to memory, whole, and
// what is appended afterwards stays there too.
TEST_F(SpillingTextTest, AWriteThatFailsBringsTheTextBackToMemoryWhole) {
  struct rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  small.rlim_cur = 3 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  SpillingText text(dir, 1 << 20);
  std::string all = fill(text, 5 << 20);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(text.failure().ok());
  all += fill(text, 1 << 20);
  EXPECT_EQ(text.finish(), nullptr);
  EXPECT_EQ(readBack(text), all);
}

}  // namespace tandrel
