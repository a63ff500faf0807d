// The ceiling of the file-mode benchmark: W threads post N payloads of the
// relay's form with plain libcurl over kept-alive connections, as fast as the
// server answers. Prints the payloads per second and the process's CPU
// microseconds (user and system) per payload. Both leave out each thread's
// first post, which starts the process's TLS and the connection: the
// relay's figures are taken on connections it already holds.
//
//   curl_ceiling URL N W DATA_BYTES     (SSL_CERT_FILE names the CA)
#include <curl/curl.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/cpu_time.h"
#include "text/crypto.h"

using namespace tandrel;

namespace {

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

std::string payload(int i, const std::string& data) {
  return "{\"host\":{\"pid\":1,\"name\":\"bench\",\"platform\":\"linux/amd64\",\"service\":\"ceiling\","
         "\"serviceVersion\":\"v2.3.0\"},\"file\":{\"path\":\"/ceiling/c" +
         std::to_string(i) + "\",\"encoding\":\"base64\",\"data\":\"" + data +
         "\",\"modTime\":1714571100},\"ts\":1714571100.5}";
}

void post(CURL* curl, const std::string& body) {
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) std::fprintf(stderr, "curl: %s\n", curl_easy_strerror(rc));
}

void poster(const char* url, const std::string& data, std::barrier<>& warm, std::atomic<int>& next,
            int n) {
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  if (const char* ca = std::getenv("SSL_CERT_FILE")) curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
  post(curl, payload(-1, data));
  warm.arrive_and_wait();
  for (int i; (i = next++) < n;) post(curl, payload(i, data));
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s URL N W DATA_BYTES\n", argv[0]);
    return 2;
  }
  const int n = std::atoi(argv[2]), w = std::atoi(argv[3]);
  const std::string data = base64Encode(std::string(std::strtoul(argv[4], nullptr, 10), 'Q'));
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::atomic<int> next{0};
  std::barrier<> warm(w + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < w; ++t)
    threads.emplace_back(poster, argv[1], std::cref(data), std::ref(warm), std::ref(next), n);
  warm.arrive_and_wait();
  const double cpuBefore = cpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.1f %.1f\n", n / seconds, (cpuSeconds() - cpuBefore) * 1e6 / n);
}
