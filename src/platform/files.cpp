#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/log.h"
#include "platform/paths.h"

std::string errnoText(int err) {
  std::string text = strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Status pathError(std::string_view op, std::string_view path, int err) {
  return Status::Error(std::string(op) + " " + std::string(path) + ": " + errnoText(err));
}

Result<struct stat> statPath(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return pathError("stat", path, errno);
  return st;
}

Result<std::string> readWholeFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return pathError("open", path, errno);
  // Read straight into the result, sized by the file's status plus one
  // byte, so that the usual file takes one read and one to see its end.
  struct stat st;
  std::string data(
      fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096, '\0');
  size_t len = 0;
  for (;;) {
    if (len == data.size()) data.resize(2 * data.size());
    ssize_t n = read(fd, data.data() + len, data.size() - len);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      Status err = pathError("read", path, errno);
      closeFile(fd, path);
      return err;
    }
    len += static_cast<size_t>(n);
  }
  closeFile(fd, path);
  data.resize(len);
  return data;
}

Result<std::vector<std::string>> listDirectory(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return pathError("open", path, errno);
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int err = errno;
  closedir(dir);
  if (err != 0) return pathError("readdirent", path, err);
  std::sort(names.begin(), names.end());
  return names;
}

Status makeDirectories(const std::string& path, mode_t mode) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? Status() : pathError("mkdir", path, ENOTDIR);
  }
  std::string parent = cleanPath(path + "/..");
  if (parent != path && parent != "." && parent != "/") {
    Status st2 = makeDirectories(parent, mode);
    if (!st2.ok()) return st2;
  }
  if (mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Another process may have made it in the meantime.
    if (err == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status();
    return pathError("mkdir", path, err);
  }
  return Status();
}

Status renamePath(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) {
    return Status::Error("rename " + from + " " + to + ": " + errnoText(errno));
  }
  return Status();
}

Status removePath(const std::string& path) {
  if (remove(path.c_str()) != 0) return pathError("remove", path, errno);
  return Status();
}

void closeFile(int fd, const std::string& path) {
  if (close(fd) != 0) tlog::error("Error closing {}: {}", path, errnoText(errno));
}
