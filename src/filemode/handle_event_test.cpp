#include "filemode/handle_event.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "config/error_texts.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "text/crypto.h"

namespace tandrel {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The lines logged so far, one each: held lines arrive in one write.
std::vector<std::string> linesOf(const LogCapture& log) {
  std::vector<std::string> lines;
  for (const auto& written : log.lines()) {
    for (size_t at = 0; at < written.size();) {
      size_t end = written.find('\n', at);
      if (end == std::string::npos) end = written.size();
      lines.push_back(written.substr(at, end - at));
      at = end + 1;
    }
  }
  return lines;
}

size_t countOf(const std::vector<std::string>& lines, const std::string& piece) {
  size_t n = 0;
  for (const auto& l : lines) n += l.find(piece) != std::string::npos;
  return n;
}

// Waits, within a bound, until `done` holds.
template <class Done>
bool eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The mode's intake thread with one watch run, real files in a watched
// directory and a processing directory inside it; the test takes the
// items as a send worker does.
class Intake : public testing::Test {
 protected:
  Intake() {
    files_.Path = dir_.file("in");
    files_.ProcessingPath = dir_.file("in/processing");
    fs::create_directory(files_.Path);
  }
  ~Intake() override { stop(); }

  void start() {
    state_.emplace(files_, sendChannel_, relayStop_.get_token());
    state_->intakeRuns = true;
    run_ = std::make_shared<WatchRun>(*state_);
    thread_ = std::thread([this] { intakeLoop(*state_); });
  }
  void stop() {
    relayStop_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

  // Writes `name` in the watched directory and tells the intake it is
  // quiet, as its timer does.
  void written(const std::string& name, const std::string& content) {
    const std::string path = files_.Path + "/" + name;
    std::ofstream(path) << content;
    {
      std::lock_guard<std::mutex> lock(run_->mu);
      ++run_->handlers;
    }
    ASSERT_TRUE(queueForIntake(*state_, QuietFile{run_, NotifyEvent{path, OpWrite, ""}}));
  }
  std::string processing(const std::string& name) const {
    return *files_.ProcessingPath + "/" + name;
  }
  // The next item handed to a worker, within a bound, made whole as the
  // worker makes it; false when the worker would not send it.
  bool handedOver(WorkerData& item) {
    auto taken = sendChannel_.takeFor(10s);
    EXPECT_TRUE(taken.has_value());
    if (!taken) return false;
    item = std::move(*taken);
    return !item.Prepare || std::exchange(item.Prepare, nullptr)(item);
  }
  bool handlersDone() {
    std::lock_guard<std::mutex> lock(run_->mu);
    return run_->handlers == 0;
  }

  TempDirectory dir_{"intake"};
  TandrelConfigFileMode files_;
  SendChannel sendChannel_;
  std::stop_source relayStop_;
  std::optional<FileModeState> state_;
  std::shared_ptr<WatchRun> run_;
  std::thread thread_;
};

// Files are moved and handed over in the order they became quiet, and
// removed by the intake once delivered; each worker reads, checks and
// encodes its own; a second file of the same content is dropped; the lines
// of each file keep their order.
TEST_F(Intake, HandsFilesOverInTheOrderTheyBecameQuietAndRemovesThemOnceDelivered) {
  LogCapture log;
  fs::create_directory(*files_.ProcessingPath);
  start();
  constexpr int kFiles = 20;
  for (int n = 0; n < kFiles; ++n) written("call" + std::to_string(n), "call " + std::to_string(n));
  written("again", "call 3");  // the content of an earlier file
  for (int n = 0; n < kFiles; ++n) {
    const std::string path = processing("call" + std::to_string(n));
    WorkerData item;
    ASSERT_TRUE(handedOver(item));
    EXPECT_EQ(item.Path, path);
    EXPECT_EQ(item.Data, base64Encode("call " + std::to_string(n)));
    ASSERT_TRUE(item.Settle);
    item.Settle(Delivery::Delivered, 0);
  }
  WorkerData duplicate;
  EXPECT_FALSE(handedOver(duplicate));
  EXPECT_FALSE(fs::exists(processing("again")));
  EXPECT_TRUE(eventually([&] { return fs::is_empty(*files_.ProcessingPath); }));
  EXPECT_TRUE(eventually([&] { return handlersDone(); }));
  stop();
  EXPECT_TRUE(state_->inFlight.empty());

  const auto lines = linesOf(log);
  auto at = [&](const std::string& piece, const std::string& also = "") {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(piece) != std::string::npos && lines[i].find(also) != std::string::npos)
        return i;
    }
    ADD_FAILURE() << "no line with " << piece << " " << also;
    return lines.size();
  };
  // The name is quoted, and in a plain line the quotes are escaped.
  ASSERT_FALSE(lines.empty());
  const std::string quote = lines[0].find("level=") != std::string::npos ? "\\\"" : "\"";
  for (int n = 0; n < kFiles; ++n) {
    const std::string name = "call" + std::to_string(n);
    const std::string watched = files_.Path + "/" + name;
    EXPECT_LT(at("Handling event: WRITE ", watched + quote), at("Moving " + watched + " to"));
    EXPECT_LT(at("Moving " + watched + " to"), at("Removing " + processing(name)));
    if (n > 0) {
      EXPECT_LT(at("Moving " + files_.Path + "/call" + std::to_string(n - 1) + " to"),
                at("Moving " + watched + " to"));
    }
  }
  EXPECT_LT(at("Moving " + files_.Path + "/again to"),
            at("File matched cache value of another file. Skipping"));
  EXPECT_LT(at("File matched cache value of another file. Skipping"),
            at("Removing " + processing("again")));
}

// A delivered file written again in place before the intake came to
// remove it is kept and sent again; once the intake has ended, the worker
// removes a delivered file itself.
TEST_F(Intake, DeliveredFileChangedBeforeItsRemovalIsKeptAndAfterTheEndTheWorkerRemoves) {
  fs::create_directory(*files_.ProcessingPath);
  start();
  written("changed.xml", "first");
  written("late.xml", "late");
  WorkerData changed;
  WorkerData late;
  ASSERT_TRUE(handedOver(changed));
  ASSERT_TRUE(handedOver(late));
  std::ofstream(processing("changed.xml")) << "first, and more";
  changed.Settle(Delivery::Delivered, 0);
  std::optional<Resend> again;
  ASSERT_TRUE(eventually([&] { return (again = state_->resends.tryTake()).has_value(); }));
  EXPECT_EQ(again->path, processing("changed.xml"));
  EXPECT_TRUE(fs::exists(processing("changed.xml")));

  stop();
  late.Settle(Delivery::Delivered, 0);
  EXPECT_FALSE(fs::exists(processing("late.xml")));
  EXPECT_TRUE(state_->inFlight.empty());
}

// The end of the run: a file of it that is still queued stays where it is.
TEST_F(Intake, PassesOverTheQueuedFilesOfARunThatEnded) {
  fs::create_directory(*files_.ProcessingPath);
  start();
  {
    std::lock_guard<std::mutex> lock(run_->mu);
    run_->closed = true;
  }
  written("late", "late call");
  EXPECT_TRUE(eventually([&] { return handlersDone(); }));
  EXPECT_TRUE(fs::exists(files_.Path + "/late"));
  EXPECT_FALSE(sendChannel_.tryTake());
}

// While no worker is free, files keep moving into the processing path, in
// order; once the relay stops, the intake ends without a worker, and what
// it took stays in the processing path for the next start.
TEST_F(Intake, FilesKeepMovingWhileNoWorkerIsFreeAndStayAtAStop) {
  fs::create_directory(*files_.ProcessingPath);
  start();
  for (const char* name : {"first", "second", "third"}) written(name, name);
  ASSERT_TRUE(eventually([&] { return fs::exists(processing("third")); }));
  stop();
  for (const char* name : {"first", "second", "third"}) EXPECT_TRUE(fs::exists(processing(name)));
  EXPECT_FALSE(sendChannel_.tryTake());
  EXPECT_TRUE(state_->inFlight.empty());
  EXPECT_TRUE(handlersDone());
}

// A move that fails is tried again, as many times as before: here until
// the processing directory appears.
TEST_F(Intake, MoveThatFailsIsTriedAgain) {
  LogCapture log;
  start();
  written("call.xml", "call");
  std::this_thread::sleep_for(150ms);
  fs::create_directory(*files_.ProcessingPath);
  WorkerData item;
  ASSERT_TRUE(handedOver(item));
  EXPECT_EQ(item.Path, processing("call.xml"));
  EXPECT_FALSE(fs::exists(files_.Path + "/call.xml"));
  const auto lines = linesOf(log);
  const size_t failed = countOf(lines, kError16MoveAttempt);
  EXPECT_GE(failed, 1u);
  EXPECT_EQ(countOf(lines, "Moving " + files_.Path + "/call.xml to"), failed + 1);
  EXPECT_EQ(countOf(lines, "Retrying in "), failed);
  EXPECT_EQ(countOf(lines, "[ERROR - 16] Error moving/copying file"), 0u);
}

}  // namespace tandrel
