// A thin HTTPS client over one libcurl easy handle. The handle keeps its
// connections open between requests, so each client is its own connection
// pool; a client is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace tandrel {

struct HttpClientOptions {
  bool verifyPeer = true;  // certificate and host name of the server
  // Absent: the proxy environment variables decide (https_proxy, no_proxy...).
  // Empty: no proxy at all. Otherwise every request goes through this proxy,
  // HTTPS through a CONNECT tunnel, user and password as Basic credentials.
  std::optional<std::string> proxy;
  // For the whole request; zero means none.
  std::chrono::milliseconds timeout{0};
  // A request that moves no byte for this long (connecting included) fails
  // as a lost connection would; zero means it may wait for ever. Unlike
  // `timeout`, a large body on a slow line still goes.
  std::chrono::milliseconds stallTimeout{0};
  // Up to ten requests in a row; POST becomes GET after 301, 302 and 303.
  bool followRedirects = false;
};

// A request body produced piece by piece: `read` copies up to `n` bytes
// from `offset` into `out` (fewer only at the end) and gives the same bytes
// whenever it is asked again, as a redirect or a new attempt reads the body
// afresh.
struct BodyReader {
  uint64_t size = 0;
  std::function<Result<size_t>(uint64_t offset, char* out, size_t n)> read;
};

// What the server answered, as far as the relay reads it.
struct HttpAnswer {
  long status = 0;  // of the final response
  // The final response's Retry-After header as it came, trimmed; empty
  // when it had none.
  std::string retryAfter;
};

class HttpClient {
 public:
  explicit HttpClient(const HttpClientOptions& options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request ("POST" or "PUT") and returns the final answer.
  // `headers` are "Name: value" lines. The response body is discarded.
  // Failures read `Post "<url>": <reason>`.
  Result<HttpAnswer> request(std::string_view method, const std::string& url,
                             const std::string& body, const std::vector<std::string>& headers);
  // A GET that keeps up to `limit` bytes of the response body in `body`
  // (a longer body fails the request).
  Result<HttpAnswer> get(const std::string& url, std::string& body, size_t limit);
  // A POST whose body is read through `body`; a failure to read it fails the
  // request with the reader's error text after `Post "<url>": `.
  Result<HttpAnswer> post(const std::string& url, const BodyReader& body,
                          const std::vector<std::string>& headers);

 private:
  Result<HttpAnswer> perform(const std::string& failure, const std::vector<std::string>& headers,
                             const std::string* readError);
  void* handle_;  // CURL*
};

// How far a connection to an HTTPS server got, for a check that must send
// no request: the name resolved, the connection made (through the proxy
// when one is set), TLS shaken hands with the options' verification.
struct ConnectionProbe {
  enum class Step { Resolve, Connect, Tls, Done };
  Step failedAt = Step::Done;
  std::string error;    // why, unless Done; never quotes the URL
  std::string address;  // the address connected to (the proxy's, through one)
  // When the server's certificate expires, as far as TLS got to see it.
  std::optional<std::time_t> certificateExpires;
};
// Connects to `url`'s host and port as a request would, within
// `options.timeout`, and closes the connection without a byte of HTTP.
ConnectionProbe probeConnection(const std::string& url, const HttpClientOptions& options);

// The time an HTTP date stands for ("Sun, 06 Nov 1994 08:49:37 GMT", or
// the two older forms HTTP still allows); absent when it is none.
std::optional<std::time_t> parseHttpDate(const std::string& text);

// Whether `url` parses as an absolute URL. The error reads
// `parse "<url>": <reason>`.
Status checkUrl(const std::string& url);
// Whether `url` can serve as HttpClientOptions::proxy; the scheme may be
// left out ("proxy:3128" is an HTTP proxy).
Status checkProxyUrl(const std::string& url);

}  // namespace tandrel
