#pragma once

#include <functional>
#include <string_view>

namespace tandrel {

// Writes `text` and a newline on standard output at once: under a service
// manager standard output is a pipe, and a buffered line may never be seen.
void printLine(std::string_view text);

// Hands each text printed from now on to `seen` as well (nullptr: to
// nobody). Only while a single thread prints: start-up uses it to learn why
// the configuration did not load.
void watchPrintedLines(std::function<void(std::string_view)> seen);

}  // namespace tandrel
