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
  answerEach200(ssl, [](std::string_view) {
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
  });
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
