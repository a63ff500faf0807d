#include "flex/comment_submitter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "flex/comment_envelope.h"
#include "platform/files.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;

constexpr ZonedTime kWhen{1716318187, -5 * 3600};
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

FlexCommentData comment(std::string incident, std::string text = "[VARNEL] Alerted: S4 - E4") {
  return FlexCommentData{std::move(incident), std::move(text), kWhen};
}

// The DataExchange side: records every envelope; the exchange of a comment
// whose text is "fail" fails.
struct Server {
  std::mutex mu;
  std::vector<std::string> envelopes;
  DexExchange exchange() {
    return [this](std::string_view request) -> Result<std::string> {
      std::lock_guard<std::mutex> lock(mu);
      envelopes.emplace_back(request);
      if (request.find("<CommentText>fail</CommentText>") != std::string_view::npos) {
        return Status::Error("read: i/o timeout");
      }
      return std::string("<ok/>");
    };
  }
};

FlexCommentData failing(std::string incident) { return comment(std::move(incident), "fail"); }

TEST(CommentQueue, AHandOverWaitsForTheTakerAndKeepsTheOrder) {
  FlexCommentQueue queue;
  std::atomic<int> handedOver{0};
  std::thread producer([&] {
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(queue.put(comment(std::to_string(i))));
      ++handedOver;
    }
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(handedOver, 0);  // nobody has taken anything yet
  for (int i = 0; i < 3; ++i) EXPECT_EQ(queue.take().IncidentNumber, std::to_string(i));
  producer.join();
  EXPECT_EQ(handedOver, 3);
}

TEST(CommentQueue, OnceClosedAHandOverDropsItsCommentInsteadOfWaiting) {
  LogCapture log;
  FlexCommentQueue queue;
  // One producer already waiting when the queue closes, one after.
  auto waiting = std::async(std::launch::async, [&] { return queue.put(comment("24-1")); });
  std::this_thread::sleep_for(50ms);
  queue.close();
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(queue.put(comment("24-2")));
  auto dropped = log.matching("Flex comment submitter has stopped; dropping the comment");
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_NE(dropped[0].find("incident 24-1"), std::string::npos);
  EXPECT_NE(dropped[1].find("incident 24-2"), std::string::npos);
  EXPECT_TRUE(LogCapture::atLevel(dropped[0], tlog::Level::Info));
}

// Hands over comments in order; a hand-over returns once the submitter has
// the comment, so after one more every earlier one has been exchanged.
void handOver(FlexCommentQueue& queue, const std::vector<FlexCommentData>& comments) {
  for (const auto& c : comments) ASSERT_TRUE(queue.put(c));
}

TEST(CommentSubmitter, PostsEachCommentAsTheEnvelopeWithAUuidOfItsOwn) {
  LogCapture log;
  Server server;
  FlexCommentQueue queue;
  std::thread submitter([&] { flexCommentSubmitter(queue, server.exchange()); });
  handOver(queue, {comment(" 24-000153", "[VARNEL] Station Alerted: STATION 4 - E4, M4"),
                   comment("24-000154", "second")});
  // Ten failures in a row end the submitter, so every exchange has happened.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(queue.put(failing("f-" + std::to_string(i))));
  submitter.join();

  ASSERT_EQ(server.envelopes.size(), 12u);
  auto posted = log.matching("Posted comment to Flex for event ID ");
  ASSERT_EQ(posted.size(), 2u);
  std::set<std::string> ids;
  for (size_t i = 0; i < 2; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(posted[i], m, kUuid)) << posted[i];
    std::string id = m.str();
    ids.insert(id);
    EXPECT_NE(posted[i].find(id + " - response: <ok/>"), std::string::npos);
    const char* texts[] = {"[VARNEL] Station Alerted: STATION 4 - E4, M4", "second"};
    const char* incidents[] = {" 24-000153", "24-000154"};
    EXPECT_EQ(server.envelopes[i], BuildFlexCommentXML(id, incidents[i], kWhen, texts[i]).value());
  }
  EXPECT_EQ(ids.size(), 2u);
  // The leading space is gone from the log line only.
  EXPECT_EQ(log.matching("Posting comment to Flex for incident 24-000153").size(), 1u);
}

TEST(CommentSubmitter, StopsAfterTenFailedExchangesInARowNamingTheTenth) {
  LogCapture log;
  Server server;
  FlexCommentQueue queue;
  std::atomic<bool> ended{false};
  std::thread submitter([&] {
    flexCommentSubmitter(queue, server.exchange());
    ended = true;
  });
  auto fail = [&](int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(queue.put(failing("f-" + std::to_string(i))));
  };
  auto succeed = [&] { ASSERT_TRUE(queue.put(comment("good"))); };
  // Nine failures, a success, nine failures, with blank items in between
  // that neither break nor extend the run: still running.
  fail(5);
  ASSERT_TRUE(queue.put(comment("   ", "text")));
  fail(4);
  succeed();
  fail(8);
  ASSERT_TRUE(queue.put(comment("24-9", " \t\n")));
  fail(1);
  succeed();  // taken, so the run of nine before it did not end the loop
  EXPECT_FALSE(ended);
  // Ten in a row: the tenth ends it.
  fail(9);
  ASSERT_TRUE(queue.put(failing("24-TENTH")));
  submitter.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(log.matching("[ERROR - 38] Incident number and/or comment text blank, not sending "
                         "comment")
                .size(),
            2u);
  auto stop = log.matching(
      "[ERROR - 46] Too many failures attempting to submit comment to Flex. "
      "Stopping retry for incident ");
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_NE(stop[0].find("incident 24-TENTH"), std::string::npos);
  EXPECT_TRUE(LogCapture::atLevel(stop[0], tlog::Level::Error));
  // Blank items were never sent: 5+4+1+8+1+1+10 exchanges.
  EXPECT_EQ(server.envelopes.size(), 30u);
  // From now on comments are dropped, not waited on.
  EXPECT_FALSE(queue.put(comment("24-late")));
}

// The DataExchange stand-in of the end-to-end tests, run as a process of
// its own for as long as the object lives.
class StandinProcess {
 public:
  explicit StandinProcess(std::vector<std::string> args) {
    args.insert(args.begin(), {"python3", TANDREL_SOURCE_DIR "/tests/support/dex_standin.py"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
    char line[256] = "";
    // "[dex] listening on 127.0.0.1:PORT"
    if (fgets(line, sizeof line, out_) && strrchr(line, ':')) port_ = atoi(strrchr(line, ':') + 1);
  }
  ~StandinProcess() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    fclose(out_);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
};

TEST(CommentSubmitter, PostsTheEnvelopeThroughTheDataExchangeServer) {
  TempDirectory dir("flex-comments");
  // Two good exchanges, then the server hangs up after every acknowledgement.
  StandinProcess dex({"--port", "0", "--quiet", "--record", dir.path(), "--fail-after", "2"});
  ASSERT_GT(dex.port(), 0);
  TandrelConfigFlexMode flex;
  flex.DexServerHost = "127.0.0.1";
  flex.DexServerPort = dex.port();
  flex.SocketTimeout = 5;
  LogCapture log;
  FlexCommentQueue queue;
  std::thread submitter([&] {
    flexCommentSubmitter(queue,
                         [&flex](std::string_view request) { return sendQuery(flex, request); });
  });
  ASSERT_TRUE(queue.put(comment("24-000153", "[VARNEL] Station Alerted: STATION 4 - E4, M4")));
  ASSERT_TRUE(queue.put(comment("24-000154", "E4 & M4 <en route>")));
  for (int i = 1; i <= 10; ++i) ASSERT_TRUE(queue.put(comment("lost-" + std::to_string(i))));
  submitter.join();

  auto posted = log.matching("Posted comment to Flex for event ID ");
  ASSERT_EQ(posted.size(), 2u);
  const char* incidents[] = {"24-000153", "24-000154"};
  const char* texts[] = {"[VARNEL] Station Alerted: STATION 4 - E4, M4", "E4 & M4 <en route>"};
  for (int i = 0; i < 2; ++i) {
    std::smatch id;
    ASSERT_TRUE(std::regex_search(posted[i], id, kUuid));
    EXPECT_NE(posted[i].find(" - response: <Incidents version="), std::string::npos);
    auto sent = readWholeFile(dir.file(std::to_string(i + 1) + ".req"));
    ASSERT_TRUE(sent.ok());
    EXPECT_EQ(sent.value(), BuildFlexCommentXML(id.str(), incidents[i], kWhen, texts[i]).value());
  }
  EXPECT_EQ(log.matching("[ERROR - 44] Error receiving response length from Flex: EOF").size(),
            10u);
  EXPECT_EQ(log.matching("Stopping retry for incident lost-10").size(), 1u);
}

}  // namespace
