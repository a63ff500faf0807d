// The receiving end of the file-mode benchmark: answers every request "200"
// on a kept-alive connection and, for each request whose JSON body names a
// file ("path":"..."), prints the file's base name and the arrival time
// (CLOCK_REALTIME, nanoseconds) on standard output, so the driver can match
// arrivals with the moments the files were closed.
//
//   arrival_sink PORT CERT KEY
#include <time.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "common/tls_server.h"

namespace {

std::mutex outMu;

long long realtimeNs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void recordArrival(std::string_view request, long long at) {
  constexpr std::string_view key = "\"path\":\"";
  size_t from = request.find(key);
  if (request.substr(0, 5) != "POST " || from == std::string_view::npos) return;
  from += key.size();
  std::string_view path = request.substr(from, request.find('"', from) - from);
  std::string_view base = path.substr(path.rfind('/') + 1);
  std::lock_guard<std::mutex> lock(outMu);
  std::printf("%.*s %lld\n", static_cast<int>(base.size()), base.data(), at);
  std::fflush(stdout);
}

void answerAndRecord(SSL* ssl) {
  answerEach200(ssl, [](std::string_view request) { recordArrival(request, realtimeNs()); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PORT CERT KEY\n", argv[0]);
    return 2;
  }
  return runTlsServer(argv[1], argv[2], argv[3], answerAndRecord);
}
