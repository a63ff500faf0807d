/*
 * Checks how sendQuery reports a connection that cannot be opened, using loopback sockets in two
 * states: a listener that does not answer, and a port that refuses because its listener was
 * closed. The failure is looked at once as a log line and once as an Ending given to the callback.
 */
#include "flex/send_query.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "testing/log_capture.h"

namespace tandrel {

namespace {

// A loopback listener whose queue of waiting connections is full: a
// connect to it waits for an answer that never comes. Closed, its port
// refuses connections.
class FullListener {
 public:
  // The port is left at 0 for bind, so the kernel picks a free one, and getsockname reads it back.
  // With a backlog of 0, the four connects below are enough to fill the queue.
  FullListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd_, 0), 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    for (int i = 0; i < 4; ++i) {
      int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      // The socket is non-blocking, so a connect that finds the queue full does not hang the
      // constructor. The result is ignored because some of them are meant to stay pending.
      connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      queued_.push_back(c);
    }
  }
  ~FullListener() { close(); }
  void close() {
    for (int c : queued_) ::close(c);
    // Emptying the list and setting fd_ to -1 let close run twice, as it does when a test calls it
    // before the destructor.
    queued_.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int port() const { return port_; }

 private:
  int fd_ = -1, port_ = 0;
  std::vector<int> queued_;
};

// SocketTimeout keeps the configuration's default, which decides how long the silent case takes.
TandrelConfigFlexMode serverAt(int port) {
  TandrelConfigFlexMode flex;
  flex.DexServerHost = "127.0.0.1";
  flex.DexServerPort = port;
  return flex;
}

TEST(SendQuery, AConnectionThatCannotBeOpenedFailsTheExchange) {
  FullListener silent;
  FullListener refusing;
  // port() still gives the number after this, and connecting to it is now refused.
  refusing.close();
  struct Case {
    int port;
    const char* reason;
  } cases[] = {{silent.port(), "i/o timeout"},  // after Flex.SocketTimeout
               {refusing.port(), "connect: connection refused"}};
  for (const auto& c : cases) {
    // A new capture for each case, so the count of one below is not disturbed by the case before.
    LogCapture log;
    auto result = sendQuery(serverAt(c.port), "<Query/>");
    std::string error = "dial tcp 127.0.0.1:" + std::to_string(c.port) + ": " + c.reason;
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.status().message(), error);
    auto line = log.matching("[ERROR - 37] Error opening Flex connection: " + error);
    ASSERT_EQ(line.size(), 1u) << error;
    EXPECT_TRUE(LogCapture::atLevel(line[0], tlog::Level::Error));
  }
}

TEST(SendQuery, ThePollLoopsExchangeEndsTheRelayWith255WhenTheServerRefuses) {
  FullListener refusing;
  refusing.close();
  LogCapture log;
  // The callback only records the ending and returns, so the test goes on and can also check the
  // result.
  std::vector<Ending> endings;
  auto result = sendQuery(serverAt(refusing.port()), "<Query/>",
                          [&](const Ending& ending) { endings.push_back(ending); });
  EXPECT_FALSE(result.ok());
  ASSERT_EQ(endings.size(), 1u);
  EXPECT_EQ(endings[0].level, tlog::Level::Error);
  EXPECT_EQ(endings[0].status, 255);
  EXPECT_EQ(endings[0].line, "[ERROR - 37] Error opening Flex connection: dial tcp 127.0.0.1:" +
                                 std::to_string(refusing.port()) + ": connect: connection refused");
  EXPECT_TRUE(log.matching("[ERROR - 37]").empty()) << "the ending writes the line, once";
}

}  // namespace

}  // namespace tandrel
