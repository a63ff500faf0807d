// The only file that includes Boost.Beast and Asio: they take about half a
// minute and over a gigabyte to compile, so no other file sees them.
#include "net/websocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cerrno>
#include <cstring>
#include <optional>

#include "net/proxy_env.h"
#include "text/crypto.h"

namespace tandrel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;

struct WebSocketConnection::Impl {
  asio::io_context ioc;
  ssl::context tls{ssl::context::tls_client};
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws{ioc, tls};
  beast::flat_buffer buffer;
  // A second descriptor of the socket, so shutdown() from another thread
  // can never reach a descriptor number the system has handed out again.
  int shutdownFd = -1;
  int closeCode = 0;

  ~Impl() {
    if (shutdownFd >= 0) ::close(shutdownFd);
  }

  tcp::socket& socket() { return beast::get_lowest_layer(ws).socket(); }

  // Runs the io_context until the pending operation has completed.
  void runPending() {
    ioc.restart();
    ioc.run();
  }
};

namespace {

struct Destination {
  ServerAddress server;
  std::string hostHeader;  // host[:port] as in the URL
  std::string target;      // path and query
};

Result<Destination> parseWssUrl(const std::string& url) {
  constexpr std::string_view kScheme = "wss://";
  if (url.compare(0, kScheme.size(), kScheme) != 0) return Status::Error("not a wss URL");
  std::string_view rest = std::string_view(url).substr(kScheme.size());
  size_t slash = rest.find_first_of("/?");
  Destination d;
  d.hostHeader = std::string(rest.substr(0, slash));
  auto server = serverAddress(d.hostHeader, 443);
  if (!server.ok()) return server.status();
  d.server = server.value();
  d.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (d.target.front() == '?') d.target.insert(0, "/");
  return d;
}

bool isIpLiteral(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// A dead peer behind a silent network would otherwise leave a read waiting
// for ever: let the kernel probe an idle connection.
void enableKeepAlive(int fd) {
  int on = 1, idle = 30, interval = 10, count = 5;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

std::string tlsFailure(WebSocketConnection::Impl& s, const error_code& ec) {
  long verify = SSL_get_verify_result(s.ws.next_layer().native_handle());
  if (verify != X509_V_OK) {
    return std::string("TLS handshake: certificate verify failed: ") +
           X509_verify_cert_error_string(verify);
  }
  return "TLS handshake: " + ec.message();
}

// Each step leaves its own text in `failure`; the caller adds the time-out.
asio::awaitable<void> openSteps(WebSocketConnection::Impl& s, tcp::resolver& resolver,
                                const Destination& d, const std::optional<ProxyServer>& proxy,
                                std::string& failure) {
  error_code ec;
  auto how = asio::redirect_error(asio::use_awaitable, ec);
  const ServerAddress& first = proxy ? proxy->address : d.server;
  const std::string port = std::to_string(first.port);

  auto endpoints = co_await resolver.async_resolve(first.host, port, how);
  if (ec) {
    failure = "lookup " + first.host + ": " + ec.message();
    co_return;
  }
  co_await beast::get_lowest_layer(s.ws).async_connect(endpoints, how);
  if (ec) {
    failure = "dial tcp " + first.host + ":" + port + ": " + ec.message();
    co_return;
  }

  if (proxy) {
    std::string authority = d.server.host + ":" + std::to_string(d.server.port);
    if (d.server.host.find(':') != std::string::npos) {
      authority = "[" + d.server.host + "]:" + std::to_string(d.server.port);
    }
    http::request<http::empty_body> connect{http::verb::connect, authority, 11};
    connect.set(http::field::host, authority);
    if (proxy->user) {
      std::string credentials = *proxy->user + ":" + proxy->password.value_or("");
      connect.set(http::field::proxy_authorization, "Basic " + base64Encode(credentials));
    }
    co_await http::async_write(beast::get_lowest_layer(s.ws), connect, how);
    http::response_parser<http::empty_body> answer;
    answer.skip(true);  // a tunnel's answer has no body
    if (!ec) co_await http::async_read_header(beast::get_lowest_layer(s.ws), s.buffer, answer, how);
    if (ec) {
      failure = "proxy CONNECT: " + ec.message();
      co_return;
    }
    if (answer.get().result_int() != 200) {
      failure = "proxy CONNECT refused: " + std::to_string(answer.get().result_int()) + " " +
                std::string(answer.get().reason());
      co_return;
    }
    if (s.buffer.size() != 0) {
      failure = "proxy CONNECT: unexpected data after the answer";
      co_return;
    }
  }

  SSL* ssl = s.ws.next_layer().native_handle();
  s.ws.next_layer().set_verify_mode(ssl::verify_peer);
  if (isIpLiteral(d.server.host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), d.server.host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, d.server.host.c_str());
    SSL_set1_host(ssl, d.server.host.c_str());
  }
  co_await s.ws.next_layer().async_handshake(ssl::stream_base::client, how);
  if (ec) {
    failure = tlsFailure(s, ec);
    co_return;
  }

  websocket::response_type response;
  co_await s.ws.async_handshake(response, d.hostHeader, d.target, how);
  if (ec) {
    int status = response.result_int();
    if (status != 0 && status != 101) {
      failure = "websocket: bad handshake (HTTP " + std::to_string(status) + " " +
                std::string(response.reason()) + ")";
    } else {
      failure = "websocket handshake: " + ec.message();
    }
  }
}

}  // namespace

WebSocketConnection::WebSocketConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebSocketConnection::~WebSocketConnection() = default;

Result<std::unique_ptr<WebSocketConnection>> WebSocketConnection::open(
    const std::string& url, std::chrono::nanoseconds limit) {
  auto destination = parseWssUrl(url);
  if (!destination.ok())
    return Status::Error("invalid WebSocket URL: " + destination.status().message());
  auto proxy = environmentHttpsProxy(destination.value().server.host);
  if (!proxy.ok()) return Status::Error("proxy from the environment: " + proxy.status().message());

  try {
    auto s = std::make_unique<Impl>();
    error_code ec;
    s->tls.set_default_verify_paths(ec);
    if (ec) return Status::Error("loading the trusted certificates: " + ec.message());

    tcp::resolver resolver(s->ioc);
    bool timedOut = false;
    asio::steady_timer deadline(s->ioc, limit);
    deadline.async_wait([&](const error_code& e) {
      if (e) return;
      timedOut = true;
      resolver.cancel();
      error_code ignored;
      s->socket().close(ignored);
    });
    std::string failure;
    bool finished = false;
    asio::co_spawn(s->ioc, openSteps(*s, resolver, destination.value(), proxy.value(), failure),
                   [&](std::exception_ptr e) {
                     finished = true;
                     if (e && failure.empty()) failure = "internal failure";
                     deadline.cancel();
                   });
    s->runPending();
    if (timedOut) {
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
      return Status::Error("timed out after " + std::to_string(seconds) + " s" +
                           (failure.empty() ? "" : " (" + failure + ")"));
    }
    if (!finished || !failure.empty())
      return Status::Error(failure.empty() ? "internal failure" : failure);

    beast::get_lowest_layer(s->ws).expires_never();
    s->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    // read() keeps the limit itself: Beast's own would end the connection.
    s->ws.read_message_max(0);
    int fd = s->socket().native_handle();
    enableKeepAlive(fd);
    s->shutdownFd = ::dup(fd);
    s->buffer.clear();
    return std::unique_ptr<WebSocketConnection>(new WebSocketConnection(std::move(s)));
  } catch (const std::exception& e) {
    return Status::Error(std::string("opening the WebSocket: ") + e.what());
  }
}

Status WebSocketConnection::writeText(std::string_view message) {
  error_code ec;
  impl_->ws.text(true);
  impl_->ws.async_write(asio::buffer(message.data(), message.size()),
                        [&](const error_code& e, size_t) { ec = e; });
  impl_->runPending();
  if (ec) return Status::Error("write: " + ec.message());
  return Status();
}

Result<WebSocketConnection::Message> WebSocketConnection::read(size_t limit) {
  constexpr size_t kChunk = 64 * 1024;
  Message message;
  impl_->buffer.clear();
  do {
    error_code ec;
    impl_->ws.async_read_some(impl_->buffer, kChunk, [&](const error_code& e, size_t) { ec = e; });
    impl_->runPending();
    // A close frame from the server sets the reason, even when the TLS
    // shutdown after it then fails (a server that ends TCP without one).
    if (ec && impl_->ws.reason().code != websocket::close_code::none) {
      const auto& reason = impl_->ws.reason();
      impl_->closeCode = reason.code;
      std::string text = "closed by the server with status " + std::to_string(reason.code);
      if (!reason.reason.empty()) text += ": " + std::string(reason.reason.c_str());
      return Status::Error(text);
    }
    if (ec) return Status::Error(ec.message());
    if (impl_->buffer.size() > limit) message.tooLarge = true;
    if (message.tooLarge) impl_->buffer.clear();
  } while (!impl_->ws.is_message_done());
  if (!message.tooLarge) message.data = beast::buffers_to_string(impl_->buffer.data());
  return message;
}

int WebSocketConnection::closeCode() const { return impl_->closeCode; }

Status WebSocketConnection::shutdown() {
  if (impl_->shutdownFd < 0) return Status();
  if (::shutdown(impl_->shutdownFd, SHUT_RDWR) != 0 && errno != ENOTCONN) {
    return Status::Error(std::string("shutdown: ") + std::strerror(errno));
  }
  return Status();
}

}  // namespace tandrel
