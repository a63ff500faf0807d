/*
 * Keeps the loaded file's path in one function-local static shared by getter and setter, and works
 * out the log path, treating an empty TMPDIR like an unset one.
 */
#include "config/own_files.h"

#include <cstdlib>
#include <utility>

namespace tandrel {

namespace {

std::string& configFile() {
  static std::string path;
  return path;
}

}  // namespace

const std::string& loadedConfigFile() { return configFile(); }

void setLoadedConfigFile(std::string path) { configFile() = std::move(path); }

std::string logFilePath(const std::string& configured) {
  if (!configured.empty()) return configured;
  const char* tmp = getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  return dir + "/dispatch-tandrel.log";
}

}  // namespace tandrel
