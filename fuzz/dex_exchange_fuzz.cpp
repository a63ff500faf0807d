// Responses of the DataExchange server as the relay reads them: the input is
// everything the server sends back on one connection (acknowledgement byte,
// response length, response, and whatever follows) before it closes. The
// exchange returns exactly the body the length announces, or fails when the
// length is negative, above the limit or longer than what arrived; it never
// waits for bytes that cannot come. An empty input is skipped: a missing
// acknowledgement is retried with delays of 1.5 s in all.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "flex/send_query.h"
#include "fuzz_support.h"

using namespace tandrel;

namespace {

constexpr std::string_view kRequest = "<Query/>";

// A listening socket on a free loopback port, for the whole run.
int listener(int& port) {
  static int fd = -1;
  static int boundPort = 0;
  if (fd < 0) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::abort();
    }
    boundPort = ntohs(addr.sin_port);
  }
  port = boundPort;
  return fd;
}

bool readAll(int fd, char* buf, size_t size) {
  while (size > 0) {
    ssize_t n = recv(fd, buf, size, 0);
    if (n <= 0) return false;
    buf += n;
    size -= size_t(n);
  }
  return true;
}

// The server's side of one exchange: takes the request whole, so that
// closing sends an orderly end of stream, then answers with `reply`.
void serveOnce(int listenFd, std::string_view reply) {
  int fd = accept(listenFd, nullptr, nullptr);
  if (fd < 0) std::abort();
  char request[4 + kRequest.size()];
  if (readAll(fd, request, sizeof request)) {
    for (size_t done = 0; done < reply.size();) {
      ssize_t n = send(fd, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;  // the relay may stop reading before the end
      done += size_t(n);
    }
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view reply(reinterpret_cast<const char*>(data), size);
  int port = 0;
  int listenFd = listener(port);

  TandrelConfigFlexMode flex;
  flex.DexServerHost = "127.0.0.1";
  flex.DexServerPort = port;
  flex.SocketTimeout = 60;  // far beyond the fuzzer's time limit: a wait shows as a hang
  std::thread server(serveOnce, listenFd, reply);
  Result<std::string> response = sendQuery(flex, kRequest);
  server.join();

  bool complete = false;
  std::string_view body;
  if (size >= 5) {
    auto b = [&](size_t i) { return uint32_t(data[i]); };
    int32_t length = int32_t(b(1) << 24 | b(2) << 16 | b(3) << 8 | b(4));
    if (length >= 0 && length <= kMaxDexResponse && size - 5 >= size_t(length)) {
      complete = true;
      body = reply.substr(5, size_t(length));
    }
  }
  if (complete) {
    fuzzRequire(response.ok(), "a whole frame within the limit is read");
    fuzzRequire(response.value() == body, "the response is the body the length announces");
  } else {
    fuzzRequire(!response.ok(), "a short, negative or oversized frame fails the exchange");
    fuzzRequire(!response.status().message().empty(), "a failure says why");
  }
  return 0;
}
