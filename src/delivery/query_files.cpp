#include "delivery/query_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "base/log.h"
#include "files/files.h"
#include "files/paths.h"

namespace tandrel {

namespace {

std::string lowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The entry's own type counts: a symbolic link to a directory is not a
// directory here (and fails to read as a file later, as it should).
bool isDirectoryEntry(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<std::vector<std::string>> readOrderedQueryFiles(const std::string& directoryPath,
                                                       const std::string& fileSuffix) {
  const std::string suffix = lowerAscii(fileSuffix);
  tlog::info("Reading query files (with extension {}) from {}", suffix, directoryPath);

  auto names = listDirectory(directoryPath);  // already in byte order
  if (!names.ok()) return names.status();

  std::vector<std::string> queries;
  for (const std::string& name : names.value()) {
    const std::string path = joinPath(directoryPath, name);
    if (isDirectoryEntry(path)) {
      tlog::info("{} is a directory. Skipping", name);
    } else if (lowerAscii(name).ends_with(suffix)) {
      tlog::info("Reading query {}", path);
      auto content = readWholeFile(path);
      if (!content.ok()) return content.status();
      queries.push_back(std::move(content.value()));
    } else {
      tlog::info("{} is not a {} file. Skipping", name, suffix);
    }
  }
  return queries;
}

}  // namespace tandrel
