/*
 * Sends requests over one libcurl easy handle, probes connections and checks URLs and dates.
 * applyOptions makes the settings that last as long as the handle; request, get and post then set
 * URL, method and body and leave the transfer to perform, which adds headers, collects Retry-After
 * and words the failure. The callbacks reach locals of the running call through raw pointers
 * stored on the handle, so one call must end before the next begins. probeConnection takes a
 * short-lived handle of its own with the same options.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace tandrel {

namespace {

CURL* curlOf(void* handle) { return static_cast<CURL*>(handle); }

// Not thread-safe in every libcurl build, so it runs once before any handle.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Without a write function libcurl would print the response body to standard output. Returning the
// full count tells it that everything was consumed.
size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

struct BodySink {
  std::string* body;
  size_t limit;
};

size_t keepBody(char* buffer, size_t size, size_t count, void* userdata) {
  auto* sink = static_cast<BodySink*>(userdata);
  // The limit counts what the string already held, since the body is appended to it. A count other
  // than the one offered makes libcurl stop with a write error, so an oversized body is never cut
  // silently, though pieces taken earlier stay in the string.
  if (sink->body->size() + size * count > sink->limit) return 0;  // fails the request
  sink->body->append(buffer, size * count);
  return size * count;
}

std::string_view trimmed(std::string_view text) {
  const char* blank = " \t\r\n";
  size_t first = text.find_first_not_of(blank);
  // Text of blanks alone has no first character to cut from, and substr would throw on npos.
  // Otherwise "  120 \r\n" has its first character at 2 and its last at 4, which gives the three
  // characters "120".
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

// Keeps the Retry-After header of the latest response: each response of a
// redirect chain begins with its status line, which forgets the one before.
size_t takeRetryAfter(char* buffer, size_t size, size_t count, void* userdata) {
  auto* retryAfter = static_cast<std::string*>(userdata);
  // libcurl passes one whole header line per call, without a terminating NUL but with its line
  // end, which trimmed removes along with the blanks.
  std::string_view line(buffer, size * count);
  constexpr std::string_view kName = "retry-after:";
  if (line.starts_with("HTTP/")) {
    retryAfter->clear();
  } else if (line.size() >= kName.size() &&
             std::equal(kName.begin(), kName.end(), line.begin(), [](char a, char b) {
               // kName is lower case already, so only the received character is folded. The cast
               // keeps bytes above 127 from reaching tolower as negative values.
               return a == std::tolower(static_cast<unsigned char>(b));
             })) {
    *retryAfter = trimmed(line.substr(kName.size()));
  }
  return size * count;
}

struct UploadCursor {
  const std::string* body;
  size_t sent = 0;
};

size_t readBody(char* buffer, size_t size, size_t count, void* userdata) {
  auto* cursor = static_cast<UploadCursor*>(userdata);
  // `sent` never passes the body's size, so the subtraction cannot wrap. A 10-byte body read
  // through a 4-byte buffer goes out as 4, 4 and 2; the next call returns 0, which libcurl takes
  // as the end.
  size_t n = std::min(size * count, cursor->body->size() - cursor->sent);
  std::memcpy(buffer, cursor->body->data() + cursor->sent, n);
  cursor->sent += n;
  return n;
}

struct ReaderCursor {
  const BodyReader* body;
  uint64_t offset = 0;
  std::string error;  // why the body could not be read
};

size_t readFromReader(char* buffer, size_t size, size_t count, void* userdata) {
  auto* cursor = static_cast<ReaderCursor*>(userdata);
  // The minimum is taken in 64 bits and narrowed afterwards, so a remainder larger than size_t is
  // not truncated first.
  size_t want = static_cast<size_t>(std::min<uint64_t>(size * count, cursor->body->size - cursor->offset));
  // The regular end is handled before the reader is asked, so a 0 from `read` below can only mean
  // that the body is shorter than its declared size.
  if (want == 0) return 0;
  auto got = cursor->body->read(cursor->offset, buffer, want);
  if (!got.ok() || got.value() == 0) {
    cursor->error = got.ok() ? "the body ended early" : got.status().message();
    // Returning 0 would look like a normal end of the body. The abort makes the transfer fail, and
    // perform then reports the text kept in cursor->error. A short but non-empty read is no
    // failure: libcurl asks again from the new offset.
    return CURL_READFUNC_ABORT;
  }
  cursor->offset += got.value();
  return got.value();
}

// libcurl calls this when it has to send the body again from an earlier point. Moving the offset
// is enough, because the reader can be asked for any position; an offset equal to the size is
// allowed and means nothing is left.
int seekReader(void* userdata, curl_off_t offset, int origin) {
  auto* cursor = static_cast<ReaderCursor*>(userdata);
  if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > cursor->body->size)
    return CURL_SEEKFUNC_CANTSEEK;
  cursor->offset = static_cast<uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// libcurl does not read these on its own, but OpenSSL's default paths do and
// operators expect every TLS client of the host to honour them.
void useCertificateEnvironment(CURL* h) {
  const char* file = std::getenv("SSL_CERT_FILE");
  // An unset or empty variable leaves libcurl's built-in certificate locations in force.
  if (file && *file) curl_easy_setopt(h, CURLOPT_CAINFO, file);
  const char* dir = std::getenv("SSL_CERT_DIR");
  if (dir && *dir) curl_easy_setopt(h, CURLOPT_CAPATH, dir);
}

void applyOptions(CURL* h, const HttpClientOptions& o) {
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // threads: no SIGALRM for time-outs
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discardBody);
  useCertificateEnvironment(h);
  if (!o.verifyPeer) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (o.proxy) {
    // An empty string is passed on as well: it tells libcurl to use no proxy, not even one from
    // the environment.
    curl_easy_setopt(h, CURLOPT_PROXY, o.proxy->c_str());
    // A configured proxy is used for every host, whatever no_proxy says.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  }
  if (o.timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(o.timeout.count()));
  }
  if (o.stallTimeout.count() > 0) {
    // libcurl counts the low-speed time in whole seconds.
    long seconds = std::max<long>(1, static_cast<long>((o.stallTimeout.count() + 999) / 1000));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Rounded up from milliseconds: 1500 gives (1500 + 999) / 1000 = 2 seconds. A 0 here would
    // switch the stall check off.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds);
    // Connecting, the TLS handshake included, gets its own limit, in exact milliseconds.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.stallTimeout.count()));
  }
  if (o.followRedirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 9L);  // ten requests, the tenth redirect fails
    // A redirect to plain HTTP would repeat the call data, and the token in
    // the URL, in clear text: it fails the request instead.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
}

// "POST" -> "Post", as the error texts operators know name the method.
std::string methodWord(std::string_view method) {
  std::string word(method);
  for (size_t i = 1; i < word.size(); ++i)
    word[i] = std::tolower(static_cast<unsigned char>(word[i]));
  return word;
}

// The caller owns the list and must keep it until the transfer is over, since libcurl stores only
// the pointer. A name with nothing after the colon, as in "Expect:", removes a header libcurl
// would add by itself.
curl_slist* headerList(const std::vector<std::string>& headers) {
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  // The body goes out at once, without waiting for "100 Continue".
  return curl_slist_append(list, "Expect:");
}

}  // namespace

HttpClient::HttpClient(const HttpClientOptions& options) {
  // Has to come before curl_easy_init, which would otherwise run the global set-up itself.
  initCurlOnce();
  // A null handle is kept rather than reported here, as a constructor has no Result to return;
  // request, get and post each check for it.
  handle_ = curl_easy_init();
  if (handle_) applyOptions(curlOf(handle_), options);
}

HttpClient::~HttpClient() { curl_easy_cleanup(curlOf(handle_)); }

Result<HttpAnswer> HttpClient::request(std::string_view method, const std::string& url,
                                       const std::string& body,
                                       const std::vector<std::string>& headers) {
  std::string failure = methodWord(method) + " \"" + url + "\": ";
  CURL* h = curlOf(handle_);
  if (!h) return Status::Error(failure + "out of memory");

  UploadCursor cursor{&body};
  if (method == "PUT") {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    // Announces the length up front, so the body need not be sent in chunks.
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(h, CURLOPT_READDATA, &cursor);
  } else {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // libcurl keeps this pointer and makes no copy, so `body` must stay unchanged until perform
    // returns. The explicit size above lets a body with NUL bytes go out whole.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  }
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  return perform(failure, headers, nullptr);
}

Result<HttpAnswer> HttpClient::get(const std::string& url, std::string& body, size_t limit) {
  std::string failure = "Get \"" + url + "\": ";
  CURL* h = curlOf(handle_);
  if (!h) return Status::Error(failure + "out of memory");
  BodySink sink{&body, limit};
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keepBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  auto result = perform(failure, {}, nullptr);
  // `sink` dies with this call while the handle lives on. Putting discardBody back keeps the next
  // response from being written through a dangling pointer.
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discardBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  return result;
}

Result<HttpAnswer> HttpClient::post(const std::string& url, const BodyReader& body,
                                    const std::vector<std::string>& headers) {
  std::string failure = "Post \"" + url + "\": ";
  CURL* h = curlOf(handle_);
  if (!h) return Status::Error(failure + "out of memory");

  ReaderCursor cursor{&body, 0, {}};
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // A pointer left by an earlier request() would take precedence over the read function, so it is
  // cleared.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);  // the body comes from the read function
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size));
  curl_easy_setopt(h, CURLOPT_READFUNCTION, readFromReader);
  curl_easy_setopt(h, CURLOPT_READDATA, &cursor);
  curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, seekReader);
  curl_easy_setopt(h, CURLOPT_SEEKDATA, &cursor);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  auto result = perform(failure, headers, &cursor.error);
  // A later PUT on this handle must not seek through `cursor`, which is gone once this call
  // returns.
  curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, nullptr);
  curl_easy_setopt(h, CURLOPT_SEEKDATA, nullptr);
  return result;
}

// Runs the transfer the caller has set up. `failure` is the prefix of each error text; `readError`
// is null unless the body comes from a reader. An HTTP error status is no failure here: a 429
// comes back as an answer with that status.
Result<HttpAnswer> HttpClient::perform(const std::string& failure,
                                       const std::vector<std::string>& headers,
                                       const std::string* readError) {
  CURL* h = curlOf(handle_);
  curl_slist* list = headerList(headers);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  char errbuf[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  HttpAnswer answer;
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, takeRetryAfter);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer.retryAfter);

  CURLcode rc = curl_easy_perform(h);

  // errbuf, answer and list belong to this call, so the handle must let go of them before it
  // returns. The list is freed only once the handle no longer refers to it.
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, nullptr);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(list);
  // The reader's own reason goes first, as libcurl would only say that a callback aborted.
  if (rc != CURLE_OK && readError && !readError->empty()) return Status::Error(failure + *readError);
  // libcurl does not fill the buffer for every error; the general text for the code stands in when
  // it is empty.
  if (rc != CURLE_OK) return Status::Error(failure + (*errbuf ? errbuf : curl_easy_strerror(rc)));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

namespace {

// Whether TLS began: the first handshake bytes went out. Through a proxy
// that is after the tunnel is up.
int noteTlsBegun(CURL*, curl_infotype type, char*, size_t, void* userdata) {
  // Only noted, never undone: failedStep needs to know whether the handshake was ever started.
  if (type == CURLINFO_SSL_DATA_OUT) *static_cast<bool*>(userdata) = true;
  return 0;
}

// The step a connection that failed with `rc` did not get past.
ConnectionProbe::Step failedStep(CURLcode rc, bool tlsBegun) {
  using Step = ConnectionProbe::Step;
  // Codes that name their step decide directly; the rest depend on the handshake. A refused
  // connection gives Connect, while a server that accepts and stays silent times out after the
  // first handshake bytes and gives Tls.
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Step::Resolve;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return Step::Tls;
    default:
      // A time-out or a lost connection after the handshake began.
      return tlsBegun ? Step::Tls : Step::Connect;
  }
}

// The leaf certificate's "Expire date" as libcurl gives it with OpenSSL:
// "Jan  1 00:00:00 2030 GMT".
std::optional<std::time_t> certificateExpiry(CURL* h) {
  curl_certinfo* info = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CERTINFO, &info) != CURLE_OK || !info ||
      info->num_of_certs < 1) {
    return std::nullopt;
  }
  constexpr std::string_view kField = "Expire date:";
  // The first list belongs to the server's own certificate, the following ones to its chain. It is
  // filled only when CURLOPT_CERTINFO was set before the transfer.
  for (curl_slist* item = info->certinfo[0]; item; item = item->next) {
    std::string_view field(item->data);
    if (!field.starts_with(kField)) continue;
    std::tm tm{};
    std::string value(field.substr(kField.size()));
    if (!strptime(value.c_str(), "%b %d %H:%M:%S %Y", &tm)) return std::nullopt;
    // The text is in GMT and the format leaves the zone name unread, so the fields are converted
    // as UTC; mktime would shift them by the host's time zone.
    return timegm(&tm);
  }
  return std::nullopt;
}

}  // namespace

ConnectionProbe probeConnection(const std::string& url, const HttpClientOptions& options) {
  initCurlOnce();
  ConnectionProbe probe;
  CURL* h = curl_easy_init();
  if (!h) {
    probe.failedAt = ConnectionProbe::Step::Connect;
    probe.error = "out of memory";
    return probe;
  }
  applyOptions(h, options);
  char errbuf[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Stops once the connection is up, proxy tunnel and TLS included, before a request is written.
  curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(h, CURLOPT_CERTINFO, 1L);
  bool tlsBegun = false;
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, noteTlsBegun);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &tlsBegun);
  // Without this libcurl never calls the debug function, and tlsBegun would stay false.
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);  // for the debug function only
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    probe.failedAt = failedStep(rc, tlsBegun);
    probe.error = *errbuf ? errbuf : curl_easy_strerror(rc);
  }
  char* ip = nullptr;
  // Asked after a failure too, since a handshake can fail on a connection that was made. `ip`
  // points into the handle's memory, so it is copied before the cleanup.
  if (curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip) probe.address = ip;
  probe.certificateExpires = certificateExpiry(h);
  curl_easy_cleanup(h);
  return probe;
}

namespace {

// Checks the syntax only; nothing is resolved or dialled. The error quotes the whole URL,
// including any credentials in it.
Status parseUrl(const std::string& url, unsigned int flags) {
  CURLU* u = curl_url();
  if (!u) return Status::Error("parse \"" + url + "\": out of memory");
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), flags);
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) return Status::Error("parse \"" + url + "\": " + curl_url_strerror(rc));
  return Status();
}

}  // namespace

std::optional<std::time_t> parseHttpDate(const std::string& text) {
  // A number of seconds such as "120", which Retry-After may also hold, is not a date and comes
  // back absent.
  std::time_t t = curl_getdate(text.c_str(), nullptr);
  if (t == -1) return std::nullopt;
  return t;
}

// Without flags a scheme is required, and it must be one this libcurl supports.
Status checkUrl(const std::string& url) { return parseUrl(url, 0); }

// libcurl takes "host:port" for a proxy as an HTTP proxy, so that form counts.
Status checkProxyUrl(const std::string& url) {
  // The first flag supplies a scheme when none is written. The second admits schemes libcurl does
  // not fetch from but knows for proxies, such as socks5, and also ones it does not know at all.
  return parseUrl(url, CURLU_DEFAULT_SCHEME | CURLU_NON_SUPPORT_SCHEME);
}

}  // namespace tandrel
