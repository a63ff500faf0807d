#include "flex/flex_watcher.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "base/log.h"
#include "base/stop.h"
#include "base/thread_name.h"
#include "config/error_texts.h"
#include "delivery/hand_over.h"
#include "delivery/query_files.h"
#include "flex/dex_time.h"
#include "text/crypto.h"

namespace tandrel {

namespace {

constexpr int kMaxFailures = 10;
constexpr int kHitsPerLine = 10;

void replaceAll(std::string& text, std::string_view placeholder, const std::string& value) {
  for (size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

int64_t nowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

Status pollUntilStopped(FlexPoll& poll, const TandrelConfigFlexMode& flex, SendChannel& sendChannel,
                        std::stop_token stop, const EndRelay& end) {
  nameThisThread("flex-poll");
  tlog::info("Connected to Flex DataExchange, now polling...");
  const DexExchange exchange = [&flex, &end](std::string_view request) {
    return sendQuery(flex, request, end);
  };
  const auto interval = std::chrono::seconds(flex.PollingInterval);
  // The server's states are not kept anywhere else, so a response is on
  // disk before its first attempt. While the send workers are all busy (the
  // service failing), it waits at most an interval for one and is then left
  // to the spool, so polling goes on and no state of the server is missed.
  const auto deliver = [&poll, &sendChannel, interval, stop](WorkerData item) {
    handOver(sendChannel, poll.spool, std::move(item), stop,
             std::max(interval, std::chrono::seconds(1)));
  };
  const auto bound = cycleBound(interval);
  cycleCompleted(*poll.relayProgress, bound);
  // Waiting for the service to take what the spool holds is no fault of
  // the loop's: a restart would not mend it.
  const auto waiting = [&] { cycleCompleted(*poll.relayProgress, bound); };
  auto began = std::chrono::steady_clock::now();
  for (;;) {
    // Cycles begin an interval apart, start to start, on the monotonic
    // clock: a step of the system clock neither stops nor hurries them. A
    // long cycle is followed at once by the next.
    const auto wait = began + interval - std::chrono::steady_clock::now();
    if (wait > std::chrono::nanoseconds::zero()) {
      if (!pauseUnlessStopped(stop, wait)) return Status();
      continue;
    }
    if (poll.spool && !poll.spool->waitForRoom(stop, waiting)) return Status();
    began = std::chrono::steady_clock::now();
    const int64_t cycleStart = nowSeconds();
    if (!pollCycle(poll, cycleStart, exchange, deliver, stop)) {
      return Status::Error(kError46FlexQueries);
    }
    pollEnded(poll.counters->polls, began, !poll.failed);
    cycleCompleted(*poll.relayProgress, bound);
  }
  return Status();
}

}  // namespace

std::string withPlaceholders(std::string query, int64_t cycleStart, int64_t now) {
  replaceAll(query, "@DateVal", dexTime(localTime(cycleStart)));
  replaceAll(query, "@PrevDay", dexTime(previousDayLocal(now)));
  return query;
}

bool pollCycle(FlexPoll& poll, int64_t cycleStart, const DexExchange& exchange,
               const std::function<void(WorkerData)>& deliver, std::stop_token stop) {
  poll.failed = false;
  for (size_t index = 0; index < poll.queries.size() && !stop.stop_requested(); ++index) {
    auto result = exchange(withPlaceholders(poll.queries[index], cycleStart, nowSeconds()));
    if (!result.ok()) {
      // The cache and the hit count stay as they were; the query waits for
      // the next cycle.
      poll.failed = true;
      if (++poll.failures >= kMaxFailures) return false;
      continue;
    }
    std::string response = std::move(result.value());
    std::string hash = sha512Base64(response);
    tlog::debug("Content hash: {}", hash);
    poll.last.resize(poll.queries.size());
    if (poll.last[index] == hash) {
      if (poll.relayProgress) poll.relayProgress->duplicates.fetch_add(1);
      if (poll.hits == kHitsPerLine - 1) {
        tlog::info("Last 10 runs from Flex query {} matched cache value of prior run", index);
        poll.hits = 0;
      } else {
        ++poll.hits;
      }
      poll.failures = 0;
      continue;
    }
    poll.last[index] = std::move(hash);
    tlog::debug("Passed cache check");
    if (poll.hits > 0) tlog::info("New data received after {} cache hits", poll.hits);
    if (response.empty()) {
      tlog::info("Flex query returned no results");
    } else {
      if (poll.counters) poll.counters->answers.fetch_add(1);
      WorkerData item;
      item.Data = base64Encode(response);
      // Only the encoded form is needed from here on, while the item waits
      // for a send worker.
      std::string().swap(response);
      item.ModTime = static_cast<double>(cycleStart);
      item.Path = poll.path;
      item.Keep = true;
      deliver(std::move(item));
    }
    poll.failures = 0;
    poll.hits = 0;
  }
  return true;
}

Result<std::unique_ptr<FlexWatch>> flexWatcher(const TandrelConfigNew& cfg, ModeHost host,
                                               FlexCounters& counters) {
  const TandrelConfigFlexMode& flex = *cfg.Flex;
  tlog::info("Initializing Flex DataExchange watcher");
  auto watch = std::make_unique<FlexWatch>();
  FlexPoll& poll = watch->poll;
  poll.path = flex.DexServerHost + ":" + std::to_string(flex.DexServerPort);
  if (flex.QueryDirectory) {
    auto files = readOrderedQueryFiles(*flex.QueryDirectory, "xml");
    if (!files.ok()) {
      return Status::Error(kError32QueryFiles + files.status().message());
    }
    if (files.value().empty()) {
      tlog::warning(kError33NoFlexQueryFiles);
      return std::unique_ptr<FlexWatch>();
    }
    poll.queries = std::move(files.value());
  }
  if (flex.QueryXML) poll.queries.push_back(*flex.QueryXML);
  if (poll.queries.empty()) {
    return Status::Error(kError33NoFlexQuery);
  }
  watch->spool = startSpool(cfg.Cloud, host.sendChannel, host.threads, host.progress);
  poll.spool = watch->spool.get();
  poll.relayProgress = &host.progress;
  poll.counters = &counters;
  host.threads.start([&poll, &flex, &sendChannel = host.sendChannel, end = host.end,
                      &ready = host.ready](std::stop_token stop) {
    ready.set();  // the first cycle follows one interval from now
    Status st = pollUntilStopped(poll, flex, sendChannel, stop, end);
    if (!st.ok()) end(fatalEnding(st.message()));
  });
  return watch;
}

}  // namespace tandrel
