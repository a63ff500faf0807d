// The duplicate-suppression cache each watcher owns: a time-limited set of
// strings (digests or JSON texts) in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/progress.h"

namespace tandrel {

// How long each owner keeps what it has seen: files six hours, station
// acknowledgements eight. Database rows and Flex answers keep theirs for a
// few polling intervals (their owners work it out).
inline constexpr std::chrono::hours kFileCacheRetention{6};
inline constexpr std::chrono::hours kAckCacheRetention{8};

class CacheManager {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Every new entry is kept for `retention` (until setRetention says
  // otherwise). `now` is replaced by tests.
  explicit CacheManager(std::chrono::nanoseconds retention,
                        Clock now = std::chrono::steady_clock::now);
  ~CacheManager();
  CacheManager(const CacheManager&) = delete;
  CacheManager& operator=(const CacheManager&) = delete;

  // Keeps the relay's count of cache entries and of duplicates current.
  void reportTo(RelayProgress* progress);

  // True when `data` was already recorded (nothing changes, the expiry is
  // not renewed); otherwise records it and returns false. An entry past its
  // expiry still counts until Clean() removes it.
  bool AddToCache(std::string_view data);

  // Removes the entries whose expiry is not after the current time, oldest
  // first: after the retention was shortened, an entry may wait behind an
  // older one kept longer (kept longer, never shorter).
  void Clean();

  // How long the entries added from now on are kept.
  void setRetention(std::chrono::nanoseconds retention);

 private:
  // A site keeps hundreds of thousands of digests, so an entry is small:
  // its text lives in `blocks_`, and the index holds 8 bytes a slot.
  struct Entry {
    std::chrono::steady_clock::time_point expires;
    uint64_t start;  // offset of the text in the stream of all texts ever added
    uint32_t size;
  };

  // Calls `piece(bytes, size)` for each stretch of the text of `e` that one
  // block holds, in order; stops early when it returns false.
  template <class Piece>
  bool eachPiece(const Entry& e, Piece piece) const;
  bool matches(const Entry& e, std::string_view data) const;
  std::string textOf(const Entry& e) const;
  void appendText(std::string_view data);
  size_t find(std::string_view data, uint64_t hash) const;  // a slot, or kNone
  void insertSlot(uint64_t slot);
  void eraseSlot(size_t at);
  void grow();

  static constexpr size_t kNone = SIZE_MAX;

  std::mutex mutex_;
  std::deque<Entry> entries_;  // oldest first
  // The entries' texts back to back, oldest first, in blocks of
  // kBlockBytes: a poll of 100,000 rows adds some 25 MB of texts, copied
  // whole into a few hundred blocks. blocks_.front() holds the stream from
  // firstBlock_ * kBlockBytes on; a block goes once no live text is in it.
  static constexpr size_t kBlockBytes = size_t{64} << 10;
  std::deque<std::unique_ptr<char[]>> blocks_;
  uint64_t firstBlock_ = 0;
  uint64_t bytesStart_ = 0;  // where the oldest entry's text starts
  uint64_t bytesEnd_ = 0;    // where the next text goes
  uint64_t entriesDropped_ = 0;
  // Open addressing with linear probing. A slot holds the high half of the
  // hash (top bit set, so 0 is an empty slot), which also gives its home
  // slot, above the low 32 bits of the entry's number in order of addition.
  std::vector<uint64_t> slots_;
  std::chrono::nanoseconds retention_;
  const Clock now_;
  RelayProgress* progress_ = nullptr;
};

}  // namespace tandrel
