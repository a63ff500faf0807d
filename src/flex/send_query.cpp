/*
 * Carries out one exchange on a TCP connection that is opened and closed within the call. The
 * length and the request go out and one byte comes back as acknowledgement, a phase that is
 * repeated as a whole when a step fails; then the response's length and bytes are read once. A
 * failing step is logged where it happens and its Status returned, and once the connection is open
 * each return passes through closed.
 */
#include "flex/send_query.h"

#include <chrono>
#include <memory>

#include "base/log.h"
#include "config/error_texts.h"
#include "delivery/retry.h"
#include "net/tcp_exchange.h"

namespace tandrel {

namespace {

// Shifting gives the same order on any host: 258 becomes the bytes 00 00 01 02.
std::string bigEndian32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

int32_t fromBigEndian32(const std::string& b) {
  // The detour through unsigned char matters where char is signed: 0xff would otherwise widen to
  // 0xffffffff and overwrite the other bytes in the OR. Four bytes of ff give -1, which sendQuery
  // refuses.
  auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(b[i])); };
  return static_cast<int32_t>(u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3));
}

// Closes the connection on every way out; a failed close leaves the
// exchange's result as it was.
Result<std::string> closed(TcpConnection& conn, Result<std::string> result) {
  Status st = conn.close();
  if (!st.ok()) {
    tlog::error(kError38DexClose, st.message());
  }
  return result;
}

}  // namespace

Result<std::string> sendQuery(const TandrelConfigFlexMode& flex, std::string_view request,
                              const EndRelay& endWhenUnopened) {
  tlog::debug("Flex: sendQuery - {}", request);
  const auto timeout = std::chrono::seconds(flex.SocketTimeout);
  auto opened = TcpConnection::open(flex.DexServerHost, flex.DexServerPort, timeout);
  if (!opened.ok()) {
    std::string line =
        fmt::format(kError37DexOpen, opened.status().message());
    // The callback receives the finished line, so it is not logged here as well. Should the
    // callback return, the exchange still fails below.
    if (endWhenUnopened) {
      endWhenUnopened(unreachableEnding(std::move(line)));
    } else {
      tlog::error(line);
    }
    return opened.status();
  }
  TcpConnection& conn = *opened.value();

  // The deadline is a point in time, not a span per call, so it has to be moved forward for each
  // new phase.
  auto renewDeadline = [&] { return conn.setDeadline(TcpConnection::Clock::now() + timeout); };
  if (Status st = renewDeadline(); !st.ok()) {
    tlog::error(kError39DexDeadline, st.message());
  }

  // Each attempt starts again with the length; bytes an earlier attempt
  // wrote are not taken back.
  Status sent = retry(5, std::chrono::milliseconds(100), 2, [&]() -> Status {
    tlog::debug("Sending message of length {}", request.size());
    if (Status st = conn.writeAll(bigEndian32(static_cast<uint32_t>(request.size()))); !st.ok()) {
      tlog::error(kError40DexWriteLength, st.message());
      return st;
    }
    tlog::debug("Flex Query length send succeeded");
    if (Status st = conn.writeAll(request); !st.ok()) {
      tlog::error(kError41DexWrite, st.message());
      return st;
    }
    tlog::debug("Flex Query send succeeded");
    (void)renewDeadline();
    std::string ack;
    // Any single byte counts as the acknowledgement; its value is only logged.
    if (Status st = conn.readExact(1, ack); !st.ok()) {
      tlog::error(kError42DexAck, st.message());
      return st;
    }
    tlog::debug("Received ACK from Flex: {:x}", static_cast<unsigned char>(ack[0]));
    return Status();
  });
  if (!sent.ok()) {
    tlog::error(kError43DexAttempts, sent.message());
    return closed(conn, sent);
  }

  // The length and the response are read under this one deadline.
  (void)renewDeadline();
  std::string lengthBytes;
  if (Status st = conn.readExact(4, lengthBytes); !st.ok()) {
    tlog::error(kError44DexResponseLength, st.message());
    return closed(conn, st);
  }
  int32_t length = fromBigEndian32(lengthBytes);
  tlog::debug("Flex response length: {}", length);
  // Stays ok unless a check below fails. A length of exactly 64 MiB, 67108864, passes, and one
  // byte more is refused.
  Status refused;
  if (length < 0) {
    refused = Status::Error(fmt::format("negative response length {}", length));
  } else if (length > kMaxDexResponse) {
    refused = Status::Error(
        fmt::format("response length {} is above the limit of {} bytes", length, kMaxDexResponse));
  }
  if (!refused.ok()) {
    tlog::error(kError45DexResponse, refused.message());
    return closed(conn, refused);
  }
  std::string response;
  // The length is between 0 and the limit here, so the cast cannot turn a negative number into a
  // huge one.
  if (Status st = conn.readExact(static_cast<size_t>(length), response); !st.ok()) {
    tlog::error(kError45DexResponse, st.message());
    return closed(conn, st);
  }
  tlog::debug("Flex response: {}", response);
  return closed(conn, std::move(response));
}

}  // namespace tandrel
