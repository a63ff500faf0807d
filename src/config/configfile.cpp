#include "config/configfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/log.h"
#include "config/dotenv.h"
#include "config/readers.h"
#include "text/quote.h"

namespace tandrel {

namespace {

using Reader = Result<ConfigNode> (*)(std::string_view);

struct Candidate {
  const char* extension;
  Reader reader;  // null: found, but no reader for the format
};

const Candidate kCandidates[] = {
    {"json", readJson},      {"toml", readToml},     {"yaml", readYaml},  {"yml", readYaml},
    {"properties", nullptr}, {"props", nullptr},     {"prop", nullptr},   {"hcl", nullptr},
    {"tfvars", nullptr},     {"dotenv", readDotenv}, {"env", readDotenv}, {"ini", nullptr},
};

const Candidate* findCandidate(const std::filesystem::path& dir, std::filesystem::path& found) {
  for (const auto& c : kCandidates) {
    std::filesystem::path p = dir / (std::string("config.") + c.extension);
    std::error_code ec;
    auto st = std::filesystem::status(p, ec);
    if (ec || !std::filesystem::exists(st) || std::filesystem::is_directory(st)) continue;
    // A FIFO, socket or device is passed over like a directory: reading a
    // FIFO would wait for a writer that may never come.
    if (!std::filesystem::is_regular_file(st)) {
      tlog::info("{} is not a regular file. Skipping", p.string());
      continue;
    }
    found = p;
    return &c;
  }
  return nullptr;
}

Result<std::string> readWhole(const std::filesystem::path& p) {
  // Not waiting at the open, and checked again on what was opened, in case
  // the name was replaced after the look above.
  int fd = open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    return Status::Error("open " + p.string() + ": not a regular file");
  }
  std::unique_ptr<FILE, int (*)(FILE*)> f(fd >= 0 ? fdopen(fd, "rb") : nullptr, std::fclose);
  if (!f) return Status::Error("open " + p.string() + ": " + std::strerror(errno));
  std::string text;
  char buf[65536];
  size_t n;
  // Reading stops past the limit: the file may be endless (a device) or huge.
  while (text.size() <= kMaxConfigFileSize && (n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
    text.append(buf, n);
  }
  if (std::ferror(f.get()))
    return Status::Error("read " + p.string() + ": " + std::strerror(errno));
  if (text.size() > kMaxConfigFileSize)
    return Status::Error(p.string() + " is larger than the limit of 1 MiB (1048576 bytes)");
  return text;
}

}  // namespace

Result<ConfigNode> readConfigFile(const std::filesystem::path& dir, std::filesystem::path* found) {
  std::filesystem::path path;
  const Candidate* c = findCandidate(dir, path);
  if (!c) {
    return Status::Error("Config File " + quoteText("config") + " Not Found in " +
                         quoteText("[" + dir.string() + "]"));
  }
  if (found) *found = path;
  auto text = readWhole(path);
  if (!text.ok()) return text.status();
  if (!c->reader) return Status::Error("While parsing config: decoder not found for this format");
  auto tree = c->reader(text.value());
  if (!tree.ok()) return Status::Error("While parsing config: " + tree.status().message());
  return tree;
}

}  // namespace tandrel
