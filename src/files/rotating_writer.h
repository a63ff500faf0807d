// A log file that rotates by size: rotated files are named
// <stem>-<UTC yyyy-mm-ddThh-mm-ss.mmm><ext>, gzipped in the background,
// and pruned by count and age.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"

namespace tandrel {

struct RotatingWriterOptions {
  std::string path;
  uint64_t maxBytes = 128ull * 1024 * 1024;
  int maxBackups = 3;
  int maxAgeDays = 7;
  bool compress = true;
  // Names rotated files and ages them; the system clock when empty.
  std::function<std::chrono::system_clock::time_point()> now;
};

class RotatingWriter {
 public:
  explicit RotatingWriter(RotatingWriterOptions options);
  ~RotatingWriter();
  RotatingWriter(const RotatingWriter&) = delete;
  RotatingWriter& operator=(const RotatingWriter&) = delete;

  // Appends `data`, rotating first when it would pass maxBytes. A single
  // write larger than maxBytes is refused with an error.
  Status write(std::string_view data);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tandrel
