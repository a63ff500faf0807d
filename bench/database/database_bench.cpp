// The database poll on its own: one poll of a local MariaDB table whose rows
// are all new, then polls that find the same rows again (all of them
// duplicates) while the cache holds more and more other entries.
//
//   database_bench PORT USER PASSWORD DATABASE [EXTRA_ENTRIES...]
//
// The table `calls` must exist (bench/database/run.py fills it). Log lines go
// to /tmp/database_bench.log, as they would to a log file. With
// DATABASE_BENCH_SERVER_PID set to the server's process, the first poll's
// report shows the server's CPU time meanwhile: both share the machine's
// cores.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/log.h"
#include "base/memory.h"
#include "common/cpu_time.h"
#include "database/connection.h"
#include "database/db_watcher.h"

using namespace tandrel;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

long threadMinorFaults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

// User and system CPU seconds of another process (0 when it cannot be read).
double processCpuSeconds(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t end = text.rfind(')');  // the command name may hold spaces
  if (end == std::string::npos) return 0;
  std::istringstream fields(text.substr(end + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long peakRssKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// When the poll's thread wrote its "Serialized rows" line: every row read,
// written as JSON and looked up in the cache.
std::atomic<Clock::rep> serializedAt{0};
std::atomic<double> serializedCpu{0};

struct PollFigures {
  double seconds;        // from the start until the item was taken (or the poll ended)
  double cpu;            // CPU seconds of the process meanwhile
  double threadCpu;      // of those, the poll's own thread
  double serialized;     // seconds until the rows were serialized (0: not logged)
  double serializedCpu;  // the poll thread's CPU seconds until then
  long faults;           // page faults of the poll's thread (first touches of new memory)
  size_t size;           // of the item handed over; 0: none
};

PollFigures timedPoll(DbPoll& poll) {
  std::atomic<bool> done = false;
  std::atomic<double> threadCpu = 0;
  std::atomic<long> faults = 0;
  serializedAt = 0;
  double cpu = cpuSeconds();
  Clock::time_point start = Clock::now();
  std::thread t([&] {
    long before = threadMinorFaults();
    pollDatabase(poll, 0);  // reference time 0: every row is newer
    faults = threadMinorFaults() - before;
    threadCpu = threadCpuSeconds();
    done = true;
  });
  Clock::time_point taken{};
  size_t size = 0;
  while (!done) {
    if (auto item = poll.sendChannel.takeFor(std::chrono::milliseconds(5))) {
      taken = Clock::now();
      // Rows that wait in a file are encoded as they are sent.
      size = item->DataFile ? (item->DataFile->status().st_size + 2) / 3 * 4 : item->Data.size();
    }
  }
  Clock::time_point end = size ? taken : Clock::now();
  t.join();
  Clock::rep at = serializedAt;
  return {seconds(end - start),
          cpuSeconds() - cpu,
          threadCpu,
          at ? seconds(Clock::duration(at) - start.time_since_epoch()) : 0,
          at ? serializedCpu.load() : 0,
          faults,
          size};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: database_bench PORT USER PASSWORD DATABASE [EXTRA_ENTRIES...]\n");
    return 2;
  }
  returnLargeBlocksToTheSystem();  // as the relay does
  auto* log = std::fopen("/tmp/database_bench.log", "w");
  tlog::setSink([log](std::string_view line) {
    if (line.substr(0, 100).find("Serialized rows: ") != std::string_view::npos) {
      serializedCpu = threadCpuSeconds();  // the sink runs on the thread that logs
      serializedAt = Clock::now().time_since_epoch().count();
    }
    std::fwrite(line.data(), 1, line.size(), log);
    return Status();
  });

  TandrelConfigNew cfg;
  cfg.Mode = "database";
  cfg.Cloud.Endpoint = "dispatch";
  auto& d = cfg.Database.emplace();
  d.Type = "mysql";
  d.Host = "127.0.0.1";
  d.Port = std::stoi(argv[1]);
  d.User = argv[2];
  d.Password = argv[3];
  d.DatabaseName = argv[4];
  d.PollingInterval = 1;
  // A call that never returns ends the benchmark as it would end the relay.
  auto db = openDatabase(cfg, [](const Ending& ending) {
    std::fprintf(stderr, "%s\n", ending.line.c_str());
    std::_Exit(ending.status);
  });
  if (!db.ok() || !db.value()->verify().ok()) {
    std::fprintf(stderr, "cannot connect to the database\n");
    return 1;
  }
  const std::vector<std::string> queries = {"SELECT * FROM calls WHERE created > @DateVal"};
  CacheManager cache{std::chrono::seconds(20)};
  SendChannel channel;
  DbPoll poll{cfg, queries, *db.value(), cache, channel};
  poll.spillDirectory = "/tmp";  // a disk, as the relay's state directory

  const char* serverPid = std::getenv("DATABASE_BENCH_SERVER_PID");
  long before = peakRssKib();
  double serverCpu = serverPid ? processCpuSeconds(std::atol(serverPid)) : 0;
  PollFigures first = timedPoll(poll);
  if (serverPid) serverCpu = processCpuSeconds(std::atol(serverPid)) - serverCpu;
  std::printf(
      "first poll, every row new: %.3f s from the query to the item taken, %.3f s CPU (item %.1f "
      "MiB); peak RSS %ld MiB (%ld MiB before the poll)\n",
      first.seconds, first.cpu, first.size / 1048576.0, peakRssKib() / 1024, before / 1024);
  std::printf(
      "  the poll's thread: %.3f s CPU; rows read, serialized and cached after %.3f s (%.3f s "
      "CPU), the rest (log line, base64, hand-over) %.3f s CPU; %ld page faults\n",
      first.threadCpu, first.serialized, first.serializedCpu, first.threadCpu - first.serializedCpu,
      first.faults);
  if (serverPid) std::printf("  the MariaDB server meanwhile: %.2f s CPU\n", serverCpu);

  long added = 0;
  for (int i = 5; i <= argc; ++i) {
    long extra = i < argc ? std::stol(argv[i]) : 0;
    PollFigures again = timedPoll(poll);
    std::printf(
        "poll of the same rows (all duplicates), %ld other entries in the cache: %.3f s, %.3f s "
        "CPU%s\n",
        added, again.seconds, again.cpu, again.size ? " (an item was handed over!)" : "");
    std::fflush(stdout);
    // Entries of the size of a row, all distinct.
    for (long k = 0; k < extra; ++k) {
      cache.AddToCache("{\"address\":\"" + std::to_string(k) + " Main St\",\"id\":\"x" +
                       std::to_string(k) + "\",\"kind\":\"Structure fire\",\"unit\":\"E12\"}");
    }
    added += extra;
  }
  std::printf("peak RSS of the benchmark process: %ld MiB\n", peakRssKib() / 1024);
  std::fclose(log);
  return 0;
}
