// dispatch-tandrelctl, the administrator's tool beside the relay: `check`
// tries a configuration and every peer it names before the relay is
// (re)started, `status` shows what waits and since when. The relay's own
// command line is read only when no configuration file exists, so the
// tool is an executable of its own. It reads the configuration as the
// relay does, from the working directory or the one -C names.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/modes.h"
#include "base/errno_text.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/stdout.h"
#include "config/config.h"
#include "config/dump.h"
#include "config/error_texts.h"
#include "config/load.h"
#include "config/own_files.h"
#include "ctl/check_line.h"
#include "ctl/checks.h"
#include "ctl/status.h"
#include "delivery/heartbeat.h"
#include "delivery/http_send.h"
#include "net/host_port.h"

namespace tandrel {

namespace {

const char* kUsage =
    "usage: dispatch-tandrelctl check [-C DIR] [--state-directory DIR] [--json]\n"
    "       dispatch-tandrelctl status [-C DIR] [--state-directory DIR] [--metrics HOST:PORT] "
    "[--json]";

struct Options {
  std::string command;
  std::optional<std::string> configDirectory;
  std::optional<std::string> stateDirectory;
  std::optional<std::string> metrics;
  bool json = false;
};

std::optional<Options> parseOptions(int argc, char** argv) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || (args[0] != "check" && args[0] != "status")) return std::nullopt;
  o.command = args[0];
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (a == "--json") {
      o.json = true;
    } else if (a == "-C" || a == "--state-directory" ||
               (a == "--metrics" && o.command == "status")) {
      auto v = value();
      if (!v) return std::nullopt;
      (a == "-C" ? o.configDirectory : a == "--metrics" ? o.metrics : o.stateDirectory) = *v;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

// What `run` prints on standard output, kept instead of printed: the
// loader's lines go into the JSON object, which must stay the only output.
std::string captureStdout(const std::function<void()>& run) {
  std::fflush(stdout);
  const int memory = memfd_create("stdout", MFD_CLOEXEC);
  const int saved = dup(STDOUT_FILENO);
  if (memory < 0 || saved < 0 || dup2(memory, STDOUT_FILENO) < 0) {
    run();
    return {};
  }
  run();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    ssize_t n = pread(memory, buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  close(memory);
  return text;
}

// The configuration with the relay's own loader and start-up checks; the
// report says why not, the loader's lines printed (or kept for JSON).
std::optional<TandrelConfigNew> loadChecked(CheckReport& report, bool json) {
  const char* name = "configuration";
  const char* remedy = "mend it before the relay starts again";
  CommandLine loaded;
  auto load = [&loaded] {
    loaded = loadConfig({"dispatch-tandrel"}, modeCanRun);
    if (!loaded.config) printLine(kError01ParseConfig);
  };
  std::string lines;
  if (json) {
    lines = captureStdout(load);
  } else {
    load();
  }
  if (!loaded.config) {
    while (!lines.empty() && lines.back() == '\n') lines.pop_back();
    report.add(
        failed(name, json ? lines : "the relay cannot use it (the lines above say why)", remedy));
    return std::nullopt;
  }
  for (Status st :
       {checkSendSettings(loaded.config->Cloud), checkHeartbeatUrl(loaded.config->Cloud)}) {
    if (!st.ok()) {
      report.add(failed(name, maskSecrets(st.message(), configSecrets(*loaded.config)), remedy));
      return std::nullopt;
    }
  }
  return loaded.config;
}

int runCheck(const Options& o) {
  CheckReport loading(o.json, {});
  auto cfg = loadChecked(loading, o.json);
  if (!cfg) {
    loading.finish();
    return 1;
  }
  CheckReport report(o.json, configSecrets(*cfg));
  report.add(passed("configuration", loadedConfigFile() + ", " + cfg->Mode + " mode"));
  checkCloud(*cfg, report);
  switch (*relayMode(cfg->Mode)) {
    case RelayMode::File: checkFileDirectories(*cfg, report); break;
    case RelayMode::Database:
      checkDatabase(*cfg, report);
      checkStateDirectory(*cfg, report);
      break;
    case RelayMode::Flex:
      checkFlex(*cfg, report);
      checkStateDirectory(*cfg, report);
      break;
  }
  report.finish();
  return report.allOk() ? 0 : 1;
}

int runStatus(const Options& o) {
  CheckReport loading(o.json, {});
  auto cfg = loadChecked(loading, o.json);
  if (!cfg) {
    loading.finish();
    return 1;
  }
  auto metrics = o.metrics ? metricsAddress(o.metrics->c_str())
                           : metricsAddress(std::getenv("TANDREL_METRICS_LISTEN"));
  printStatus(*cfg, o.json, metrics);
  return 0;
}

}  // namespace

int ctlMain(int argc, char** argv) {
  // The configuration, with its secrets, is read next.
  keepMemoryFromDumps();
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    printLine(kUsage);
    return 0;
  }
  auto options = parseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "%s\n", kUsage);
    return 2;
  }
  // The relay's code logs as it goes; the tool's lines say what matters.
  tlog::setSink([](std::string_view) { return Status(); });
  if (options->stateDirectory) {
    std::error_code ec;
    const std::string dir = std::filesystem::absolute(*options->stateDirectory, ec).string();
    setenv("STATE_DIRECTORY", dir.c_str(), 1);
  }
  if (options->configDirectory && chdir(options->configDirectory->c_str()) != 0) {
    std::fprintf(stderr, "dispatch-tandrelctl: cannot enter %s: %s\n",
                 options->configDirectory->c_str(), errnoText(errno).c_str());
    return 1;
  }
  return options->command == "check" ? runCheck(*options) : runStatus(*options);
}

}  // namespace tandrel

int main(int argc, char** argv) { return tandrel::ctlMain(argc, argv); }
