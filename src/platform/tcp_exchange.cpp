#include "platform/tcp_exchange.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/files.h"

namespace {

Status timeoutError(std::string_view op) {
  return Status::Error(std::string(op) + ": i/o timeout");
}

Status errnoError(std::string_view op, int err) {
  return Status::Error(std::string(op) + ": " + errnoText(err));
}

}  // namespace

Result<std::unique_ptr<TcpConnection>> TcpConnection::open(const std::string& host, int64_t port) {
  std::string where = "dial tcp " + host + ":" + std::to_string(port) + ": ";
  if (port < 0 || port > 65535) return Status::Error(where + "invalid port");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    return Status::Error(where + "lookup " + host + ": " +
                         (rc == EAI_SYSTEM ? errnoText(errno) : gai_strerror(rc)));
  }
  int lastErr = ECONNREFUSED;
  int fd = -1;
  for (addrinfo* a = found; a; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastErr = errno;
      continue;
    }
    int r;
    do {
      r = connect(fd, a->ai_addr, a->ai_addrlen);
    } while (r != 0 && errno == EINTR);
    if (r == 0) break;
    lastErr = errno;
    ::close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0) return Status::Error(where + "connect: " + errnoText(lastErr));
  // Requests are written in two pieces; send each at once.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    int err = errno;
    ::close(fd);
    return Status::Error(where + errnoText(err));
  }
  return std::unique_ptr<TcpConnection>(new TcpConnection(fd));
}

TcpConnection::~TcpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

Status TcpConnection::setDeadline(Clock::time_point deadline) {
  if (fd_ < 0) return Status::Error("set deadline: use of closed network connection");
  deadline_ = deadline;
  return Status();
}

Status TcpConnection::waitReady(short events) {
  for (;;) {
    auto left = deadline_ - Clock::now();
    if (left <= Clock::duration::zero()) return Status::Error("i/o timeout");
    // Round up, so the wait never ends just before the deadline.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd p{fd_, events, 0};
    int r = poll(&p, 1, ms > 1000000 ? 1000000 : static_cast<int>(ms));
    if (r > 0) return Status();
    if (r < 0 && errno != EINTR) return Status::Error(errnoText(errno));
  }
}

Status TcpConnection::writeAll(std::string_view bytes) {
  if (fd_ < 0) return errnoError("write", EBADF);
  size_t done = 0;
  // A passed deadline fails even an empty write.
  if (Clock::now() >= deadline_) return timeoutError("write");
  while (done < bytes.size()) {
    if (Clock::now() >= deadline_) return timeoutError("write");
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errnoError("write", errno);
    Status st = waitReady(POLLOUT);
    if (!st.ok()) return Status::Error("write: " + st.message());
  }
  return Status();
}

Status TcpConnection::readExact(size_t size, std::string& out) {
  out.clear();
  if (fd_ < 0) return errnoError("read", EBADF);
  if (Clock::now() >= deadline_) return timeoutError("read");
  // The size comes from the peer: the buffer grows with the bytes that
  // arrive, so a length that is never sent takes no memory.
  constexpr size_t kFirstChunk = 64 * 1024;
  size_t done = 0;
  while (done < size) {
    if (Clock::now() >= deadline_) return timeoutError("read");
    if (done == out.size()) out.resize(std::min(size, std::max(kFirstChunk, 2 * done)));
    ssize_t n = recv(fd_, out.data() + done, out.size() - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return Status::Error(done == 0 ? "EOF" : "unexpected EOF");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errnoError("read", errno);
    Status st = waitReady(POLLIN);
    if (!st.ok()) return Status::Error("read: " + st.message());
  }
  return Status();
}

Status TcpConnection::close() {
  if (fd_ < 0) return Status::Error("close: use of closed network connection");
  int fd = fd_;
  // Cleared before the system call, so that even after a failed close the destructor does not
  // close the number again, which may by then belong to another file.
  fd_ = -1;
  if (::close(fd) != 0) return errnoError("close", errno);
  return Status();
}
