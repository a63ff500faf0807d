#include "flex/comment_submitter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <vector>

#include "files/files.h"
#include "flex/comment_envelope.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tandrel {

namespace {

using namespace std::chrono_literals;

// 14:03:07 on 05/21/2024 at five hours behind UTC, where it is 19:03:07.
constexpr ZonedTime kWhen{1716318187, -5 * 3600};
// A lowercase version 4 UUID: the third group starts with 4, the fourth with 8, 9, a or b.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

FlexCommentData comment(std::string incident, std::string text = "[VARNEL] Alerted: S4 - E4") {
  return FlexCommentData{std::move(incident), std::move(text), kWhen};
}

// Compared, never slept: the tests call postOldest themselves.
const SubmitterPauses kPauses{1s, 60s, 300s};

// The DataExchange side: records every envelope, and fails each exchange
// while `failing` is set.
struct Server {
  std::vector<std::string> envelopes;
  bool failing = false;
  // The returned function points at this Server, which must outlive it.
  DexExchange exchange() {
    return [this](std::string_view request) -> Result<std::string> {
      // Recorded before the failure check, so failed attempts show up in `envelopes` too.
      envelopes.emplace_back(request);
      if (failing) return Status::Error("read: i/o timeout");
      return std::string("<ok/>");
    };
  }
};

// The first identifier in `text`, or an empty string when there is none.
std::string uuidIn(const std::string& text) {
  std::smatch m;
  return std::regex_search(text, m, kUuid) ? m.str() : "";
}

class CommentSubmitterTest : public ::testing::Test {
 protected:
  // Declared before `pending`, so the directory is destroyed after the store that lives in it.
  TempDirectory dir{"comments"};
  std::unique_ptr<PendingComments> pending = PendingComments::open(dir.path(), {1 << 20, 1000});
  Server server;
  int failures = 0;

  // Passes no stop token, so a call on an empty store would wait forever: add a comment first.
  // `failures` carries over between calls, as it does in the submitter's loop.
  std::chrono::nanoseconds post() {
    return postOldest(*pending, server.exchange(), failures, kPauses);
  }
};

TEST_F(CommentSubmitterTest, PostsTheOldestCommentAsTheEnvelopeUnderItsOwnIdentifier) {
  LogCapture log;
  pending->add(comment(" 24-000153", "[VARNEL] Station Alerted: STATION 4 - E4, M4"));
  pending->add(comment("24-000154", "second"));
  EXPECT_EQ(post(), 0s);
  EXPECT_EQ(post(), 0s);
  EXPECT_EQ(pending->size(), 0u);

  auto posted = log.matching("Posted comment to Flex for event ID ");
  ASSERT_EQ(posted.size(), 2u);
  ASSERT_EQ(server.envelopes.size(), 2u);
  // The first incident keeps its leading space, since the envelope must carry the text as it was
  // added.
  const char* incidents[] = {" 24-000153", "24-000154"};
  const char* texts[] = {"[VARNEL] Station Alerted: STATION 4 - E4, M4", "second"};
  for (size_t i = 0; i < 2; ++i) {
    std::string id = uuidIn(posted[i]);
    EXPECT_NE(posted[i].find(id + " - response: <ok/>"), std::string::npos);
    EXPECT_EQ(server.envelopes[i], BuildFlexCommentXML(id, incidents[i], kWhen, texts[i]).value());
  }
  EXPECT_NE(uuidIn(posted[0]), uuidIn(posted[1]));
  // The leading space is gone from the log line only.
  EXPECT_EQ(log.matching("Posting comment to Flex for incident 24-000153").size(), 1u);
}

TEST_F(CommentSubmitterTest, AFailedCommentWaitsFirstInLineAndIsPostedOnceTheServerIsBack) {
  LogCapture log;
  pending->add(comment("24-1"));
  pending->add(comment("24-2"));
  server.failing = true;
  // Twelve failed exchanges: growing pauses, a long one after the tenth.
  const std::chrono::seconds pauses[] = {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s, 300s, 1s, 2s};
  for (auto expected : pauses) EXPECT_EQ(post(), expected);
  auto tenth = log.matching(
      "[ERROR - 46] Too many failures attempting to submit comment to Flex. "
      "Stopping retry for incident 24-1");
  ASSERT_EQ(tenth.size(), 1u);
  EXPECT_TRUE(LogCapture::atLevel(tenth[0], tlog::Level::Error));
  EXPECT_EQ(log.matching("Flex comments waiting: 2; posting resumes in 5m0s").size(), 1u);
  EXPECT_EQ(pending->size(), 2u);

  server.failing = false;
  EXPECT_EQ(post(), 0s);
  EXPECT_EQ(post(), 0s);
  EXPECT_EQ(failures, 0);
  // Every attempt was the first comment's, under one identifier, until it
  // was posted; then the second, once.
  ASSERT_EQ(server.envelopes.size(), 14u);
  std::string first = uuidIn(server.envelopes[0]);
  for (size_t i = 0; i < 13; ++i) EXPECT_EQ(server.envelopes[i], server.envelopes[0]) << i;
  EXPECT_NE(server.envelopes[13].find("<LongTermCallID>24-2<"), std::string::npos);
  EXPECT_EQ(log.matching("Posted comment to Flex for event ID " + first).size(), 1u);
  EXPECT_EQ(pending->size(), 0u);
}

TEST_F(CommentSubmitterTest, BlankCommentsAreDroppedWithoutCountingAsFailures) {
  LogCapture log;
  // Starting from 4 shows that a dropped comment neither raises the count nor resets it.
  failures = 4;
  pending->add(comment("   ", "text"));
  pending->add(comment("24-9", " \t\n"));
  // U+3000 in UTF-8, a space outside ASCII that the blank check must also trim.
  pending->add(comment("\xe3\x80\x80", "ideographic space"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(post(), 0s);
  EXPECT_EQ(failures, 4);
  EXPECT_TRUE(server.envelopes.empty());
  EXPECT_EQ(pending->size(), 0u);
  EXPECT_EQ(log.matching("[ERROR - 38] Incident number and/or comment text blank, not sending "
                         "comment")
                .size(),
            3u);
}

// The DataExchange stand-in of the end-to-end tests, run as a process of
// its own for as long as the object lives.
class StandinProcess {
 public:
  explicit StandinProcess(std::vector<std::string> args) {
    args.insert(args.begin(), {"python3", TANDREL_SOURCE_DIR "/tests/support/dex_standin.py"});
    // execvp wants a null-terminated array of pointers. These point into the strings of `args`,
    // which must not change from here on.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_ = fork();
    if (pid_ == 0) {
      // The child's standard output becomes the pipe, so the parent can read the line that names
      // the port.
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      execvp(argv[0], argv.data());
      // Reached only when execvp fails. _exit skips the exit handlers and the buffered output
      // copied from the test process.
      _exit(127);
    }
    // With the parent's write end still open, fgets would never see the end of the pipe if the
    // child died without printing a line.
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
    char line[256] = "";
    // "[dex] listening on 127.0.0.1:PORT"
    if (fgets(line, sizeof line, out_) && strrchr(line, ':')) port_ = atoi(strrchr(line, ':') + 1);
  }
  ~StandinProcess() {
    kill(pid_, SIGTERM);
    // Waiting for the process to end frees its port before the destructor returns, which the
    // refused connection below depends on.
    waitpid(pid_, nullptr, 0);
    fclose(out_);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
};

// Runs one comment through a refused connection and then a live server, with one store and one
// failure count throughout.
TEST(CommentSubmitter, AnUnreachableServerIsOneFailedExchange) {
  TempDirectory dir("flex-comments");
  auto pending = PendingComments::open(dir.file("pending"), {1 << 20, 1000});
  pending->add(comment("24-000154", "E4 & M4 <en route>"));
  TandrelConfigFlexMode flex;
  flex.DexServerHost = "127.0.0.1";
  flex.SocketTimeout = 5;
  int failures = 0;
  auto post = [&] {
    return postOldest(
        *pending, [&](std::string_view r) { return sendQuery(flex, r); }, failures, kPauses);
  };
  LogCapture log;
  {
    // Lives just long enough to obtain a port that was free a moment ago; the end of the block
    // stops it.
    StandinProcess gone({"--port", "0", "--quiet"});
    flex.DexServerPort = gone.port();
  }
  // Nobody listens there now: the connection is refused.
  EXPECT_EQ(post(), 1s);
  auto refused = log.matching("[ERROR - 37] Error opening Flex connection: dial tcp 127.0.0.1:");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("connection refused"), std::string::npos);
  EXPECT_EQ(pending->size(), 1u);

  // Records requests in the directory itself, beside the store's own "pending" path.
  StandinProcess dex({"--port", "0", "--quiet", "--record", dir.path()});
  ASSERT_GT(dex.port(), 0);
  flex.DexServerPort = dex.port();
  EXPECT_EQ(post(), 0s);
  auto posted = log.matching("Posted comment to Flex for event ID ");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_NE(posted[0].find(" - response: <Incidents version="), std::string::npos);
  auto sent = readWholeFile(dir.file("1.req"));
  ASSERT_TRUE(sent.ok());
  // The expected envelope is built from the raw text, so the request must hold the escaped form,
  // E4 &amp; M4 &lt;en route&gt;.
  EXPECT_EQ(
      sent.value(),
      BuildFlexCommentXML(uuidIn(posted[0]), "24-000154", kWhen, "E4 & M4 <en route>").value());
  EXPECT_EQ(pending->size(), 0u);
}

}  // namespace

}  // namespace tandrel
