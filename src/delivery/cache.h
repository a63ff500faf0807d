// The duplicate-suppression cache each watcher owns: a time-limited set of
// strings (digests or JSON texts) in memory.
#pragma once

#include <chrono>
#include <functional>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

// Every new entry is kept this long, whatever period its owner gave.
inline constexpr std::chrono::hours kCacheRetention{6};

struct CachedData {
  std::string Data;
  std::chrono::steady_clock::time_point Expires;
};

class CacheManager {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `expiry` is the owner's retention period; `now` is replaced by tests.
  explicit CacheManager(std::chrono::nanoseconds expiry,
                        Clock now = std::chrono::steady_clock::now);

  // True when `data` was already recorded (nothing changes, the expiry is
  // not renewed); otherwise records it and returns false. An entry past its
  // expiry still counts until Clean() removes it. Taken by value: a fresh
  // digest or row text moves in without a copy.
  bool AddToCache(std::string data);

  // Removes every entry whose expiry is not after the current time.
  void Clean();

 private:
  std::mutex mutex_;
  std::deque<CachedData> cache_;                // oldest first; elements never move
  std::unordered_set<std::string_view> index_;  // views of the Data in cache_
  const std::chrono::nanoseconds expiry_;
  const Clock now_;
};
