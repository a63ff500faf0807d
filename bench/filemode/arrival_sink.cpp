// The receiving end of the file-mode benchmark: an HTTPS server that
// answers every request "200" on a kept-alive connection and, for each
// request whose JSON body names a file ("path":"..."), prints the file's
// base name and the arrival time (CLOCK_REALTIME, nanoseconds) on standard
// output, so the driver can match arrivals with the moments files closed.
//
//   arrival_sink PORT CERT KEY
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace {

std::mutex outMu;

long long realtimeNs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void recordArrival(std::string_view body, long long at) {
  constexpr std::string_view key = "\"path\":\"";
  size_t from = body.find(key);
  if (from == std::string_view::npos) return;
  from += key.size();
  std::string_view path = body.substr(from, body.find('"', from) - from);
  std::string_view base = path.substr(path.rfind('/') + 1);
  std::lock_guard<std::mutex> lock(outMu);
  std::printf("%.*s %lld\n", static_cast<int>(base.size()), base.data(), at);
  std::fflush(stdout);
}

// The length of the request at the front of `buf`, or 0 while incomplete.
size_t requestLength(const std::string& buf) {
  size_t headEnd = buf.find("\r\n\r\n");
  if (headEnd == std::string::npos) return 0;
  size_t length = 0;
  for (size_t at = buf.find("\r\n"); at < headEnd; at = buf.find("\r\n", at + 2)) {
    if (strncasecmp(buf.c_str() + at + 2, "content-length:", 15) == 0) {
      length = std::strtoul(buf.c_str() + at + 17, nullptr, 10);
    }
  }
  size_t total = headEnd + 4 + length;
  return buf.size() >= total ? total : 0;
}

void serve(SSL_CTX* ctx, int fd) {
  static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string buf;
    char chunk[65536];
    for (int n; (n = SSL_read(ssl, chunk, sizeof chunk)) > 0;) {
      buf.append(chunk, static_cast<size_t>(n));
      while (size_t len = requestLength(buf)) {
        long long at = realtimeNs();
        if (buf.compare(0, 5, "POST ") == 0) {
          size_t bodyAt = buf.find("\r\n\r\n") + 4;
          recordArrival(std::string_view(buf).substr(bodyAt, len - bodyAt), at);
        }
        buf.erase(0, len);
        if (SSL_write(ssl, kAnswer, sizeof kAnswer - 1) <= 0) break;
      }
    }
  }
  SSL_free(ssl);
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PORT CERT KEY\n", argv[0]);
    return 2;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_chain_file(ctx, argv[2]) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, argv[3], SSL_FILETYPE_PEM) != 1) {
    ERR_print_errors_fp(stderr);
    return 1;
  }
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  if (bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(lfd, 512) != 0) {
    std::perror("listen");
    return 1;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  for (;;) {
    int fd = accept(lfd, nullptr, nullptr);
    if (fd >= 0) std::thread(serve, ctx, fd).detach();
  }
}
