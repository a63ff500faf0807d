#include "net/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace tandrel {

using namespace std::chrono_literals;

namespace {

// A port that accepts connections into its backlog and never answers.
struct SilentPort {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  SilentPort() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 8);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~SilentPort() { close(fd); }
};

// A plain HTTP server on a port of its own that answers each request, one
// connection each, with the next of `answers` (whole responses as sent).
struct ScriptedServer {
  SilentPort port;
  std::thread thread;

  explicit ScriptedServer(std::vector<std::string> answers)
      : thread([this, answers = std::move(answers)] {
          for (const auto& answer : answers) {
            int conn = accept(port.fd, nullptr, nullptr);
            if (conn < 0) return;
            readRequest(conn);
            [[maybe_unused]] auto n = write(conn, answer.data(), answer.size());
            close(conn);
          }
        }) {}
  ~ScriptedServer() {
    shutdown(port.fd, SHUT_RDWR);  // ends an accept that waits for a request never sent
    thread.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port.port) + path;
  }

  static void readRequest(int conn) {
    std::string got;
    char buf[4096];
    size_t end = std::string::npos;
    size_t length = 0;
    for (;;) {
      if (end == std::string::npos && (end = got.find("\r\n\r\n")) != std::string::npos) {
        size_t at = got.find("Content-Length: ");
        if (at != std::string::npos && at < end) length = std::stoul(got.substr(at + 16));
      }
      if (end != std::string::npos && got.size() >= end + 4 + length) return;
      ssize_t n = read(conn, buf, sizeof buf);
      if (n <= 0) return;
      got.append(buf, static_cast<size_t>(n));
    }
  }
};

// Sets proxy environment variables for one test and takes them away again.
struct ProxyEnvironment {
  ProxyEnvironment(const char* https, const char* no) {
    setenv("https_proxy", https, 1);
    setenv("no_proxy", no, 1);
  }
  ~ProxyEnvironment() {
    unsetenv("https_proxy");
    unsetenv("no_proxy");
  }
};

std::string failureOf(HttpClient& client, const char* method, const std::string& url) {
  auto r = client.request(method, url, "{}", {"Content-Type: application/json"});
  EXPECT_FALSE(r.ok());
  return r.status().message();
}

bool mentions(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

}  // namespace

TEST(CheckUrl, AcceptsAbsoluteUrlsOnly) {
  EXPECT_TRUE(checkUrl("https://localhost:18443/api/2.2/dispatch/d?providerToken=t").ok());
  EXPECT_EQ(checkUrl("https://localhost/api/2.2/services/tandrel/a b").message(),
            "parse \"https://localhost/api/2.2/services/tandrel/a b\": Bad path");
  EXPECT_FALSE(checkUrl("https://local host/x").ok());
  EXPECT_FALSE(checkUrl("localhost:18443/x").ok());
}

TEST(CheckProxyUrl, SchemeMayBeLeftOut) {
  for (const char* ok : {"http://u:p@127.0.0.1:3128", "127.0.0.1:3128", "proxy.example:8080",
                         "https://proxy.example"}) {
    EXPECT_TRUE(checkProxyUrl(ok).ok()) << ok;
  }
  for (const char* bad : {"", "http://[::1", "http://a b:3128"}) {
    EXPECT_FALSE(checkProxyUrl(bad).ok()) << bad;
  }
}

TEST(HttpClient, TransportFailureNamesMethodAndUrl) {
  HttpClient client(HttpClientOptions{.proxy = ""});
  std::string post = failureOf(client, "POST", "https://127.0.0.1:1/api?providerToken=t");
  EXPECT_TRUE(post.starts_with("Post \"https://127.0.0.1:1/api?providerToken=t\": ")) << post;
  EXPECT_TRUE(mentions(post, "Couldn't connect to server")) << post;
  std::string put = failureOf(client, "PUT", "https://127.0.0.1:1/beat");
  EXPECT_TRUE(put.starts_with("Put \"https://127.0.0.1:1/beat\": ")) << put;
}

TEST(HttpClient, OverallTimeoutEndsASilentRequest) {
  SilentPort silent;
  HttpClient client(HttpClientOptions{.proxy = "", .timeout = 300ms});
  auto start = std::chrono::steady_clock::now();
  std::string err =
      failureOf(client, "PUT", "https://127.0.0.1:" + std::to_string(silent.port) + "/");
  EXPECT_TRUE(mentions(err, "timed out")) << err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A server that takes the connection and never answers: over plain HTTP the
// request goes out and no answer comes; over HTTPS the handshake never ends.
TEST(HttpClient, StallTimeoutEndsARequestThatMakesNoProgress) {
  SilentPort silent;
  HttpClient client(HttpClientOptions{.proxy = "", .stallTimeout = 1000ms});
  for (const char* scheme : {"http", "https"}) {
    auto start = std::chrono::steady_clock::now();
    std::string url = std::string(scheme) + "://127.0.0.1:" + std::to_string(silent.port) + "/";
    std::string err = failureOf(client, "POST", url);
    EXPECT_TRUE(mentions(err, "too slow") || mentions(err, "time")) << err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << scheme;
  }
}

// Port 2 stands for a proxy, port 1 for the target; both refuse, and the
// error says which one was dialled.
TEST(HttpClient, ProxyFromOptionsOrEnvironment) {
  ProxyEnvironment env("http://127.0.0.1:2", "");
  const std::string url = "https://127.0.0.1:1/x";

  HttpClient none(HttpClientOptions{.proxy = ""});
  EXPECT_TRUE(mentions(failureOf(none, "POST", url), "port 1 "))
      << "no proxy: the environment is ignored";

  HttpClient fromEnv(HttpClientOptions{});
  EXPECT_TRUE(mentions(failureOf(fromEnv, "POST", url), "port 2 "))
      << "absent: the environment decides";
}

TEST(HttpClient, ConfiguredProxyIgnoresNoProxy) {
  ProxyEnvironment env("http://127.0.0.1:3", "*");
  HttpClient client(HttpClientOptions{.proxy = "http://user:pw@127.0.0.1:2"});
  EXPECT_TRUE(mentions(failureOf(client, "POST", "https://127.0.0.1:1/x"), "port 2 "));
}

// What the relay waits on when the service is busy: the Retry-After of the
// answer, whatever its spelling, and none left over from an earlier answer.
// (Redirects are followed to HTTPS only, so this plain server cannot show a
// chain; the header is cleared at each status line of a chain alike.)
TEST(HttpClient, HandsBackTheAnswersRetryAfter) {
  ScriptedServer server({
      "HTTP/1.1 429 Too Many Requests\r\nretry-AFTER:  Sun, 06 Nov 1994 08:49:37 GMT \r\n"
      "Content-Length: 0\r\nConnection: close\r\n\r\n",
      "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
  });
  HttpClient client(HttpClientOptions{.proxy = "", .timeout = 5s, .followRedirects = true});
  auto busy = client.request("POST", server.url("/first"), "{}", {});
  ASSERT_TRUE(busy.ok()) << busy.status().message();
  EXPECT_EQ(busy.value().status, 429);
  EXPECT_EQ(busy.value().retryAfter, "Sun, 06 Nov 1994 08:49:37 GMT");
  auto failing = client.request("POST", server.url("/again"), "{}", {});
  ASSERT_TRUE(failing.ok()) << failing.status().message();
  EXPECT_EQ(failing.value().status, 503);
  EXPECT_EQ(failing.value().retryAfter, "") << "nothing left over from the answer before";
}

TEST(HttpClient, GetKeepsTheBodyUpToItsLimitAndPostsDiscardItAfter) {
  ScriptedServer server({
      "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nok\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n0123456789",
      "HTTP/1.1 201 Created\r\nContent-Length: 4\r\nConnection: close\r\n\r\nmade",
  });
  HttpClient client(HttpClientOptions{.proxy = "", .timeout = 5s});
  std::string body;
  auto got = client.get(server.url("/healthz"), body, 100);
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ(got.value().status, 200);
  EXPECT_EQ(body, "ok\n");
  std::string longer;
  auto cut = client.get(server.url("/metrics"), longer, 4);
  ASSERT_FALSE(cut.ok());
  EXPECT_TRUE(mentions(cut.status().message(), "Get \"" + server.url("/metrics") + "\": "));
  auto posted = client.request("POST", server.url("/post"), "{}", {});
  ASSERT_TRUE(posted.ok()) << posted.status().message();
  EXPECT_EQ(posted.value().status, 201);
  EXPECT_EQ(body, "ok\n") << "a later request writes into no body of before";
}

TEST(ProbeConnection, NamesTheStepThatFailed) {
  // Bound but not listening: the connection is refused.
  int refusing = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(refusing, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  getsockname(refusing, reinterpret_cast<sockaddr*>(&a), &len);
  const auto refused =
      probeConnection("https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/",
                      HttpClientOptions{.proxy = "", .timeout = 2s});
  close(refusing);
  EXPECT_EQ(refused.failedAt, ConnectionProbe::Step::Connect) << refused.error;

  // Taken into the backlog and never a handshake: TLS is what times out.
  SilentPort silent;
  const auto waited = probeConnection("https://127.0.0.1:" + std::to_string(silent.port) + "/",
                                      HttpClientOptions{.proxy = "", .timeout = 1s});
  EXPECT_EQ(waited.failedAt, ConnectionProbe::Step::Tls) << waited.error;
  EXPECT_EQ(waited.address, "127.0.0.1");
}

TEST(ParseHttpDate, TheThreeFormsHttpAllows) {
  for (const char* date : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
    EXPECT_EQ(parseHttpDate(date), std::optional<std::time_t>(784111777)) << date;
  }
  for (const char* text : {"", "120", "soon", "Sun, 06 Nov"}) {
    EXPECT_FALSE(parseHttpDate(text)) << text;
  }
}

}  // namespace tandrel
