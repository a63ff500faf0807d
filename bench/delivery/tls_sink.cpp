// The fastest HTTPS peer we can offer the delivery benchmark, so that the
// relay, not the server, is what gets measured: every request is answered
// "200" with an empty body on a kept-alive connection. An optional delay
// stands for the round trip to a distant service.
//
//   tls_sink PORT CERT KEY [DELAY_MS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/tls_server.h"

namespace {

std::chrono::microseconds delay{0};

void answerEach(SSL* ssl) {
  static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  std::string buf;
  char chunk[65536];
  for (int n; (n = SSL_read(ssl, chunk, sizeof chunk)) > 0;) {
    buf.append(chunk, static_cast<size_t>(n));
    while (size_t len = requestLength(buf)) {
      buf.erase(0, len);
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      if (SSL_write(ssl, kAnswer, sizeof kAnswer - 1) <= 0) return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s PORT CERT KEY [DELAY_MS]\n", argv[0]);
    return 2;
  }
  if (argc == 5) delay = std::chrono::microseconds(static_cast<long>(std::atof(argv[4]) * 1000));
  return runTlsServer(argv[1], argv[2], argv[3], answerEach);
}
