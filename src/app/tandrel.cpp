// The relay's entry point: banner, configuration, logging, workers, then the
// watcher of the configured mode on the main thread.
#include <string>
#include <thread>
#include <vector>

#include "app/ending.h"
#include "app/modes.h"
#include "config/config.h"
#include "config/dump.h"
#include "config/error_texts.h"
#include "config/load.h"
#include "config/mode.h"
#include "config/own_files.h"
#include "delivery/heartbeat.h"
#include "delivery/http_send.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/rotating_writer.h"
#include "platform/stdout.h"
#include "platform/url.h"

namespace tandrel {

namespace {

const char* kNotice = "(c) Varnel. All rights reserved.";

void registerSecrets(const TandrelConfigNew& cfg) {
  tlog::addSecret(cfg.Cloud.ProviderToken);
  if (cfg.Cloud.HTTPProxyURL) {
    if (auto pw = urlPassword(*cfg.Cloud.HTTPProxyURL)) tlog::addSecret(*pw);
  }
  if (cfg.Database) {
    if (cfg.Database->Password) tlog::addSecret(*cfg.Database->Password);
    if (cfg.Database->OdbcUri) tlog::addSecret(*cfg.Database->OdbcUri);
  }
}

void logToFile(const std::string& configured) {
  RotatingWriterOptions options;
  options.path = logFilePath(configured);
  auto* writer = new RotatingWriter(options);  // lives as long as the process
  tlog::setSink([writer](std::string_view line) { return writer->write(line); });
  printLine(std::string("Varnel Dispatch Tandrel Version ") + Version + ". " + kNotice);
  printLine("Logging to " + configured);
  printLine("CTRL-C to terminate");
}

// What each send worker and the heartbeat would find wrong at their start,
// checked once before any of them starts, so that its line is written once.
void checkCloudSettings(const TandrelConfigCloud& cloud) {
  if (Status st = checkSendSettings(cloud); !st.ok()) endRelay(fatalEnding(st.message()));
  if (Status st = checkHeartbeatUrl(cloud); !st.ok()) {
    endRelay({tlog::Level::Panic, st.message(), 2});
  }
}

}  // namespace

int relayMain(int argc, char** argv) {
  returnLargeBlocksToTheSystem();
  tlog::info(std::string(68, '-'));
  tlog::info(std::string("Varnel Dispatch-Tandrel Version ") + Version + ". " + kNotice);

  auto loaded = loadConfig(std::vector<std::string>(argv, argv + argc));
  if (!loaded.config) {
    if (!loaded.help) printLine(kError01ParseConfig);
    exitRelay(0);
  }
  auto& cfg = *new TandrelConfigNew(std::move(*loaded.config));  // read by every thread until exit
  registerSecrets(cfg);

  if (cfg.Verbose) {
    printLine("--- Logging verbosely ---");
    tlog::setLevel(tlog::Level::Debug);
  }
  if (cfg.LogFile) logToFile(*cfg.LogFile);

  tlog::info("Config:");
  tlog::info(configDump(cfg));
  tlog::info("starting up with {} Workers", cfg.Workers);

  checkCloudSettings(cfg.Cloud);
  auto& sendChannel = *new SendChannel();
  for (int64_t w = 1; w <= cfg.Workers; ++w) {
    std::thread(sendWorker, std::ref(sendChannel), std::cref(cfg.Cloud)).detach();
  }
  std::thread(heartbeatWorker, std::cref(cfg.Cloud)).detach();

  // Validation admits only the modes of the registry, and each has its row.
  Status st = findMode(*relayMode(cfg.Mode)).run(cfg, sendChannel, endRelay);
  if (!st.ok()) endRelay(fatalEnding(st.message()));
  exitRelay(0);
}

}  // namespace tandrel

int main(int argc, char** argv) { return tandrel::relayMain(argc, argv); }
