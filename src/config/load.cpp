/*
 * Turns a configuration file, or the command line when no file can be read, into one checked
 * record. The parsed tree is decoded in the current format first; if that record decodes but does
 * not validate, the same tree is decoded again in the legacy format and migrated. Whichever way it
 * came, the record must pass checkRunnable last.
 */
#include "config/load.h"

#include <filesystem>

#include "base/stdout.h"
#include "config/cmdline.h"
#include "config/configfile.h"
#include "config/decode.h"
#include "config/error_texts.h"
#include "config/legacy.h"
#include "config/own_files.h"
#include "config/runnable.h"
#include "config/validate.h"

namespace tandrel {

namespace {

// The same file read once more in the flat format of earlier releases.
std::optional<TandrelConfigNew> loadLegacy(const ConfigNode& tree) {
  auto legacy = decodeLegacyConfig(tree);
  if (!legacy.ok()) {
    printLine(kConfigError02Format + legacy.status().message());
    return std::nullopt;
  }
  if (!validateConfig(legacy.value())) {
    printLine(kConfigError03LegacyInvalid);
    return std::nullopt;
  }
  auto migrated = migrateConfig(legacy.value());
  if (!migrated.ok()) {
    printLine(kConfigError04LegacyMigration);
    return std::nullopt;
  }
  return std::move(migrated.value());
}

std::optional<TandrelConfigNew> loadFromFile(const ConfigNode& tree) {
  auto decoded = decodeConfig(tree);
  // A decode failure ends the load; only a validation failure leads on to loadLegacy.
  if (!decoded.ok()) {
    printLine(kConfigError01Parse + decoded.status().message());
    return std::nullopt;
  }
  Status valid = Validate(decoded.value());
  if (valid.ok()) return std::move(decoded.value());
  printLine(std::string(kConfigWarning01NotNewFormat) + " " + valid.message());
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
  // Reached only when reading failed. A file that was read but refused never falls back to the
  // command line.
  printLine(kConfigError01Parse + tree.status().message());
  return readCommandLine(args);
}

}  // namespace

CommandLine loadConfig(const std::vector<std::string>& args, ModeNeeds needs) {
  CommandLine loaded = loadAny(args);
  // The record may already be absent, so it is tested before it is dereferenced.
  if (loaded.config && !checkRunnable(*loaded.config, needs)) loaded.config.reset();
  return loaded;
}

}  // namespace tandrel
