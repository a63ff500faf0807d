#include "config/load.h"

#include <filesystem>

#include "config/cmdline.h"
#include "config/configfile.h"
#include "config/decode.h"
#include "config/defaults.h"
#include "config/legacy.h"
#include "config/own_files.h"
#include "config/runnable.h"
#include "config/validate.h"
#include "platform/stdout.h"

namespace tandrel {

namespace {

const char* kUnableToParse =
    "[ERROR: 01] Attempted to read from config file but was unable to parse:  ";

// The same file read once more in the flat format of earlier releases.
std::optional<TandrelConfigNew> loadLegacy(const ConfigNode& tree) {
  auto legacy = decodeLegacyConfig(tree);
  if (!legacy.ok()) {
    printLine("[ERROR: 02] Unable to determine configuration file format:  " +
              legacy.status().message());
    return std::nullopt;
  }
  if (!validateConfig(legacy.value())) {
    printLine(
        "[ERROR: 03] Legacy configuration file loaded, but settings invalid. Ensure all required "
        "parameters are set correctly for either file or database mode.");
    return std::nullopt;
  }
  auto migrated = migrateConfig(legacy.value());
  if (!migrated.ok()) {
    printLine(
        "[ERROR: 04] Legacy configuration file loaded, but settings found to be invalid during "
        "migration to new schema. Ensure all required parameters are set correctly.");
    return std::nullopt;
  }
  return std::move(migrated.value());
}

std::optional<TandrelConfigNew> loadFromFile(const ConfigNode& tree) {
  auto decoded = decodeConfig(withDefaults(tree));
  if (!decoded.ok()) {
    printLine(kUnableToParse + decoded.status().message());
    return std::nullopt;
  }
  Status valid = Validate(decoded.value());
  if (valid.ok()) return std::move(decoded.value());
  printLine(
      "[WARNING: 01] Attempted read from config file but was not found to be a valid new format. "
      "Trying legacy format... " +
      valid.message());
  return loadLegacy(tree);
}

CommandLine loadAny(const std::vector<std::string>& args) {
  std::error_code ec;
  std::filesystem::path found;
  auto tree = readConfigFile(std::filesystem::current_path(ec), &found);
  if (tree.ok()) {
    setLoadedConfigFile(found.string());
    return {loadFromFile(tree.value())};
  }
  printLine(kUnableToParse + tree.status().message());
  return readCommandLine(args);
}

}  // namespace

CommandLine loadConfig(const std::vector<std::string>& args) {
  CommandLine loaded = loadAny(args);
  if (loaded.config && !checkRunnable(*loaded.config)) loaded.config.reset();
  return loaded;
}

}  // namespace tandrel
