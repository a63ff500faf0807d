#include "delivery/http_send.h"

#include <chrono>
#include <string>

#include "config/error_texts.h"
#include "delivery/cloud.h"
#include "delivery/payload.h"
#include "delivery/retry.h"
#include "delivery/send_outcome.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/time_scale.h"

namespace {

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
  if (c.Endpoint != "avl" && c.Endpoint != "dispatch") {
    tlog::fatal(kError09Endpoint);
  }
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
  o.proxy = configuredProxy(c, "Using provided HTTP proxy for sending data").value_or("");
  o.followRedirects = true;
  return o;
}

Status attempt(HttpClient& client, const Target& t, const WorkerData& item,
               const std::string& body) {
  if (item.LogAsRows) {
    tlog::info("Sending rows to {} (proxy = {})", t.shown, t.proxied);
  } else {
    tlog::info("Sending {} to {} (proxy = {})", item.Path, t.shown, t.proxied);
  }
  if (!t.built.ok()) {
    tlog::error(kError11Request + tlog::maskSecret(t.built.message(), t.token));
    return t.built;
  }
  auto sent = client.request("POST", t.url, body, {"Content-Type: application/json"});
  if (!sent.ok()) return sent.status();
  return classifyStatus(sent.value());
}

void deliver(HttpClient& client, const Target& t, WorkerData item) {
  // Built once, so every attempt sends the same bytes, ts included. The
  // data is not needed again: a large response is not held twice while it
  // is posted.
  const std::string body = t.avl ? std::move(item.Data) : buildDispatchPayload(item, payloadTime());
  std::string().swap(item.Data);
  Status st =
      retry(10, std::chrono::milliseconds(100), 2, [&] { return attempt(client, t, item, body); });
  if (!st.ok()) tlog::info("Error making request: " + tlog::maskSecret(st.message(), t.token));
  if (item.Settle) item.Settle(st.ok());
}

}  // namespace

void sendWorker(SendChannel& ch, const TandrelConfigCloud& cloud) {
  const Target target = makeTarget(cloud);
  HttpClient client(clientOptions(cloud));
  for (;;) deliver(client, target, ch.take());
}
