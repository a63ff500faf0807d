#include "platform/notifier.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A fresh directory with a notifier watching it.
class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = Notifier::create();
    ASSERT_TRUE(created.ok()) << created.status().message();
    notifier = std::move(created.value());
    ASSERT_TRUE(notifier->add(dir + "/").ok());
  }
  void TearDown() override {
    // The reader may wait on a full queue; keep taking until it has ended.
    std::atomic<bool> done{false};
    std::thread drain([&] {
      while (!done) {
        if (!notifier->events().tryTake() && !notifier->errors().tryTake()) {
          std::this_thread::sleep_for(1ms);
        }
      }
    });
    notifier->close();
    done = true;
    drain.join();
  }

  // The next event, failing the test after a few seconds without one.
  NotifyEvent next() {
    for (int i = 0; i < 5000; ++i) {
      if (auto ev = notifier->events().tryTake()) return *ev;
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "no event";
    return {};
  }
  // Proves the queue is empty by waiting for the event of a marker file.
  void expectOnlyMarkerNext() {
    std::ofstream(dir + "/zz-marker").close();
    NotifyEvent ev = next();
    EXPECT_EQ(ev.name, dir + "/zz-marker");
  }

  TempDirectory watched{"notifier_test"}, elsewhere{"notifier_test_outside"};
  std::string dir = watched.path(), outside = elsewhere.path();
  std::unique_ptr<Notifier> notifier;
};

void writeFile(const std::string& path, const std::string& text) {
  // Appending creates a missing file but does not truncate an existing one, which could be
  // reported as a change of its own.
  std::ofstream(path, std::ios::app) << text;
}

}  // namespace

TEST_F(NotifierTest, ReportsTheFiveOperationsWithCleanedNames) {
  std::string f = dir + "/report.xml";
  writeFile(f, "");
  NotifyEvent ev = next();
  EXPECT_EQ(ev.name, f);  // the watch was added as "<dir>/"
  EXPECT_EQ(ev.op, OpCreate);
  EXPECT_EQ(ev.oldName, "");
  writeFile(f, "x");
  EXPECT_EQ(next().op, OpWrite);
  chmod(f.c_str(), 0600);
  EXPECT_EQ(next().op, OpChmod);
  unlink(f.c_str());
  ev = next();
  EXPECT_EQ(ev.op, OpRemove);
  EXPECT_EQ(ev.name, f);
  expectOnlyMarkerNext();
}

TEST_F(NotifierTest, PairsTheHalvesOfAMoveWithinTheDirectory) {
  writeFile(dir + "/a", "1");
  // Creating "a" and writing to it made two events; both are taken so that the halves of the move
  // come next.
  next();
  next();
  fs::rename(dir + "/a", dir + "/b");
  NotifyEvent from = next();
  EXPECT_EQ(from.op, OpRename);
  EXPECT_EQ(from.name, dir + "/a");
  NotifyEvent to = next();
  EXPECT_EQ(to.op, OpCreate);
  EXPECT_EQ(to.name, dir + "/b");
  EXPECT_EQ(to.oldName, dir + "/a");
}

TEST_F(NotifierTest, MovesAcrossTheBorderGiveOneHalf) {
  writeFile(outside + "/in", "1");
  // The source directory has no watch, so the notifier sees an arrival with no old name to pair it
  // with.
  fs::rename(outside + "/in", dir + "/in");
  NotifyEvent ev = next();
  EXPECT_EQ(ev.op, OpCreate);
  EXPECT_EQ(ev.oldName, "");
  fs::rename(dir + "/in", outside + "/out");
  ev = next();
  EXPECT_EQ(ev.op, OpRename);
  EXPECT_EQ(ev.name, dir + "/in");
  expectOnlyMarkerNext();
}

TEST_F(NotifierTest, SubdirectoryContentsAreNotWatched) {
  fs::create_directory(dir + "/sub");
  EXPECT_EQ(next().op, OpCreate);
  writeFile(dir + "/sub/inner", "x");
  expectOnlyMarkerNext();
}

TEST_F(NotifierTest, LostEventsAreReportedAsAnError) {
  // Nobody takes events, so the reader stops at its full queue and the
  // kernel's queue (16384 events by default) overflows. Writes alternate
  // between two files, as the kernel merges repeated identical events.
  int fds[2] = {open((dir + "/a").c_str(), O_WRONLY | O_CREAT, 0644),
                open((dir + "/b").c_str(), O_WRONLY | O_CREAT, 0644)};
  for (int i = 0; i < 40000; ++i) ASSERT_EQ(write(fds[i % 2], "x", 1), 1);
  close(fds[0]);
  close(fds[1]);
  std::optional<Status> error;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!error && std::chrono::steady_clock::now() < deadline) {
    if (auto e = notifier->errors().tryTake()) error = *e;
    else if (!notifier->events().tryTake()) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message(), "inotify queue overflow: events were lost");
  EXPECT_TRUE(Notifier::lostEvents(*error));
  EXPECT_FALSE(Notifier::lostEvents(Status::Error("read inotify: bad file descriptor")));
}

TEST(Notifier, ReportsClosesAfterWritingWhenAskedTo) {
  char tmpl[] = "/tmp/notifier_test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  auto notifier = std::move(Notifier::create().value());
  ASSERT_TRUE(notifier->add(dir, true).ok());
  std::string f = dir + "/call.xml";
  int fd = open(f.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(write(fd, "x", 1), 1);
  close(fd);
  std::vector<uint32_t> ops;
  while (ops.size() < 3) ops.push_back(notifier->events().take().op);
  EXPECT_EQ(ops, (std::vector<uint32_t>{OpCreate, OpWrite, OpCloseWrite}));
  // A file opened only for reading is not reported on closing.
  close(open(f.c_str(), O_RDONLY));
  writeFile(dir + "/zz-marker", "");
  NotifyEvent ev = notifier->events().take();
  EXPECT_EQ(ev.name, dir + "/zz-marker");
  EXPECT_EQ(ev.op, OpCreate);
  notifier->close();
  fs::remove_all(dir);
}

TEST(Notifier, AddingAMissingDirectoryFails) {
  auto created = Notifier::create();
  ASSERT_TRUE(created.ok());
  Status st = created.value()->add("/nonexistent/dir");
  EXPECT_EQ(st.message(), "no such file or directory");
  created.value()->close();
  auto end = created.value()->errors().take();
  EXPECT_FALSE(end.has_value());  // the end mark
}

TEST_F(NotifierTest, ReadingEndsWhenTheWatchedDirectoryGoes) {
  struct Case {
    const char* what;
    uint32_t op;
  } cases[] = {{"removed", OpRemove}, {"moved", OpRename}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto created = Notifier::create();
    ASSERT_TRUE(created.ok());
    Notifier& n = *created.value();
    std::string gone = outside + "/" + c.what;
    fs::create_directory(gone);
    ASSERT_TRUE(n.add(gone).ok());
    if (c.op == OpRemove) fs::remove(gone);
    else fs::rename(gone, outside + "/elsewhere");
    NotifyEvent ev = n.events().take();
    if (ev.op == OpChmod) ev = n.events().take();  // rmdir may touch the attributes first
    EXPECT_EQ(ev.op, c.op);
    EXPECT_EQ(ev.name, gone);
    auto error = n.errors().take();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message(),
              "the watch on " + gone + " ended: the directory was removed or moved");
    EXPECT_FALSE(n.errors().take().has_value());  // the end mark
    fs::remove_all(outside + "/elsewhere");
  }
}
