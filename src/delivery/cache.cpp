#include "delivery/cache.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"

namespace tandrel {

namespace {

constexpr uint64_t kTagBit = uint64_t{1} << 63;

uint64_t hashOf(std::string_view data) { return std::hash<std::string_view>{}(data); }

// The hash 0x1234567800000005 with entry number 7 gives 0x9234567800000007: tag bit and high half
// above, number below.
uint64_t slotFor(uint64_t hash, uint64_t number) {
  return ((hash | kTagBit) & 0xffffffff00000000u) | static_cast<uint32_t>(number);
}

// Where the probe run of a slot's text starts: from the hash's half that
// the slot itself holds, so that growing the index and moving slots never
// read the entries.
size_t homeOf(uint64_t slot, size_t mask) { return static_cast<size_t>(slot >> 32) & mask; }

}  // namespace

// The slot count starts at 64 and only doubles. It must stay a power of two, because size() - 1
// serves as the mask for positions.
CacheManager::CacheManager(std::chrono::nanoseconds retention, Clock now)
    : slots_(64, 0), retention_(retention), now_(std::move(now)) {}

// Takes the remaining entries back out of the shared count, so the RelayProgress must outlive this
// cache.
CacheManager::~CacheManager() {
  if (progress_) progress_->cacheEntries.fetch_sub(static_cast<int64_t>(entries_.size()));
}

void CacheManager::reportTo(RelayProgress* progress) {
  std::lock_guard<std::mutex> lock(mutex_);
  progress_ = progress;
  if (progress_) progress_->cacheEntries.fetch_add(static_cast<int64_t>(entries_.size()));
}

template <class Piece>
bool CacheManager::eachPiece(const Entry& e, Piece piece) const {
  for (uint64_t at = e.start, end = e.start + e.size; at < end;) {
    const size_t offset = static_cast<size_t>(at % kBlockBytes);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlockBytes - offset, end - at));
    if (!piece(blocks_[static_cast<size_t>(at / kBlockBytes - firstBlock_)].get() + offset, n)) {
      return false;
    }
    at += n;
  }
  return true;
}

bool CacheManager::matches(const Entry& e, std::string_view data) const {
  if (e.size != data.size()) return false;
  return eachPiece(e, [&data](const char* bytes, size_t n) {
    const bool same = std::memcmp(bytes, data.data(), n) == 0;
    data.remove_prefix(n);
    return same;
  });
}

std::string CacheManager::textOf(const Entry& e) const {
  std::string text;
  text.reserve(e.size);
  eachPiece(e, [&text](const char* bytes, size_t n) {
    text.append(bytes, n);
    return true;
  });
  return text;
}

void CacheManager::appendText(std::string_view data) {
  while (!data.empty()) {
    const size_t offset = static_cast<size_t>(bytesEnd_ % kBlockBytes);
    if (bytesEnd_ / kBlockBytes - firstBlock_ == blocks_.size()) {
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockBytes));
    }
    const size_t n = std::min(kBlockBytes - offset, data.size());
    std::memcpy(blocks_.back().get() + offset, data.data(), n);
    data.remove_prefix(n);
    bytesEnd_ += n;
  }
}

size_t CacheManager::find(std::string_view data, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  const uint64_t tag = (hash | kTagBit) & 0xffffffff00000000u;
  for (size_t at = homeOf(tag, mask); slots_[at] != 0; at = (at + 1) & mask) {
    if ((slots_[at] & 0xffffffff00000000u) != tag) continue;
    // Live entries number fewer than 2^32, so the low 32 bits name one.
    uint32_t index = static_cast<uint32_t>(slots_[at]) - static_cast<uint32_t>(entriesDropped_);
    if (matches(entries_[index], data)) return at;
  }
  return kNone;
}

void CacheManager::insertSlot(uint64_t slot) {
  const size_t mask = slots_.size() - 1;
  size_t at = homeOf(slot, mask);
  while (slots_[at] != 0) at = (at + 1) & mask;
  slots_[at] = slot;
}

// Backward-shift deletion: later slots of the same probe run move up, so a
// search never stops early at the hole.
void CacheManager::eraseSlot(size_t hole) {
  const size_t mask = slots_.size() - 1;
  for (size_t at = (hole + 1) & mask; slots_[at] != 0; at = (at + 1) & mask) {
    const size_t home = homeOf(slots_[at], mask);
    // Move it into the hole unless its home lies cyclically in (hole, at].
    bool homeBetween = hole < at ? (home > hole && home <= at) : (home > hole || home <= at);
    if (!homeBetween) {
      slots_[hole] = slots_[at];
      hole = at;
    }
  }
  slots_[hole] = 0;
}

void CacheManager::grow() {
  std::vector<uint64_t> old(slots_.size() * 2, 0);
  old.swap(slots_);
  for (uint64_t slot : old) {
    if (slot != 0) insertSlot(slot);
  }
}

bool CacheManager::AddToCache(std::string_view data) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t hash = hashOf(data);
  if (find(data, hash) != kNone) {
    tlog::debug("Data found in cache: {}", data);
    if (progress_) progress_->duplicates.fetch_add(1);
    return true;
  }
  // At most 3/4 full keeps the probe runs short.
  if ((entries_.size() + 1) * 4 > slots_.size() * 3) grow();
  const uint64_t number = entriesDropped_ + entries_.size();
  entries_.push_back(Entry{now_() + retention_, bytesEnd_, static_cast<uint32_t>(data.size())});
  appendText(data);
  insertSlot(slotFor(hash, number));
  if (progress_) progress_->cacheEntries.fetch_add(1);
  tlog::debug("New data {} added to cache; new size: {}", data, entries_.size());
  return false;
}

void CacheManager::Clean() {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = now_();
  tlog::debug("Purging cache. Current size: {}", entries_.size());
  // Entries are stamped from a monotonic clock, so they expire in insertion
  // order while the retention stays the same: the expired ones are at the
  // front.
  while (!entries_.empty() && entries_.front().expires <= now) {
    const Entry& e = entries_.front();
    std::string text = textOf(e);
    eraseSlot(find(text, hashOf(text)));
    bytesStart_ = e.start + e.size;
    entries_.pop_front();
    ++entriesDropped_;
    if (progress_) progress_->cacheEntries.fetch_sub(1);
  }
  while (!blocks_.empty() && (firstBlock_ + 1) * kBlockBytes <= bytesStart_) {
    blocks_.pop_front();
    ++firstBlock_;
  }
  if (tlog::enabled(tlog::Level::Debug)) {
    for (const auto& entry : entries_) tlog::debug("Data {} stays in cache", textOf(entry));
  }
  tlog::debug("New cache size: {}", entries_.size());
}

void CacheManager::setRetention(std::chrono::nanoseconds retention) {
  std::lock_guard<std::mutex> lock(mutex_);
  retention_ = retention;
}

}  // namespace tandrel
