// The relay's entry point: banner, configuration, logging, then the relay
// until SIGTERM or SIGINT stops it.
#include <optional>
#include <string>
#include <vector>

#include "app/exit.h"
#include "app/modes.h"
#include "app/relay.h"
#include "app/service_notify.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/stdout.h"
#include "base/stop.h"
#include "base/time_scale.h"
#include "config/config.h"
#include "config/dump.h"
#include "config/error_texts.h"
#include "config/load.h"
#include "config/own_files.h"
#include "delivery/heartbeat.h"
#include "delivery/http_send.h"
#include "files/rotating_writer.h"
#include "text/timefmt.h"

namespace tandrel {

namespace {

const char* kNotice = "(c) Varnel. All rights reserved.";

void registerSecrets(const TandrelConfigNew& cfg) {
  for (const std::string& secret : configSecrets(cfg)) tlog::addSecret(secret);
}

// The log goes to the rotating writer for as long as the caller keeps it.
class LogToFile {
 public:
  explicit LogToFile(const std::string& configured) : writer_(options(configured)) {
    tlog::setSink([this](std::string_view line) { return writer_.write(line); });
    printLine(std::string("Varnel Dispatch Tandrel Version ") + Version + ". " + kNotice);
    printLine("Logging to " + configured);
    printLine("CTRL-C to terminate");
  }
  ~LogToFile() { tlog::setSink(nullptr); }
  LogToFile(const LogToFile&) = delete;
  LogToFile& operator=(const LogToFile&) = delete;

 private:
  static RotatingWriterOptions options(const std::string& configured) {
    RotatingWriterOptions o;
    o.path = logFilePath(configured);
    return o;
  }
  RotatingWriter writer_;
};

// Ends a start that a setting of the configuration makes impossible, after
// telling systemd why (the line holds no secret).
[[noreturn]] void endStart(const Ending& ending) {
  notifyStartFailure(ending.line);
  endRelay(ending);
}

// What each send worker and the heartbeat would find wrong at their start,
// checked once before any of them starts, so that its line is written once.
void checkCloudSettings(const TandrelConfigCloud& cloud) {
  if (Status st = checkSendSettings(cloud); !st.ok()) endStart(fatalEnding(st.message()));
  if (Status st = checkHeartbeatUrl(cloud); !st.ok()) {
    endStart({tlog::Level::Panic, st.message(), 2});
  }
  // Call data and the token then go to whoever answers for the host: the
  // log says so once, not only through the dump.
  if (cloud.IgnoreSSLErrors.value_or(false)) {
    tlog::warning(
        "Cloud.IgnoreSSLErrors is true: deliveries do not check the cloud service's "
        "certificate or host name (the heartbeat and the WebSocket still do)");
  }
}

// Runs the relay until a stop signal, then stops it; the status to exit with.
int runRelay(const TandrelConfigNew& cfg) {
  Relay relay(cfg);
  Status started = startRelay(relay);
  if (!started.ok()) endRelay(fatalEnding(started.message()));
  if (relay.mode->nothingToRun) exitRelay(0);
  const char* signal = waitForStopSignal();
  const auto limit = scaledPause(kStopLimit);
  tlog::info("Stopping: {} received; no new work is taken, deliveries under way have {} to finish",
             signal, formatDuration(limit.count()));
  if (!stopRelay(relay, limit)) {
    tlog::info("Stopped: deliveries still under way are kept for the next start");
    exitRelay(0);
  }
  tlog::info("Stopped");
  return 0;
}

}  // namespace

int relayMain(int argc, char** argv) {
  // Before any thread starts, so that every thread inherits the mask.
  blockStopSignals();
  // Before the configuration, with its secrets, is read.
  keepMemoryFromDumps();
  returnLargeBlocksToTheSystem();
  tlog::info(std::string(68, '-'));
  tlog::info(std::string("Varnel Dispatch-Tandrel Version ") + Version + ". " + kNotice);

  // The first line that loading prints says why it failed: the file's
  // syntax error, the key that is not valid, the section that is missing.
  std::string why;
  watchPrintedLines([&why](std::string_view text) {
    if (why.empty()) why = text.substr(0, text.find('\n'));
  });
  auto loaded = loadConfig(std::vector<std::string>(argv, argv + argc), modeCanRun);
  watchPrintedLines(nullptr);
  if (!loaded.config) {
    if (!loaded.help) {
      printLine(kError01ParseConfig);
      notifyStartFailure(why);
    }
    exitRelay(0);
  }
  const TandrelConfigNew cfg = std::move(*loaded.config);

  if (cfg.Verbose) {
    printLine("--- Logging verbosely ---");
    tlog::setLevel(tlog::Level::Debug);
  }
  std::optional<LogToFile> logFile;
  if (cfg.LogFile) logFile.emplace(*cfg.LogFile);

  tlog::info("Config:");
  tlog::info(configDump(cfg));
  // After the dump, which masks its secret fields itself: masking its text
  // would also mask a key or value that happens to equal a secret (the key
  // "Server" for the password "Server") and so tell the secret.
  registerSecrets(cfg);
  tlog::info("starting up with {} Workers", cfg.Workers);
  checkCloudSettings(cfg.Cloud);
  return runRelay(cfg);
}

}  // namespace tandrel

int main(int argc, char** argv) { return tandrel::relayMain(argc, argv); }
