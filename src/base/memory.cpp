#include "base/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tandrel {

void returnLargeBlocksToTheSystem() {
  // Setting the limit also stops the C library from moving it.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // Free space at the top of an arena goes back to the system only beyond
  // the same size, not beyond the 128 KiB that the fixed limit leaves: a
  // worker that posts one 64 KiB file after another would otherwise return
  // its buffers' pages after each and fault them in again for the next.
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
}

// The call fails only for a value other than 0 and 1.
void keepMemoryFromDumps() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

void GrowingText::Free::operator()(char* p) const { std::free(p); }

void GrowingText::append(std::string_view s) {
  if (s.empty()) return;
  if (s.size() > capacity_ - size_) {
    size_t capacity = std::max({size_ + s.size(), 2 * capacity_, size_t{4096}});
    char* grown = static_cast<char*>(std::realloc(data_.get(), capacity));
    if (!grown) throw std::bad_alloc();
    (void)data_.release();  // realloc took it
    data_.reset(grown);
    capacity_ = capacity;
  }
  std::memcpy(data_.get() + size_, s.data(), s.size());
  size_ += s.size();
}

void GrowingText::release(size_t end) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(data_.get());
  // Only pages wholly inside the text: the block's first page also holds
  // the C library's record of it.
  const uintptr_t from = (start + page - 1) / page * page;
  const uintptr_t to = (start + std::min(end, size_)) / page * page;
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

}  // namespace tandrel
