#include "delivery/http_send.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/error_texts.h"
#include "delivery/cloud.h"
#include "delivery/payload.h"
#include "delivery/retry.h"
#include "delivery/send_outcome.h"
#include "delivery/spool.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/thread_name.h"
#include "platform/time_scale.h"

namespace tandrel {

namespace {

constexpr std::string_view kSendingProxy = "Using provided HTTP proxy for sending data";

// What a worker fixes at start and uses for every item.
struct Target {
  bool avl = false;
  std::string url;    // varnelUrl
  std::string shown;  // the same with the token masked, for the log
  Status built;       // whether a request to `url` can be built at all
  bool proxied = false;
  std::string token;  // masked wherever a line shows the URL
};

Target makeTarget(const TandrelConfigCloud& c) {
  Target t;
  t.avl = c.Endpoint == "avl";
  t.url = t.avl ? avlUrl(c) : dispatchUrl(c);
  t.shown = tlog::maskSecret(t.url, c.ProviderToken);
  t.built = checkUrl(t.url);
  t.proxied = c.HTTPProxyURL.has_value();
  t.token = c.ProviderToken;
  return t;
}

// No overall time-out, so a large file on a slow line still goes; but an
// attempt that moves no byte for two minutes (a service that accepts the
// connection and never answers) fails like a lost connection, and the
// retry goes on.
HttpClientOptions clientOptions(const TandrelConfigCloud& c) {
  HttpClientOptions o;
  o.stallTimeout =
      std::chrono::duration_cast<std::chrono::milliseconds>(scaledPause(std::chrono::minutes(2)));
  o.verifyPeer = !c.IgnoreSSLErrors.value_or(false);
  o.proxy = configuredProxy(c, kSendingProxy).value_or("");
  o.followRedirects = true;
  return o;
}

// The body of a large file is read from the file on each attempt; any
// other is built once. Either way every attempt sends the same bytes, ts
// included.
using Post = std::function<Result<long>()>;

// `held` is set when the item was delivered: the line that says so goes out
// with the lines of its settling, in one write. `answer` is the last status
// the service answered with.
Status attempt(const Target& t, const WorkerData& item, const Post& post,
               std::optional<tlog::Held>& held, long& answer) {
  if (item.LogAsRows) {
    tlog::info("Sending rows to {} (proxy = {})", t.shown, t.proxied);
  } else {
    tlog::info("Sending {} to {} (proxy = {})", item.Path, t.shown, t.proxied);
  }
  if (!t.built.ok()) {
    tlog::error(kError11Request + tlog::maskSecret(t.built.message(), t.token));
    return t.built;
  }
  auto sent = post();
  if (!sent.ok()) {
    // A file that changed under way is sent again in full once settled.
    if (item.DataFile && item.DataFile->changed()) return Status::Stop(sent.status());
    return sent.status();
  }
  answer = sent.value();
  held.emplace();
  Status st = classifyStatus(sent.value());
  if (!st.ok()) held.reset();  // a retry may wait a while: the lines go out now
  return st;
}

// A failed row or Flex answer is on disk before the worker moves on.
Delivery outcomeOf(const Status& st, long answer, const WorkerData& item, const std::string& body) {
  if (st.ok()) {
    if (item.SpoolOnFailure) item.SpoolOnFailure->serviceAnswered();
    return Delivery::Delivered;
  }
  if (answer >= 400 && answer < 500) return Delivery::Refused;
  if (item.SpoolOnFailure && item.SpoolOnFailure->keep(item, body)) return Delivery::Kept;
  return Delivery::Failed;
}

// The callback that keeps an abandoned item.
using KeepAtAbandon = std::stop_callback<std::function<void()>>;

void deliver(HttpClient& client, const Target& t, WorkerData item, std::stop_token stop,
             std::stop_token abandon) {
  const std::vector<std::string> headers{"Content-Type: application/json"};
  std::string body;
  BodyReader streamed;
  Post post;
  if (item.DataFile) {
    streamed = t.avl ? base64FileBody("", item.DataFile, "")
                     : streamedDispatchPayload(item, payloadTime());
    post = [&] { return client.post(t.url, streamed, headers); };
  } else {
    body = takeBody(item, t.avl);
    post = [&] { return client.request("POST", t.url, body, headers); };
  }
  std::optional<tlog::Held> held;
  long answer = 0;
  std::optional<KeepAtAbandon> keepAtAbandon;
  if (item.SpoolOnFailure) {
    keepAtAbandon.emplace(abandon, [&] { item.SpoolOnFailure->keep(item, body); });
  }
  Status st = retry(
      10, scaledPause(std::chrono::milliseconds(100)), 2,
      [&] { return attempt(t, item, post, held, answer); }, stop);
  keepAtAbandon.reset();
  if (!st.ok()) tlog::info("Error making request: " + tlog::maskSecret(st.message(), t.token));
  streamed = {};
  item.DataFile.reset();  // the file is closed before it is settled
  Delivery outcome = outcomeOf(st, answer, item, body);
  if (item.Settle) item.Settle(outcome);
}

}  // namespace

Status checkSendSettings(const TandrelConfigCloud& cloud) {
  if (cloud.Endpoint != "avl" && cloud.Endpoint != "dispatch") {
    return Status::Error(kError09Endpoint);
  }
  return checkProxy(cloud, kSendingProxy);
}

void sendWorker(SendChannel& ch, const TandrelConfigCloud& cloud, std::stop_token stop,
                std::stop_token abandon) {
  nameThisThread("sender");
  const Target target = makeTarget(cloud);
  HttpClient client(clientOptions(cloud));
  while (auto item = ch.take(stop)) deliver(client, target, std::move(*item), stop, abandon);
}

}  // namespace tandrel
