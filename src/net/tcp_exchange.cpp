#include "net/tcp_exchange.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/errno_text.h"

namespace tandrel {

namespace {

Status timeoutError(std::string_view op) {
  return Status::Error(std::string(op) + ": i/o timeout");
}

Status errnoError(std::string_view op, int err) {
  return Status::Error(std::string(op) + ": " + errnoText(err));
}

}  // namespace

Result<std::unique_ptr<TcpConnection>> TcpConnection::open(const std::string& host, int64_t port,
                                                           Clock::duration limit) {
  std::string where = "dial tcp " + host + ":" + std::to_string(port) + ": ";
  if (port < 0 || port > 65535) return Status::Error(where + "invalid port");
  const auto deadline =
      limit > Clock::duration::zero() ? Clock::now() + limit : Clock::time_point::max();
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
  // The deadline covers every address in turn; once it has passed, no
  // further one is tried.
  std::string failure = "connect: " + errnoText(ECONNREFUSED);
  int fd = -1;
  for (addrinfo* a = found; a; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      failure = "connect: " + errnoText(errno);
      continue;
    }
    int err = connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    Status ready;
    if (err == EINPROGRESS || err == EINTR) {
      ready = waitReady(fd, POLLOUT, deadline);
      socklen_t size = sizeof err;
      if (ready.ok() && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0) err = errno;
    }
    if (ready.ok() && err == 0) break;
    failure = ready.ok() ? "connect: " + errnoText(err) : ready.message();
    ::close(fd);
    fd = -1;
    if (!ready.ok()) break;
  }
  freeaddrinfo(found);
  if (fd < 0) return Status::Error(where + failure);
  // Requests are written in two pieces; send each at once.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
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

Status TcpConnection::waitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return Status::Error("i/o timeout");
    // Round up, so the wait never ends just before the deadline.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd p{fd, events, 0};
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
    Status st = waitReady(fd_, POLLOUT, deadline_);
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
    Status st = waitReady(fd_, POLLIN, deadline_);
    if (!st.ok()) return Status::Error("read: " + st.message());
  }
  return Status();
}

Status TcpConnection::close() {
  if (fd_ < 0) return Status::Error("close: use of closed network connection");
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return errnoError("close", errno);
  return Status();
}

}  // namespace tandrel
