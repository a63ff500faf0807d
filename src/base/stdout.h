#pragma once

#include <string_view>

namespace tandrel {

// Writes `text` and a newline on standard output at once: under a service
// manager standard output is a pipe, and a buffered line may never be seen.
void printLine(std::string_view text);

}  // namespace tandrel
