// AddToCache with one million distinct 88-character keys (the length of a
// base64 SHA-512 digest), then the same keys again as hits, and a Clean()
// that keeps them all. Goal: the million additions in under one second.
// Wall and CPU time are both shown: on a busy machine they differ.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/cpu_time.h"
#include "delivery/cache.h"
#include "text/crypto.h"

using namespace tandrel;

namespace {

struct Stopwatch {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  double cpu = cpuSeconds();
  void print(const char* what) const {
    double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    std::printf("%-40s %8.3f s wall %8.3f s CPU\n", what, w, cpuSeconds() - cpu);
  }
};

// The digests the file intake would hand over, each a fresh string.
std::vector<std::string> digests(int count) {
  std::vector<std::string> keys;
  keys.reserve(count);
  for (int i = 0; i < count; ++i) keys.push_back(sha512Base64(std::to_string(i)));
  return keys;
}

}  // namespace

int main() {
  constexpr int kKeys = 1000000;
  CacheManager cache{kFileCacheRetention};
  int fresh = 0, hits = 0;

  auto keys = digests(kKeys);
  Stopwatch adding;
  for (auto& k : keys) fresh += !cache.AddToCache(std::move(k));
  adding.print("AddToCache, 1000000 new 88-char keys:");

  keys = digests(kKeys);
  Stopwatch hitting;
  for (auto& k : keys) hits += cache.AddToCache(std::move(k));
  hitting.print("AddToCache, the same keys again:");

  Stopwatch cleaning;
  cache.Clean();
  cleaning.print("Clean, 1000000 entries, none expired:");
  return fresh == kKeys && hits == kKeys ? 0 : 1;
}
