#include "delivery/cache.h"

#include "platform/log.h"

CacheManager::CacheManager(std::chrono::nanoseconds expiry, Clock now)
    : expiry_(expiry), now_(std::move(now)) {}

bool CacheManager::AddToCache(std::string data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index_.contains(data)) {
    tlog::debug("Data found in cache: {}", data);
    return true;
  }
  cache_.push_back(CachedData{std::move(data), now_() + kCacheRetention});
  const std::string& added = cache_.back().Data;
  index_.insert(added);
  tlog::debug("New data {} added to cache; new size: {}", added, cache_.size());
  return false;
}

void CacheManager::Clean() {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = now_();
  tlog::debug("Purging cache. Current size: {}", cache_.size());
  // Entries are stamped from a monotonic clock with one fixed period, so
  // they expire in insertion order: the expired ones are all at the front.
  while (!cache_.empty() && cache_.front().Expires <= now) {
    index_.erase(cache_.front().Data);
    cache_.pop_front();
  }
  if (tlog::enabled(tlog::Level::Debug)) {
    for (const auto& entry : cache_) tlog::debug("Data {} stays in cache", entry.Data);
  }
  tlog::debug("New cache size: {}", cache_.size());
}
