// How the process's heap treats large blocks, and text that grows large.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace tandrel {

// From now on, blocks of 1 MiB and more come straight from the system and
// go straight back when freed. By default the C library raises that limit
// after the first large block is freed, and each thread's arena then keeps
// the large blocks it freed: ten send workers that each once posted a
// 13 MiB payload would hold well over 100 MiB for ever. An arena keeps up
// to 1 MiB of free space at its top for the next blocks.
void returnLargeBlocksToTheSystem();

// From now on the process leaves no core dump, and only root may read its
// memory (a debugger, /proc/<pid>/mem and environ): it holds the provider
// token and passwords. Its own reads of /proc/self are unaffected.
void keepMemoryFromDumps();

// Text built by appending, for texts of many megabytes. A large block comes
// straight from the system, and growing it moves its pages to a larger range
// (realloc, mremap) where a std::string would copy them to new memory: the
// text is written once and its memory touched once.
class GrowingText {
 public:
  void append(std::string_view s);
  // The text before `end` is not read again: the whole pages it fills go
  // back to the system (reading there afterwards gives zeros).
  void release(size_t end);
  size_t size() const { return size_; }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  struct Free {
    void operator()(char* p) const;
  };
  std::unique_ptr<char, Free> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace tandrel
