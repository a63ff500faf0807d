/*
 * Works on the text of paths alone: the file system is not asked, so "a/../b" becomes "b" even if
 * "a" is a symbolic link. cleanPath and joinPath try a cheap way through isClean first, then fall
 * back to rebuilding the path from its elements. isClean must therefore refuse whatever cleaning
 * would change.
 */
#include "files/paths.h"

#include <algorithm>
#include <vector>

namespace tandrel {

namespace {

// Whether `path` is in its cleaned form already: no empty, "." or ".."
// element and no trailing separator. Every event's path is, and the
// cleaning then costs one pass and no more.
bool isClean(std::string_view path) {
  if (path.empty()) return false;
  if (path == "/") return true;
  size_t i = path.front() == '/' ? 1 : 0;
  for (;;) {
    size_t end = std::min(path.find('/', i), path.size());
    std::string_view elem = path.substr(i, end - i);
    // "a/" fails here, as its second element is empty. "../a" fails too though cleaning keeps it,
    // which costs time but not correctness.
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (end == path.size()) return true;
    i = end + 1;
  }
}

}  // namespace

std::string cleanPath(std::string_view path) {
  if (isClean(path)) return std::string(path);
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> kept;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view elem = path.substr(i, end - i);
    i = end + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." cancels the element before it, unless that is a kept "..": "a/../../b" gives
      // "../b".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
        continue;
      }
      if (rooted) continue;  // nothing lies above the root
    }
    kept.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) out += '/';
    out += kept[k];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  if (a != "." && isClean(a) && b.front() != '/' && isClean(b)) {
    std::string joined;
    joined.reserve(a.size() + 1 + b.size());
    joined.append(a);
    if (a != "/") joined += '/';
    return joined.append(b);
  }
  // A leading "/" in `b` does not discard `a`: "a" and "/b" become "a//b", cleaned to "a/b".
  std::string joined(a);
  joined += '/';
  joined += b;
  return cleanPath(joined);
}

std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace tandrel
