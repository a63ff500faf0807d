#include "net/tcp_exchange.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace tandrel {

namespace {

using namespace std::chrono_literals;
using Clock = TcpConnection::Clock;

// A listening socket on a free loopback port; accepts one peer on demand.
class Listener {
 public:
  explicit Listener(int backlog = 4) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd_, backlog), 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() {
    if (peer_ >= 0) close(peer_);
    close(fd_);
  }
  int port() const { return port_; }
  int accept() { return peer_ = ::accept(fd_, nullptr, nullptr); }
  void send(std::string_view bytes) {
    ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size());
  }
  void closePeer() {
    close(peer_);
    peer_ = -1;
  }
  std::string receive(size_t n) {
    std::string out(n, '\0');
    size_t done = 0;
    while (done < n) {
      ssize_t r = recv(peer_, out.data() + done, n - done, 0);
      if (r <= 0) break;
      done += r;
    }
    out.resize(done);
    return out;
  }

 private:
  int fd_ = -1, peer_ = -1, port_ = 0;
};

std::unique_ptr<TcpConnection> connectTo(Listener& l) {
  auto conn = TcpConnection::open("127.0.0.1", l.port(), 5s);
  EXPECT_TRUE(conn.ok()) << conn.status().message();
  EXPECT_GE(l.accept(), 0);
  return std::move(conn.value());
}

TEST(TcpConnection, ExchangesBytesBothWays) {
  Listener l;
  auto conn = connectTo(l);
  ASSERT_TRUE(conn->setDeadline(Clock::now() + 5s).ok());
  ASSERT_TRUE(conn->writeAll(std::string("\0\0\1\x2c", 4)).ok());
  EXPECT_EQ(l.receive(4), std::string("\0\0\1\x2c", 4));
  // Bytes that arrive in pieces are read as one.
  std::thread sender([&] {
    l.send("ab");
    std::this_thread::sleep_for(30ms);
    l.send("cde");
  });
  std::string got;
  ASSERT_TRUE(conn->readExact(5, got).ok());
  sender.join();
  EXPECT_EQ(got, "abcde");
  ASSERT_TRUE(conn->readExact(0, got).ok());
  EXPECT_EQ(got, "");
  EXPECT_TRUE(conn->close().ok());
  EXPECT_FALSE(conn->close().ok());
}

TEST(TcpConnection, APassedDeadlineFailsEveryOperationAtOnce) {
  Listener l;
  auto conn = connectTo(l);
  l.send("x");
  ASSERT_TRUE(conn->setDeadline(Clock::now()).ok());
  std::string got;
  EXPECT_EQ(conn->writeAll("").message(), "write: i/o timeout");
  EXPECT_EQ(conn->writeAll("abc").message(), "write: i/o timeout");
  EXPECT_EQ(conn->readExact(1, got).message(), "read: i/o timeout");
  // A new deadline lifts it.
  ASSERT_TRUE(conn->setDeadline(Clock::now() + 5s).ok());
  ASSERT_TRUE(conn->readExact(1, got).ok());
  EXPECT_EQ(got, "x");
}

TEST(TcpConnection, AReadWaitsUntilTheDeadline) {
  Listener l;
  auto conn = connectTo(l);
  auto start = Clock::now();
  ASSERT_TRUE(conn->setDeadline(start + 300ms).ok());
  std::string got;
  EXPECT_EQ(conn->readExact(1, got).message(), "read: i/o timeout");
  EXPECT_GE(Clock::now() - start, 300ms);
}

TEST(TcpConnection, TellsAnEndOfStreamBeforeAndInsideTheData) {
  struct Case {
    std::string sent;
    size_t wanted;
    std::string error;
  };
  // A peer may announce far more than it sends: the buffer only holds
  // what came.
  const Case cases[] = {{"", 1, "EOF"},
                        {"ab", 4, "unexpected EOF"},
                        {"", size_t{64} << 20, "EOF"},
                        {std::string(30000, 'x'), size_t{64} << 20, "unexpected EOF"}};
  for (const auto& c : cases) {
    Listener l;
    auto conn = connectTo(l);
    if (!c.sent.empty()) l.send(c.sent);
    l.closePeer();
    ASSERT_TRUE(conn->setDeadline(Clock::now() + 5s).ok());
    std::string got;
    EXPECT_EQ(conn->readExact(c.wanted, got).message(), c.error);
    EXPECT_LE(got.capacity(), 4 * c.sent.size() + (64 << 10)) << c.wanted;
  }
}

TEST(TcpConnection, ReadsALargeBodyThatArrivesInPieces) {
  Listener l;
  auto conn = connectTo(l);
  ASSERT_TRUE(conn->setDeadline(Clock::now() + 5s).ok());
  std::string body(300000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = char(i * 7 % 251);
  std::thread sender([&] {
    for (size_t at = 0; at < body.size(); at += 70000) l.send(body.substr(at, 70000));
  });
  std::string got = "left over";
  ASSERT_TRUE(conn->readExact(body.size(), got).ok());
  sender.join();
  EXPECT_EQ(got, body);
}

TEST(TcpConnection, OpeningFailsWithTheReason) {
  int port;
  {
    Listener l;  // a port that nobody listens on once it is gone
    port = l.port();
  }
  auto refused = TcpConnection::open("127.0.0.1", port, 5s);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(),
            "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused");
  auto unknown = TcpConnection::open("no-such-host.invalid", 5000, 5s);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.status().message().rfind("dial tcp no-such-host.invalid:5000: lookup ", 0), 0u)
      << unknown.status().message();
}

TEST(TcpConnection, OpeningEndsAtItsLimitWhenThePeerNeverAnswers) {
  // The kernel drops the handshakes a listener has no room for: once its
  // queue is full, a connect waits for an answer that never comes.
  Listener l(0);
  std::vector<std::unique_ptr<TcpConnection>> queued;
  Status failure;
  for (int i = 0; i < 8 && failure.ok(); ++i) {
    auto opened = TcpConnection::open("127.0.0.1", l.port(), 300ms);
    if (opened.ok()) {
      queued.push_back(std::move(opened.value()));
    } else {
      failure = opened.status();
    }
  }
  EXPECT_EQ(failure.message(), "dial tcp 127.0.0.1:" + std::to_string(l.port()) + ": i/o timeout");
  // A limit of 0 leaves the system's: a refused port still fails at once.
  int port;
  {
    Listener gone;
    port = gone.port();
  }
  auto refused = TcpConnection::open("127.0.0.1", port, 0s);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.status().message().find("connection refused"), std::string::npos);
}

}  // namespace

}  // namespace tandrel
