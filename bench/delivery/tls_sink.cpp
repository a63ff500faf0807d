// The fastest HTTPS peer we can offer the delivery benchmark, so that the
// relay, not the server, is what gets measured: every request is answered
// "200" with an empty body on a kept-alive connection, one thread per
// connection. An optional delay stands for the round trip to a distant
// service.
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <string>
#include <thread>

namespace {

const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
std::chrono::microseconds delay{0};

size_t contentLength(const std::string& head) {
  size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    if (strncasecmp(head.c_str() + at, "content-length:", 15) == 0) {
      return std::strtoul(head.c_str() + at + 15, nullptr, 10);
    }
  }
  return 0;
}

// Handles every complete request in `buf`; false once the peer is gone.
bool answerComplete(SSL* ssl, std::string& buf) {
  for (;;) {
    size_t end = buf.find("\r\n\r\n");
    if (end == std::string::npos) return true;
    size_t total = end + 4 + contentLength(buf.substr(0, end));
    if (buf.size() < total) return true;
    buf.erase(0, total);
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    if (SSL_write(ssl, kAnswer, sizeof kAnswer - 1) <= 0) return false;
  }
}

void serve(SSL_CTX* ctx, int fd) {
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string buf;
    char chunk[65536];
    for (int n; (n = SSL_read(ssl, chunk, sizeof chunk)) > 0;) {
      buf.append(chunk, n);
      if (!answerComplete(ssl, buf)) break;
    }
  }
  SSL_free(ssl);
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s PORT CERT KEY [DELAY_MS]\n", argv[0]);
    return 2;
  }
  if (argc == 5) delay = std::chrono::microseconds(static_cast<long>(std::atof(argv[4]) * 1000));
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
  if (bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(lfd, 128) != 0) {
    std::perror("listen");
    return 1;
  }
  for (;;) {
    int fd = accept(lfd, nullptr, nullptr);
    if (fd >= 0) std::thread(serve, ctx, fd).detach();
  }
}
