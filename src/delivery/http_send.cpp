#include "delivery/http_send.h"

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/stop.h"
#include "base/thread_name.h"
#include "base/time_scale.h"
#include "config/error_texts.h"
#include "delivery/cloud.h"
#include "delivery/payload.h"
#include "delivery/progress.h"
#include "delivery/retry.h"
#include "delivery/send_outcome.h"
#include "delivery/spool.h"
#include "net/http_client.h"

namespace tandrel {

namespace {

constexpr std::string_view kSendingProxy = "Using provided HTTP proxy for sending data";

// What a worker fixes at start and uses for every item.
struct Target {
  Endpoint endpoint = Endpoint::Dispatch;
  std::string url;    // varnelUrl
  std::string shown;  // the same with the token masked, for the log
  Status built;       // whether a request to `url` can be built at all
  bool proxied = false;
  std::string token;  // masked wherever a line shows the URL
};

Target makeTarget(const TandrelConfigCloud& c) {
  Target t;
  t.endpoint = deliveryEndpoint(c);
  t.url = t.endpoint == Endpoint::Avl ? avlUrl(c) : dispatchUrl(c);
  t.shown = tlog::maskSecret(t.url, c.ProviderToken);
  t.built = checkUrl(t.url);
  t.proxied = c.HTTPProxyURL.has_value();
  t.token = c.ProviderToken;
  return t;
}

// What the worker tells of its progress: new bytes of an item on their way
// or an answer of the service are progress, the same bytes sent again are not.
struct WorkerProgress {
  RelayProgress& relay;
  SendProgress& own;

  void moved() const { own.since.store(steadyNanos(std::chrono::steady_clock::now())); }
  void answered() const {
    moved();
    relay.cloud.store(CloudSeen::Answering);
  }
  // Waiting as long as the service asked is no stall: the worker's quiet
  // time counts from the end of the wait.
  void asked(std::chrono::nanoseconds wait) const {
    own.since.store(steadyNanos(std::chrono::steady_clock::now() + wait));
  }
  // `took` runs from the hand-over to the service's last answer. A refused
  // item counts as refused, wherever it is kept.
  void settled(Delivery outcome, bool refused, std::chrono::nanoseconds took) const {
    own.since.store(0);
    if (refused) outcome = Delivery::Refused;
    switch (outcome) {
      case Delivery::Delivered:
        relay.delivered.fetch_add(1);
        relay.lastDelivery.store(static_cast<int64_t>(time(nullptr)));
        relay.latency.observe(took);
        break;
      case Delivery::Refused:
        relay.refused.fetch_add(1);
        relay.latency.observe(took);
        break;
      case Delivery::Failed:
      case Delivery::Kept: relay.failed.fetch_add(1); break;
    }
  }
};

// A streamed body whose every read beyond what any attempt read before
// counts as progress.
BodyReader watched(BodyReader body, const WorkerProgress& progress) {
  auto furthest = std::make_shared<uint64_t>(0);
  body.read = [read = std::move(body.read), furthest, progress](uint64_t offset, char* out,
                                                                size_t n) {
    auto got = read(offset, out, n);
    if (got.ok() && offset + got.value() > *furthest) {
      *furthest = offset + got.value();
      progress.moved();
    }
    return got;
  };
  return body;
}

// No overall time-out, so a large file on a slow line still goes; but an
// attempt that moves no byte for two minutes (a service that accepts the
// connection and never answers) fails like a lost connection, and the
// retry goes on.
HttpClientOptions clientOptions(const TandrelConfigCloud& c) {
  HttpClientOptions o;
  o.stallTimeout =
      std::chrono::duration_cast<std::chrono::milliseconds>(scaledPause(kNoProgressLimit));
  o.verifyPeer = !c.IgnoreSSLErrors.value_or(false);
  o.proxy = configuredProxy(c, kSendingProxy).value_or("");
  o.followRedirects = true;
  return o;
}

// The body of a large file is read from the file on each attempt; any
// other is built once. Either way every attempt sends the same bytes, ts
// included.
using Post = std::function<Result<HttpAnswer>()>;

// The body every attempt for one item sends: built in memory, or (data in
// a file) read as it is sent. Neither changes while the item is under way,
// so the thread that abandons it may read it too.
struct Body {
  std::string text;
  BodyReader file;  // when set, the body
};

// Keeps a failed or refused item in its spool with the body it was sent with.
bool keepInSpool(const WorkerData& item, const Body& body, long refusedWith) {
  if (body.file.read) return item.SpoolOnFailure->keep(item, body.file, refusedWith);
  return item.SpoolOnFailure->keep(item, body.text, refusedWith);
}

// The service's last answer to the attempts for one item; none before it
// answered.
using LastAnswer = std::optional<Answer>;

// The status a refused item was refused with; 0 when its last answer was no
// refusal.
long refusedWith(const LastAnswer& answer) {
  return answer && answer->verdict == Verdict::Refused ? answer->status : 0;
}

// `held` is set when the item was delivered: the line that says so goes out
// with the lines of its settling, in one write.
Status attempt(const Target& t, const WorkerData& item, const Post& post,
               const WorkerProgress& progress, std::optional<tlog::Held>& held,
               LastAnswer& answer) {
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
    progress.relay.cloud.store(CloudSeen::Silent);
    // A file that changed under way is sent again in full once settled.
    if (item.DataFile && item.DataFile->changed()) return Status::Stop(sent.status());
    return sent.status();
  }
  progress.answered();
  held.emplace();
  answer = classifyAnswer(sent.value().status, sent.value().retryAfter);
  if (answer->wait) progress.asked(*answer->wait);
  // A retry may wait a while: the lines go out now.
  if (answer->verdict != Verdict::Delivered) held.reset();
  return attemptStatus(*answer);
}

// A failed or refused row or Flex answer is on disk before the worker
// moves on.
Delivery outcomeOf(const LastAnswer& answer, const WorkerData& item, const Body& body) {
  if (answer && answer->verdict == Verdict::Delivered) {
    if (item.SpoolOnFailure) item.SpoolOnFailure->serviceAnswered();
    return Delivery::Delivered;
  }
  const long refused = refusedWith(answer);
  if (item.SpoolOnFailure && keepInSpool(item, body, refused)) {
    return Delivery::Kept;
  }
  // A refused file or spool record stays with its owner; a refused row that
  // could not be written is no more kept than a failed one.
  return refused && !item.SpoolOnFailure ? Delivery::Refused : Delivery::Failed;
}

// The callback that keeps an abandoned item.
using KeepAtAbandon = std::stop_callback<std::function<void()>>;

// An item counted in RelayProgress::held while its worker holds it.
struct HeldItem {
  explicit HeldItem(Gauge& held) : held(held) { held.fetch_add(1); }
  ~HeldItem() { held.fetch_sub(1); }
  HeldItem(const HeldItem&) = delete;
  HeldItem& operator=(const HeldItem&) = delete;
  Gauge& held;
};

// An item that needs the spool and that the spool could not take stays
// here: nothing else holds it, so the worker takes no new item (the polls
// wait, and the rows stay in the database) and tries, after a growing
// pause, to keep it again, and the service too: delivered meanwhile, it is
// settled as delivered. Once the relay stops, no new attempt is made; the
// spool is tried each second until the relay ends without waiting (then
// the abandon callback tries once more), and the outcome is Failed.
Delivery holdUntilKept(const Target& t, const WorkerData& item, const Body& body, const Post& post,
                       const WorkerProgress& progress, std::stop_token stop,
                       std::stop_token abandon) {
  HeldItem counted(progress.relay.held);
  for (int pauses = 1;; ++pauses) {
    progress.own.since.store(0);  // waiting for the disk is no stall
    if (stop.stop_requested()) {
      if (!pauseUnlessStopped(abandon, scaledPause(std::chrono::seconds(1)))) {
        return Delivery::Failed;
      }
    } else {
      pauseUnlessStopped(stop, scaledPause(growingPause(pauses, std::chrono::seconds(5),
                                                        std::chrono::minutes(1))));
    }
    LastAnswer answer;
    std::optional<tlog::Held> held;
    if (!stop.stop_requested()) {
      progress.relay.retried.fetch_add(1);
      progress.moved();
      attempt(t, item, post, progress, held, answer);
    }
    Delivery outcome = outcomeOf(answer, item, body);
    if (outcome != Delivery::Failed) return outcome;
  }
}

void deliver(HttpClient& client, const Target& t, WorkerData item, const WorkerProgress& progress,
             std::stop_token stop, std::stop_token abandon) {
  if (item.Prepare && !std::exchange(item.Prepare, nullptr)(item)) return;
  const auto handedOver = std::chrono::steady_clock::now();
  progress.moved();
  static const std::vector<std::string> headers{"Content-Type: application/json"};
  Body body;
  BodyReader streamed;
  Post post;
  if (item.DataFile) {
    body.file = streamedBody(item, t.endpoint, payloadTime());
    streamed = watched(body.file, progress);
    post = [&] { return client.post(t.url, streamed, headers); };
  } else {
    body.text = takeBody(item, t.endpoint);
    post = [&] { return client.request("POST", t.url, body.text, headers); };
  }
  std::optional<tlog::Held> held;
  LastAnswer answer;
  std::optional<KeepAtAbandon> keepAtAbandon;
  bool first = true;
  if (item.SpoolOnFailure) {
    keepAtAbandon.emplace(abandon, [&] {
      if (!keepInSpool(item, body, 0)) {
        tlog::error("Stopped without keeping {}: the spool cannot be written", item.Path);
      }
    });
  }
  Status st = retry(
      10, scaledPause(std::chrono::milliseconds(100)), 2,
      [&] {
        if (!first) progress.relay.retried.fetch_add(1);
        first = false;
        return attempt(t, item, post, progress, held, answer);
      },
      stop);
  if (!st.ok()) tlog::info("Error making request: " + tlog::maskSecret(st.message(), t.token));
  Delivery outcome = outcomeOf(answer, item, body);
  if (outcome == Delivery::Failed && item.SpoolOnFailure) {
    outcome = holdUntilKept(t, item, body, post, progress, stop, abandon);
  }
  keepAtAbandon.reset();
  // The file is closed before it is settled.
  streamed = {};
  body = {};
  item.DataFile.reset();
  const long refused = refusedWith(answer);
  if (item.Settle) item.Settle(outcome, outcome == Delivery::Refused ? refused : 0);
  progress.settled(outcome, refused != 0, std::chrono::steady_clock::now() - handedOver);
}

}  // namespace

Status checkSendSettings(const TandrelConfigCloud& cloud) {
  if (!endpointNamed(cloud.Endpoint)) return Status::Error(kError09Endpoint);
  return checkProxy(cloud, kSendingProxy);
}

void sendWorker(SendChannel& ch, const TandrelConfigCloud& cloud, RelayProgress& progress,
                SendProgress& own, std::stop_token stop, std::stop_token abandon) {
  nameThisThread("sender");
  const Target target = makeTarget(cloud);
  HttpClient client(clientOptions(cloud));
  const WorkerProgress told{progress, own};
  while (auto item = ch.take(stop)) {
    deliver(client, target, std::move(*item), told, stop, abandon);
  }
}

}  // namespace tandrel
