/*
 * Writes a line to standard output and flushes it, then hands the text, without the newline, to
 * the watcher if one is set.
 */
#include "base/stdout.h"

#include <cstdio>
#include <utility>

namespace tandrel {

namespace {

std::function<void(std::string_view)> watcher;

}  // namespace

void printLine(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  if (watcher) watcher(text);
}

void watchPrintedLines(std::function<void(std::string_view)> seen) { watcher = std::move(seen); }

}  // namespace tandrel
