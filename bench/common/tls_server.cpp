/*
 * Accepts loopback TLS connections and gives each a detached thread, which does the handshake,
 * runs the caller's callback and releases the connection. answerEach200 can form the body of such
 * a callback: it gathers decrypted bytes and uses requestLength to cut whole requests off the
 * front. The connection threads share one SSL_CTX.
 */
#include "common/tls_server.h"

#include <netinet/in.h>
#include <openssl/err.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

void handshakeAndServe(SSL_CTX* ctx, int fd, void (*serve)(SSL*)) {
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) serve(ssl);
  // SSL_set_fd leaves the descriptor's ownership here, so SSL_free does not close it.
  SSL_free(ssl);
  close(fd);
}

}  // namespace

int runTlsServer(const char* port, const char* certFile, const char* keyFile, void (*serve)(SSL*)) {
  // A client killed while its answer is written must not end the server.
  signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, keyFile, SSL_FILETYPE_PEM) != 1) {
    ERR_print_errors_fp(stderr);
    return 1;
  }
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
  if (bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(lfd, 512) != 0) {
    std::perror("listen");
    return 1;
  }
  std::printf("listening\n");
  // The accept loop never returns, so without this flush a piped reader could wait forever for the
  // line.
  std::fflush(stdout);
  for (;;) {
    int fd = accept(lfd, nullptr, nullptr);
    if (fd >= 0) std::thread(handshakeAndServe, ctx, fd, serve).detach();
  }
}

size_t requestLength(const std::string& buf) {
  size_t headEnd = buf.find("\r\n\r\n");
  if (headEnd == std::string::npos) return 0;
  size_t length = 0;
  // Stopping at headEnd keeps body text from being taken for a header.
  for (size_t at = buf.find("\r\n"); at < headEnd; at = buf.find("\r\n", at + 2)) {
    if (strncasecmp(buf.c_str() + at + 2, "content-length:", 15) == 0) {
      length = std::strtoul(buf.c_str() + at + 17, nullptr, 10);
    }
  }
  // With headEnd 50 and a length of 10 the total is 64, so 60 buffered bytes give 0.
  size_t total = headEnd + 4 + length;
  return buf.size() >= total ? total : 0;
}

void answerEach200(SSL* ssl, const std::function<void(std::string_view request)>& onRequest) {
  static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  std::string buf;
  char chunk[65536];
  for (int n; (n = SSL_read(ssl, chunk, sizeof chunk)) > 0;) {
    buf.append(chunk, static_cast<size_t>(n));
    while (size_t len = requestLength(buf)) {
      // The view points into buf and is valid only until the erase below.
      onRequest(std::string_view(buf).substr(0, len));
      buf.erase(0, len);
      if (SSL_write(ssl, kAnswer, sizeof kAnswer - 1) <= 0) return;
    }
  }
}
