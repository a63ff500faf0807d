// Delivery throughput: N items through the work queue to W real send
// workers, against a local HTTPS server, beside the ceiling of W threads that
// post the same bodies with plain libcurl over kept-alive connections.
//
//   delivery_bench HOST:PORT [N] [W] [DATA_BYTES] [ROUNDS] [PRODUCERS]
//
// The relay's log lines go to a file, as with LogFile; its latency per
// delivery runs from the "Sending" line to the "Sent with HTTP code" line,
// the ceiling's around one request.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/stop.h"
#include "common/cpu_time.h"
#include "delivery/cloud.h"
#include "delivery/http_send.h"
#include "delivery/payload.h"

using namespace tandrel;

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double perSecond = 0;
  std::vector<double> latenciesMs;
  double cpuMicrosPerItem = 0;  // this process, user and system
};

// Collects one latency per delivery from the workers' log lines.
struct Recorder {
  std::mutex mu;
  std::condition_variable done;
  std::vector<double> latenciesMs;
  size_t expected = 0;  // the round's item count: the waiter wakes once, at the end
  std::ofstream log{"/tmp/delivery_bench.log"};

  // The log hands over a thread's held lines in one call: each line counts.
  Status line(std::string_view text) {
    auto now = Clock::now();
    log << text;
    for (size_t at = 0; at < text.size();) {
      size_t end = std::min(text.find('\n', at), text.size());
      note(text.substr(at, end - at), now);
      at = end + 1;
    }
    return Status();
  }

  void note(std::string_view line, Clock::time_point now) {
    thread_local Clock::time_point sendingAt;
    if (line.find("Sending ") != std::string_view::npos) {
      sendingAt = now;
    } else if (line.find("Sent with HTTP code") != std::string_view::npos) {
      std::lock_guard<std::mutex> lock(mu);
      latenciesMs.push_back(std::chrono::duration<double, std::milli>(now - sendingAt).count());
      if (latenciesMs.size() == expected) done.notify_all();
    }
  }
};

WorkerData benchItem(size_t dataBytes, int i) {
  return WorkerData{std::string(dataBytes, 'Q'), 1714571100,
                    "/bench/call" + std::to_string(i) + ".xml", true};
}

Figures runRelay(SendChannel& ch, Recorder& rec, int n, size_t dataBytes, int producers) {
  {
    std::lock_guard<std::mutex> lock(rec.mu);
    rec.latenciesMs.clear();
    rec.expected = n;
  }
  auto start = Clock::now();
  double cpu = cpuSeconds();
  // Like file intake, where every file has a handler thread of its own,
  // `producers` threads put at once; a single producer shows the hand-over's
  // cost alone.
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&] {
      for (int i = next++; i < n; i = next++) ch.put(benchItem(dataBytes, i));
    });
  }
  for (auto& t : threads) t.join();
  std::unique_lock<std::mutex> lock(rec.mu);
  rec.done.wait(lock, [&] { return static_cast<int>(rec.latenciesMs.size()) >= n; });
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return Figures{n / seconds, rec.latenciesMs, (cpuSeconds() - cpu) * 1e6 / n};
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

void ceilingThread(const std::string& url, const std::string& body, std::atomic<int>& left,
                   std::vector<double>& latencies) {
  CURL* h = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (const char* ca = std::getenv("SSL_CERT_FILE")) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  while (left.fetch_sub(1) > 0) {
    auto start = Clock::now();
    if (curl_easy_perform(h) != CURLE_OK) std::fprintf(stderr, "ceiling request failed\n");
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
}

Figures runCeiling(const std::string& url, const std::string& body, int n, int w) {
  std::atomic<int> left{n};
  std::vector<std::vector<double>> perThread(w);
  std::vector<std::thread> threads;
  auto start = Clock::now();
  double cpu = cpuSeconds();
  for (int t = 0; t < w; ++t) {
    threads.emplace_back(ceilingThread, std::cref(url), std::cref(body), std::ref(left),
                         std::ref(perThread[t]));
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Figures f{n / seconds, {}, (cpuSeconds() - cpu) * 1e6 / n};
  for (auto& v : perThread) f.latenciesMs.insert(f.latenciesMs.end(), v.begin(), v.end());
  return f;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

void report(const char* name, const std::vector<Figures>& rounds) {
  std::vector<double> rates, all, cpu;
  for (const auto& r : rounds) {
    rates.push_back(r.perSecond);
    cpu.push_back(r.cpuMicrosPerItem);
    all.insert(all.end(), r.latenciesMs.begin(), r.latenciesMs.end());
  }
  std::printf("%-8s %8.0f items/s   p50 %6.2f ms   p99 %6.2f ms   cpu %5.0f us/item\n", name,
              percentile(rates, 0.5), percentile(all, 0.5), percentile(all, 0.99),
              percentile(cpu, 0.5));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s HOST:PORT [N] [W] [DATA_BYTES] [ROUNDS] [PRODUCERS]\n",
                 argv[0]);
    return 2;
  }
  std::string host = argv[1];
  int n = argc > 2 ? std::atoi(argv[2]) : 5000;
  int w = argc > 3 ? std::atoi(argv[3]) : 10;
  size_t dataBytes = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 1400;
  int rounds = argc > 5 ? std::atoi(argv[5]) : 3;
  int producers = argc > 6 ? std::atoi(argv[6]) : w;

  const TandrelConfigCloud cloud{"bench-token", "bench-destination", host, "dispatch", {}, {}};
  Recorder rec;
  tlog::setSink([&rec](std::string_view line) { return rec.line(line); });
  SendChannel ch;
  RelayProgress progress(static_cast<size_t>(w));
  ThreadGroup workers;  // last: the workers end before what they use
  for (SendProgress& own : progress.senders) {
    workers.start([&](std::stop_token stop) { sendWorker(ch, cloud, progress, own, stop, {}); });
  }

  const std::string url = dispatchUrl(cloud);
  const std::string body = buildDispatchPayload(benchItem(dataBytes, 0), payloadTime());
  runRelay(ch, rec, std::min(n, 200), dataBytes, producers);  // warm-up: connections, caches
  runCeiling(url, body, std::min(n, 200), w);

  std::vector<Figures> relay, ceiling;
  for (int r = 0; r < rounds; ++r) {
    relay.push_back(runRelay(ch, rec, n, dataBytes, producers));
    ceiling.push_back(runCeiling(url, body, n, w));
  }
  std::printf("N=%d W=%d producers=%d body=%zu bytes, medians of %d rounds\n", n, w, producers,
              body.size(), rounds);
  report("relay", relay);
  report("ceiling", ceiling);
  std::vector<double> relayRates, ceilingRates;
  for (auto& f : relay) relayRates.push_back(f.perSecond);
  for (auto& f : ceiling) ceilingRates.push_back(f.perSecond);
  std::printf("ratio    %.2f (relay / ceiling, goal >= 0.90)\n",
              percentile(relayRates, 0.5) / percentile(ceilingRates, 0.5));
  std::fflush(stdout);
  return 0;
}
