/*
 * These tests run the writer against a temporary directory and a clock they control, then check
 * file names, contents and permission bits. Tidying happens on the writer's own thread, so tests
 * that look at its outcome put the writer in an inner block: its destructor lets the requested
 * passes finish before the directory is read. The first tests cover the naming functions alone,
 * the later ones go through write().
 */
#include "files/rotating_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "files/rotated_files.h"
#include "testing/temp_dir.h"

namespace tandrel {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

// 2024-05-01T13:45:00.123Z
constexpr int64_t kMay1 = 1714571100123;

std::string readPlain(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// gzread gives 0 at the end and a negative number on an error, and the loop stops at both. The
// gzclose check then catches a stream that was cut short.
std::string readGzip(const fs::path& p) {
  gzFile gz = gzopen(p.c_str(), "rb");
  EXPECT_NE(gz, nullptr) << p;
  if (!gz) return "";
  std::string out;
  char buf[4096];
  for (int n; (n = gzread(gz, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(gzclose(gz), Z_OK);
  return out;
}

// The mask drops the file type bits and keeps the permission bits, with set-id and sticky.
int modeOf(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The names in `dir`, sorted.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // directory_iterator promises no order, so the names are sorted to be comparable with a literal
  // list.
  std::sort(out.begin(), out.end());
  return out;
}

class RotatingWriterTest : public testing::Test {
 protected:
  // With a fixed umask the expected modes do not depend on the caller's environment. It belongs to
  // the whole process, hence the restore in TearDown.
  void SetUp() override { oldMask_ = umask(022); }
  void TearDown() override { umask(oldMask_); }

  RotatingWriterOptions options(uint64_t maxBytes = 100) {
    RotatingWriterOptions o;
    o.path = (dir_ / "relay.log").string();
    o.maxBytes = maxBytes;
    // The lambda holds its own reference to the counter and reads it at each call, so advance()
    // also affects a writer that already exists. The counter is atomic because the tidying thread
    // calls this clock too.
    o.now = [ms = ms_] { return Clock::time_point(std::chrono::milliseconds(ms->load())); };
    return o;
  }
  void advance(std::chrono::milliseconds by) { *ms_ += by.count(); }

  TempDirectory tmp_{"rotwriter"};
  // Initialised from tmp_, which must therefore stay declared before it.
  fs::path dir_ = tmp_.path();
  std::shared_ptr<std::atomic<int64_t>> ms_ = std::make_shared<std::atomic<int64_t>>(kMay1);
  mode_t oldMask_ = 0;
};

}  // namespace

// The extension starts at the last dot of the base name, so relay.x.txt keeps "relay.x" as its
// stem. Each name is also parsed back, with and without ".gz", and must give the same time to the
// millisecond.
TEST(RotatedFiles, NamesCarryTheUtcTimeBeforeTheExtension) {
  auto at = Clock::time_point(std::chrono::milliseconds(kMay1));
  struct Case {
    const char* path;
    const char* rotated;
  } cases[] = {
      {"/var/log/relay.log", "/var/log/relay-2024-05-01T13-45-00.123.log"},
      {"relay.log", "relay-2024-05-01T13-45-00.123.log"},
      {"logs/relay", "logs/relay-2024-05-01T13-45-00.123"},
      {"a.b/relay.x.txt", "a.b/relay.x-2024-05-01T13-45-00.123.txt"},
  };
  for (const auto& c : cases) {
    LogFileName name = splitLogFileName(c.path);
    EXPECT_EQ(rotatedFileName(name, at), c.rotated);
    std::string file = fs::path(c.rotated).filename().string();
    EXPECT_EQ(rotationTime(name, file), at) << file;
    EXPECT_EQ(rotationTime(name, file + ".gz"), at) << file;
  }
}

// The names fail for different reasons: no stamp, a stamp that is only text, another stem, another
// extension, month 13, a space where the "T" belongs, and an ending that is not ".gz".
TEST(RotatedFiles, OtherNamesAreNotRotatedFiles) {
  LogFileName name = splitLogFileName("/l/relay.log");
  for (const char* file :
       {"relay.log", "relay-notes.log", "other-2024-05-01T13-45-00.123.log",
        "relay-2024-05-01T13-45-00.123.txt", "relay-2024-13-01T13-45-00.123.log",
        "relay-2024-05-01 13-45-00.123.log", "relay-2024-05-01T13-45-00.123.log.zip"}) {
    EXPECT_FALSE(rotationTime(name, file)) << file;
  }
}

TEST_F(RotatingWriterTest, FirstWriteCreatesTheDirectoryAndAPrivateFile) {
  auto o = options();
  o.path = (dir_ / "logs" / "deeper" / "relay.log").string();
  RotatingWriter w(o);
  ASSERT_TRUE(w.write("one\n").ok());
  ASSERT_TRUE(w.write("two\n").ok());
  EXPECT_EQ(readPlain(o.path), "one\ntwo\n");
  EXPECT_EQ(modeOf(o.path), 0600);
  EXPECT_EQ(modeOf(dir_ / "logs"), 0755);
  EXPECT_EQ(modeOf(dir_ / "logs" / "deeper"), 0755);
}

// The 8 bytes already there and the 4 new ones stay below 100, so the file is opened for
// appending: no rotation, and its mode stays 0640.
TEST_F(RotatingWriterTest, AppendsToTheFileOfAnEarlierRun) {
  auto o = options();
  { std::ofstream(o.path) << "earlier\n"; }
  fs::permissions(o.path, fs::perms(0640));
  {
    RotatingWriter w(o);
    ASSERT_TRUE(w.write("now\n").ok());
  }
  EXPECT_EQ(readPlain(o.path), "earlier\nnow\n");
  EXPECT_EQ(modeOf(o.path), 0640);
  EXPECT_EQ(names(dir_), std::vector<std::string>{"relay.log"});
}

TEST_F(RotatingWriterTest, RotatesBeforeAWriteThatWouldPassTheMaximum) {
  auto o = options(100);
  {
    RotatingWriter w(o);
    ASSERT_TRUE(w.write(std::string(60, 'a')).ok());
    ASSERT_TRUE(w.write(std::string(40, 'b')).ok());  // exactly the maximum: no rotation
    EXPECT_EQ(names(dir_), std::vector<std::string>{"relay.log"});
    // This would make 101 bytes, so the full file is moved aside first and "c" starts the new one.
    ASSERT_TRUE(w.write("c").ok());
  }
  EXPECT_EQ(names(dir_),
            (std::vector<std::string>{"relay-2024-05-01T13-45-00.123.log.gz", "relay.log"}));
  EXPECT_EQ(readGzip(dir_ / "relay-2024-05-01T13-45-00.123.log.gz"),
            std::string(60, 'a') + std::string(40, 'b'));
  EXPECT_EQ(readPlain(dir_ / "relay.log"), "c");
}

// The size of the existing file counts from the first write: 95 + 10 is over 100. With compression
// off, the rotated file keeps its plain name.
TEST_F(RotatingWriterTest, AFileOfAnEarlierRunNearTheMaximumIsRotatedFirst) {
  auto o = options(100);
  o.compress = false;
  { std::ofstream(o.path) << std::string(95, 'x'); }
  {
    RotatingWriter w(o);
    ASSERT_TRUE(w.write("0123456789").ok());
  }
  EXPECT_EQ(readPlain(dir_ / "relay-2024-05-01T13-45-00.123.log"), std::string(95, 'x'));
  EXPECT_EQ(readPlain(o.path), "0123456789");
}

TEST_F(RotatingWriterTest, TheNewFileTakesTheOldFilesPermissionsAndOwner) {
  auto o = options(10);
  { std::ofstream(o.path) << "0123456789"; }
  fs::permissions(o.path, fs::perms(0664));
  // Giving a file to another user takes root, so ownership is checked only then.
  bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(o.path.c_str(), 4321, 4322), 0);
  }
  {
    RotatingWriter w(o);
    ASSERT_TRUE(w.write("new").ok());
  }
  fs::path gz = dir_ / "relay-2024-05-01T13-45-00.123.log.gz";
  // Under umask 022 a plain open with 0664 would give 0644; the writer's fchmod restores the
  // group's write bit.
  EXPECT_EQ(modeOf(o.path), 0664);  // wider than the umask allows
  EXPECT_EQ(modeOf(gz), 0664);
  if (root) {
    for (const auto& p : {fs::path(o.path), gz}) {
      struct stat st;
      ASSERT_EQ(stat(p.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 4321u) << p;
      EXPECT_EQ(st.st_gid, 4322u) << p;
    }
  }
}

// The refusal comes before the file is opened or rotated, so the writer stays usable and the next
// write starts an empty file.
TEST_F(RotatingWriterTest, AWriteLargerThanTheMaximumIsRefused) {
  auto o = options(100);
  RotatingWriter w(o);
  Status st = w.write(std::string(101, 'x'));
  EXPECT_EQ(st.message(), "write length 101 exceeds maximum file size 100");
  EXPECT_TRUE(w.write("fits\n").ok());
  EXPECT_EQ(readPlain(o.path), "fits\n");
}

TEST_F(RotatingWriterTest, KeepsOnlyTheNewestThreeRotatedFiles) {
  auto o = options(10);
  {
    RotatingWriter w(o);
    for (char c = 'a'; c <= 'f'; ++c) {
      ASSERT_TRUE(w.write(std::string(10, c)).ok());
      // Moving on by a second gives every rotation its own stamp. The first write, at :00, only
      // creates the file; "b" at :01 causes the first rotation. Passes may merge, but the last
      // request comes after the last rotation, so the outcome is the same.
      advance(std::chrono::seconds(1));
    }
  }
  // Rotations happened at :01 to :05, writing out "aaaa..." to "eeee...".
  EXPECT_EQ(names(dir_), (std::vector<std::string>{
                             "relay-2024-05-01T13-45-03.123.log.gz",
                             "relay-2024-05-01T13-45-04.123.log.gz",
                             "relay-2024-05-01T13-45-05.123.log.gz",
                             "relay.log",
                         }));
  EXPECT_EQ(readGzip(dir_ / "relay-2024-05-01T13-45-05.123.log.gz"), std::string(10, 'e'));
  EXPECT_EQ(readPlain(o.path), std::string(10, 'f'));
}

// The cutoff is 2024-04-24T13:45:00.123: the file stamped .122 goes, the one stamped .124 stays
// and is compressed. The two names that do not parse as rotated relay.log files stay, whatever
// their age.
TEST_F(RotatingWriterTest, RotatedFilesOlderThanSevenDaysAreDeleted) {
  auto o = options();
  // Left by earlier runs; the current time is 2024-05-01T13:45:00.123Z.
  for (const char* name : {"relay-2024-04-24T13-45-00.122.log.gz",  // 7 days and 1 ms
                           "relay-2024-04-20T00-00-00.000.log",     // 11 days
                           "relay-2024-04-24T13-45-00.124.log",     // just under 7 days
                           "relay-notes.log", "other-2024-04-01T00-00-00.000.log"}) {
    std::ofstream(dir_ / name) << name;
  }
  {
    RotatingWriter w(o);
    // The pass is requested by the first write, not by the constructor; no rotation is needed for
    // it.
    ASSERT_TRUE(w.write("x").ok());
  }
  EXPECT_EQ(names(dir_), (std::vector<std::string>{
                             "other-2024-04-01T00-00-00.000.log",
                             "relay-2024-04-24T13-45-00.124.log.gz",
                             "relay-notes.log",
                             "relay.log",
                         }));
  EXPECT_EQ(readGzip(dir_ / "relay-2024-04-24T13-45-00.124.log.gz"),
            "relay-2024-04-24T13-45-00.124.log");
}

// Below a plain file, stat fails with ENOTDIR rather than ENOENT, so the writer does not go on to
// create anything. For a directory stat succeeds, and opening it for writing is what fails.
TEST_F(RotatingWriterTest, FailuresNameTheOperationAndThePath) {
  { std::ofstream(dir_ / "plainfile") << "x"; }
  fs::create_directory(dir_ / "relay.log");
  struct Case {
    fs::path path;
    std::string message;
  } cases[] = {
      {dir_ / "plainfile" / "relay.log",
       "stat " + (dir_ / "plainfile" / "relay.log").string() + ": not a directory"},
      {dir_ / "relay.log", "open " + (dir_ / "relay.log").string() + ": is a directory"},
  };
  for (const auto& c : cases) {
    auto o = options();
    o.path = c.path.string();
    RotatingWriter w(o);
    EXPECT_EQ(w.write("x").message(), c.message);
  }
}

TEST_F(RotatingWriterTest, ConcurrentWritersLoseNoLine) {
  auto o = options(1000);
  o.maxBackups = 0;  // keep everything, so that every line can be counted
  // Each call moves the clock on by a millisecond, so no two rotations get the same name and none
  // replaces the file of another.
  o.now = [ms = ms_] { return Clock::time_point(std::chrono::milliseconds((*ms)++)); };
  const int kThreads = 4, kLines = 500;
  {
    RotatingWriter w(o);
    std::vector<std::thread> threads;
    // A line has 7 bytes, so a file takes 142 of them (994 bytes) before the next one rotates it;
    // the 2000 lines force 14 rotations while the threads compete.
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&w, t] {
        for (int i = 0; i < kLines; ++i)
          EXPECT_TRUE(w.write(fmt::format("{}-{:04d}\n", t, i)).ok());
      });
    }
    // The threads use w by reference, so they must end before the block destroys it.
    for (auto& th : threads) th.join();
  }
  std::string all;
  for (const auto& name : names(dir_)) {
    all += name.ends_with(".gz") ? readGzip(dir_ / name) : readPlain(dir_ / name);
  }
  std::istringstream lines(all);
  std::set<std::string> seen;
  for (std::string line; std::getline(lines, line);) seen.insert(line);
  // 2000 distinct lines show that none was lost; the total of 14000 bytes rules out repeated lines
  // and stray bytes, which the set alone would hide.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kLines * 7));
}

}  // namespace tandrel
