// One TCP client connection with an absolute deadline, for request/response
// protocols that open a connection per exchange.
//
// The deadline is one instant that limits every later write and read, like
// a socket deadline: once it has passed, every operation fails at once with
// "i/o timeout", even one that could complete. A connection is used by one
// thread at a time; separate connections share nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"

namespace tandrel {

class TcpConnection {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects to host:port (a name or an address) within `limit`, over all
  // the addresses the name has; a limit of zero or less leaves the operating
  // system's own. The name lookup keeps the resolver's own limits. Errors
  // read "dial tcp <host>:<port>: <reason>", "... i/o timeout" when the
  // limit passed.
  static Result<std::unique_ptr<TcpConnection>> open(const std::string& host, int64_t port,
                                                     Clock::duration limit);

  ~TcpConnection();  // closes silently if close() was not called
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  Status setDeadline(Clock::time_point deadline);
  // Writes all of `bytes`.
  Status writeAll(std::string_view bytes);
  // Reads exactly `size` bytes into `out`, waiting until they have all
  // arrived; `out` grows as they do. An end of stream before that fails with
  // "EOF" (nothing read) or "unexpected EOF" (some read).
  Status readExact(size_t size, std::string& out);
  // Closes the connection; a second close fails.
  Status close();

 private:
  explicit TcpConnection(int fd) : fd_(fd) {}
  // Waits until `fd` is ready for `events` or `deadline` passes.
  static Status waitReady(int fd, short events, Clock::time_point deadline);

  int fd_;
  Clock::time_point deadline_ = Clock::time_point::max();
};

}  // namespace tandrel
