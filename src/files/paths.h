// Lexical path handling with the rules of the Go standard library's
// path/filepath on Unix: no file-system access, "/" as the separator.
#pragma once

#include <string>
#include <string_view>

namespace tandrel {

// The shortest equivalent path: repeated separators, "." elements and
// ".." elements that follow a real element are removed; ".." at the start
// of a rooted path is dropped. An empty result is ".".
std::string cleanPath(std::string_view path);

// The non-empty elements joined by "/" and cleaned; "" when all are empty.
std::string joinPath(std::string_view a, std::string_view b);

// The last element, trailing separators ignored: "." for "", "/" for "///".
std::string baseName(std::string_view path);

}  // namespace tandrel
