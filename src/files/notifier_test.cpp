/*
 * Runs Notifier against the real kernel: the tests change files in temporary directories and check
 * the events, errors and end that read() brings. One read may bring several events, so nextEvent
 * keeps them in `pending` and hands them out singly, in order. That something did not happen is
 * shown by creating a marker file, whose event must then be the next one.
 */
#include "files/notifier.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <vector>

#include "testing/temp_dir.h"

namespace tandrel {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// One read, or an ended batch when nothing came within a few seconds (the
// notifier is then closed), so a missing event fails a test instead of
// hanging it.
NotifyBatch readWithin(Notifier& notifier, std::chrono::seconds limit = 5s) {
  // read() waits without a limit, so it runs on another thread. On a timeout close() wakes it, and
  // get() can return; the notifier is of no further use then, as later reads report the end at
  // once.
  auto reading = std::async(std::launch::async, [&] { return notifier.read(); });
  if (reading.wait_for(limit) == std::future_status::timeout) notifier.close();
  return reading.get();
}

// The next event of `notifier`, taking from what earlier reads brought.
NotifyEvent nextEvent(Notifier& notifier, std::deque<NotifyEvent>& pending) {
  while (pending.empty()) {
    NotifyBatch batch = readWithin(notifier);
    pending.insert(pending.end(), batch.events.begin(), batch.events.end());
    // Events that came along with the end are still handed out; an end with none left is the
    // failure. Returning an empty event keeps the loop from running forever on an ended notifier.
    if (batch.ended && pending.empty()) {
      ADD_FAILURE() << "no event";
      return {};
    }
  }
  NotifyEvent ev = std::move(pending.front());
  pending.pop_front();
  return ev;
}

// A fresh directory with a notifier watching it.
class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = Notifier::create();
    ASSERT_TRUE(created.ok()) << created.status().message();
    notifier = std::move(created.value());
    ASSERT_TRUE(notifier->add(dir + "/").ok());
  }

  NotifyEvent next() { return nextEvent(*notifier, pending); }
  // Proves nothing else came by waiting for the event of a marker file.
  void expectOnlyMarkerNext() {
    // Any stray event would be queued ahead of the marker's and fail the name check, with no
    // timeout to wait out.
    std::ofstream(dir + "/zz-marker").close();
    NotifyEvent ev = next();
    EXPECT_EQ(ev.name, dir + "/zz-marker");
  }

  // The order matters: the directory objects are built before their paths are taken, and destroyed
  // after the notifier.
  TempDirectory watched{"notifier_test"}, elsewhere{"notifier_test_outside"};
  std::string dir = watched.path(), outside = elsewhere.path();
  std::unique_ptr<Notifier> notifier;
  std::deque<NotifyEvent> pending;
};

// Appending avoids truncating an existing file, which could bring a modify event of its own. With
// empty text a new file gives just its create event.
void writeFile(const std::string& path, const std::string& text) {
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
  // Takes the create and write events of the new file, so that the next two are the halves of the
  // move.
  next();
  next();
  fs::rename(dir + "/a", dir + "/b");
  NotifyEvent from = next();
  EXPECT_EQ(from.op, OpRename);
  EXPECT_EQ(from.name, dir + "/a");
  // The kernel gives both halves the same cookie. The first half stored its name under that
  // cookie, and this one collects it as oldName.
  NotifyEvent to = next();
  EXPECT_EQ(to.op, OpCreate);
  EXPECT_EQ(to.name, dir + "/b");
  EXPECT_EQ(to.oldName, dir + "/a");
}

TEST_F(NotifierTest, MovesAcrossTheBorderGiveOneHalf) {
  writeFile(outside + "/in", "1");
  fs::rename(outside + "/in", dir + "/in");
  // `outside` has no watch, so only the arrival is seen; its cookie matches no remembered move and
  // oldName stays empty.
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
  // The new directory is itself an entry of the watched one and so gives an event, unlike the file
  // made inside it.
  fs::create_directory(dir + "/sub");
  EXPECT_EQ(next().op, OpCreate);
  writeFile(dir + "/sub/inner", "x");
  expectOnlyMarkerNext();
}

TEST_F(NotifierTest, LostEventsAreReportedAsAnError) {
  // Nobody reads, so the kernel's queue (16384 events by default)
  // overflows. Writes alternate between two files, as the kernel merges
  // repeated identical events.
  int fds[2] = {open((dir + "/a").c_str(), O_WRONLY | O_CREAT, 0644),
                open((dir + "/b").c_str(), O_WRONLY | O_CREAT, 0644)};
  for (int i = 0; i < 40000; ++i) ASSERT_EQ(write(fds[i % 2], "x", 1), 1);
  close(fds[0]);
  close(fds[1]);
  // The overflow notice is queued behind the events that fitted. Each of those takes 32 bytes (a
  // 16-byte header and a name padded to 16), so a 64 KiB read brings 2048, and a queue of 16384
  // needs eight reads before the error shows.
  std::optional<Status> error;
  for (bool ended = false; !error && !ended;) {
    NotifyBatch batch = readWithin(*notifier);
    if (!batch.errors.empty()) error = batch.errors.front();
    ended = batch.ended;
  }
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message(), "inotify queue overflow: events were lost");
  EXPECT_TRUE(Notifier::lostEvents(*error));
  // lostEvents compares the whole message, so other read errors do not count as lost events.
  EXPECT_FALSE(Notifier::lostEvents(Status::Error("read inotify: bad file descriptor")));
}

TEST(Notifier, ReportsClosesAfterWritingWhenAskedTo) {
  char tmpl[] = "/tmp/notifier_test.XXXXXX";
  // mkdtemp writes the final name over the X's, so `tmpl` has to be a writable array.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  auto notifier = std::move(Notifier::create().value());
  // The flag adds IN_CLOSE_WRITE to the watch. The fixture's watch leaves it out, so this test
  // makes its own notifier.
  ASSERT_TRUE(notifier->add(dir, true).ok());
  std::string f = dir + "/call.xml";
  int fd = open(f.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(write(fd, "x", 1), 1);
  close(fd);
  std::deque<NotifyEvent> pending;
  std::vector<uint32_t> ops;
  while (ops.size() < 3) ops.push_back(nextEvent(*notifier, pending).op);
  EXPECT_EQ(ops, (std::vector<uint32_t>{OpCreate, OpWrite, OpCloseWrite}));
  // A file opened only for reading is not reported on closing.
  close(open(f.c_str(), O_RDONLY));
  // Had the read-only close been reported, its event for call.xml would come before this one.
  writeFile(dir + "/zz-marker", "");
  NotifyEvent ev = nextEvent(*notifier, pending);
  EXPECT_EQ(ev.name, dir + "/zz-marker");
  EXPECT_EQ(ev.op, OpCreate);
  fs::remove_all(dir);
}

TEST(Notifier, AddingAMissingDirectoryFails) {
  auto created = Notifier::create();
  ASSERT_TRUE(created.ok());
  // The kernel refuses the watch and add() records no path, but the notifier itself stays usable
  // for the steps below.
  Status st = created.value()->add("/nonexistent/dir");
  EXPECT_EQ(st.message(), "no such file or directory");
  // Closing ends a read that waits, and every later one.
  Notifier& notifier = *created.value();
  auto reading = std::async(std::launch::async, [&] { return notifier.read(); });
  // This may run before the other thread starts to wait. Nothing resets the eventfd counter, so
  // the read ends in either order.
  notifier.close();
  // Braced elements are evaluated left to right: get() finishes the first read before the second
  // starts, which keeps to one reader at a time.
  for (const NotifyBatch& batch : {reading.get(), notifier.read()}) {
    EXPECT_TRUE(batch.ended);
    EXPECT_TRUE(batch.events.empty());
    EXPECT_TRUE(batch.errors.empty());
  }
}

TEST_F(NotifierTest, ReadingEndsWhenTheWatchedDirectoryGoes) {
  struct Case {
    const char* what;
    uint32_t op;
  } cases[] = {{"removed", OpRemove}, {"moved", OpRename}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a fresh notifier, since an end is final. The fixture's own would not end
    // here, as its watch on `dir` remains.
    auto created = Notifier::create();
    ASSERT_TRUE(created.ok());
    Notifier& n = *created.value();
    std::string gone = outside + "/" + c.what;
    fs::create_directory(gone);
    ASSERT_TRUE(n.add(gone).ok());
    if (c.op == OpRemove) fs::remove(gone);
    else fs::rename(gone, outside + "/elsewhere");
    // The directory's own event, then the end with its reason.
    std::vector<NotifyEvent> events;
    std::vector<Status> errors;
    // Event and end can come in separate reads. For the move they do: the watch is dropped while
    // the move event is dispatched, and the kernel queues its notice of that afterwards.
    for (bool ended = false; !ended;) {
      NotifyBatch batch = readWithin(n);
      events.insert(events.end(), batch.events.begin(), batch.events.end());
      errors.insert(errors.end(), batch.errors.begin(), batch.errors.end());
      ended = batch.ended;
    }
    std::erase_if(events, [](const NotifyEvent& e) {
      return e.op == OpChmod;
    });  // rmdir may touch the attributes first
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].op, c.op);
    // An event of the directory itself carries no entry name, so no "/" follows the path.
    EXPECT_EQ(events[0].name, gone);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message(),
              "the watch on " + gone + " ended: the directory was removed or moved");
    EXPECT_TRUE(n.read().ended);
    // After the "removed" case nothing is there, which remove_all does not treat as an error.
    fs::remove_all(outside + "/elsewhere");
  }
}

}  // namespace tandrel
