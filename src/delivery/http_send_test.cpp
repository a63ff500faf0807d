#include "delivery/http_send.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/stop.h"
#include "base/time_scale.h"
#include "delivery/spool.h"
#include "testing/log_capture.h"
#include "testing/spooled_body.h"
#include "testing/temp_dir.h"

namespace tandrel {

namespace {

using namespace std::chrono_literals;

template <typename Done>
bool waitFor(Done done) {
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
    if (done()) return true;
  }
  return false;
}

// A row whose delivery fails (nothing listens where the service should be)
// while the spool cannot be written (a file stands where its directory
// should be): the worker holds it, takes nothing new, and keeps it once
// the spool can be written, with its body: its data in memory, or, for the
// rows of a large poll, in a file.
TEST(SendWorker, HoldsAnItemTheSpoolCannotTakeUntilItCan) {
  // Read once per process, at the first pause; CTest runs each test in a
  // process of its own.
  setenv("TANDREL_TEST_TIME_SCALE", "0.001", 1);
  if (scaledPause(1s) != 1ms) GTEST_SKIP() << "the time scale was read before this test";
  TempDirectory tmp{"http_send_test"};
  std::ofstream(tmp.file("rows")) << "[]";
  TandrelConfigCloud cloud;
  cloud.Server = "127.0.0.1:1";
  cloud.ProviderToken = "token";
  cloud.DestinationId = "destination";
  RelayProgress progress(1);
  SendChannel ch;
  std::stop_source abandon;
  ThreadGroup threads;
  threads.start([&](std::stop_token stop) {
    sendWorker(ch, cloud, progress, progress.senders[0], stop, abandon.get_token());
  });

  for (bool inFile : {false, true}) {
    SCOPED_TRACE(inFile ? "in a file" : "in memory");
    LogCapture log;
    const std::string dir = tmp.file(inFile ? "spool-of-a-file" : "spool");
    std::ofstream(dir) << "in the way";
    std::unique_ptr<Spool> spool = Spool::unopened(dir, Endpoint::Dispatch);
    spool->reportTo(&progress.spooled, &progress.spoolWrites);
    std::atomic<int> settled{0};
    std::atomic<Delivery> outcome{Delivery::Failed};
    WorkerData row;
    row.Data = "W10=";
    if (inFile) {
      row.Data.clear();
      row.DataFile = OpenFile::open(tmp.file("rows")).value();
    }
    row.Path = "cad";
    row.LogAsRows = true;
    row.SpoolOnFailure = spool.get();
    row.Settle = [&](Delivery d, long) {
      outcome.store(d);
      ++settled;
    };
    ch.put(std::move(row));
    ASSERT_TRUE(waitFor([&] { return progress.held.load() == 1; }));
    EXPECT_TRUE(ch.putFor(WorkerData{}, 200ms)) << "a worker that holds an item takes no other";
    EXPECT_EQ(settled.load(), 0);
    EXPECT_FALSE(stateCheck(progress).ok());
    EXPECT_TRUE(progressCheck(progress, std::chrono::steady_clock::now()).ok());

    std::filesystem::remove(dir);
    ASSERT_TRUE(waitFor([&] { return settled.load() == 1; }));
    EXPECT_EQ(outcome.load(), Delivery::Kept);
    EXPECT_EQ(progress.held.load(), 0);
    EXPECT_EQ(spool->count(), 1u);
    EXPECT_TRUE(stateCheck(progress).ok());
    EXPECT_EQ(log.matching("Unable to keep cad in the spool").size(), 1u);
    EXPECT_EQ(log.matching(" takes items again").size(), 1u);
    EXPECT_NE(
        onlySpooledBody(dir).find(R"("file":{"path":"cad","encoding":"base64","data":"W10=")"),
        std::string::npos)
        << onlySpooledBody(dir);
  }
}

// The endpoint is compared exactly; anything else stops the start-up.
TEST(CheckSendSettings, AnEndpointOtherThanTheTwoNamesIsError09) {
  for (const char* text : {"avl", "dispatch", "AVL", "Dispatch", "", " avl"}) {
    TandrelConfigCloud cloud;
    cloud.Endpoint = text;
    Status st = checkSendSettings(cloud);
    const bool named = std::string_view(text) == "avl" || std::string_view(text) == "dispatch";
    EXPECT_EQ(st.ok(), named) << '"' << text << '"';
    if (!named) {
      EXPECT_EQ(st.message(),
                "[ERROR - 09] Invalid endpoint specified - must be either 'avl' or 'dispatch'. "
                "Aborting...");
    }
  }
}

}  // namespace

}  // namespace tandrel
