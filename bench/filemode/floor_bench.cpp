// The floor of the relay's CPU per file: the work file mode must do for
// each file whatever its design, done by one plain loop without threads,
// queues or timers. Files are written in batches (not counted); then, phase
// by phase over the batch and counted in this thread's CPU time:
//   events  read the inotify events the writes and the moves brought
//           (the relay's mask: create, write, close after writing, moves...)
//   move    stat the file, move it into the processing directory without
//           replacing a file there (renameat2, RENAME_NOREPLACE)
//   read    open, fstat, read to the end, fstat again, close
//   digest  SHA-512 in base64 (the duplicate check) and base64 of the content
//   remove  stat the file once delivered, remove it
//   log     render the lines the relay logs for one file at the info level,
//           and write them (one write per file: the fewest it can take)
// The HTTPS post is not here: the ceiling measures that part. Apart from
// the phases, and not in their sum:
//   handoff one item handed over the relay's channel to a thread asleep in
//           take(), counted in the CPU of both threads: what a design pays
//           for each move of a file's work from one thread to another
//
//   floor_bench DIR N DATA_BYTES    (DIR: an empty directory, on the file
//                                    system the relay's directory is on)
// Prints the microseconds of CPU per file of each phase, and their sum.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/log.h"
#include "common/cpu_time.h"
#include "text/crypto.h"

using namespace tandrel;

namespace {

constexpr int kBatch = 100;

// CPU microseconds per hand-over: items go back and forth between two
// threads, each waiting in take() for the other's put().
double handoffMicros(int n) {
  Channel<int> there, back;
  std::thread echo([&] {
    for (int i = 0; i < n; ++i) back.put(there.take());
  });
  double t = cpuSeconds();
  for (int i = 0; i < n; ++i) {
    there.put(i);
    back.take();
  }
  t = cpuSeconds() - t;
  echo.join();
  return t * 1e6 / (2.0 * n);
}

void check(bool ok, const char* what) {
  if (ok) return;
  std::perror(what);
  std::exit(1);
}

void writeFile(const std::string& path, const std::string& content) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  check(fd >= 0, "open for writing");
  check(write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()), "write");
  close(fd);
}

// The info lines of one delivered file, in the relay's words.
std::vector<std::string> linesOf(const std::string& path, const std::string& moved) {
  const std::string quoted = "\"" + path + "\"";
  return {
      "EVENT: CREATE        " + quoted + ": true",
      "Ignoring event CREATE as it is not WRITE or CREATE",
      "EVENT: WRITE         " + quoted + ": true",
      "Creating timer",
      "EVENT: CLOSE_WRITE   " + quoted + ": true",
      "Handling event: WRITE         " + quoted,
      "Moving " + path + " to " + moved,
      "EVENT: RENAME        " + quoted + ": true",
      "Sending " + moved +
          " to https://localhost:18443/api/2.2/dispatch/bench?providerToken=**** (proxy = false)",
      "Sent with HTTP code: 200",
      "Removing " + moved};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DIR N DATA_BYTES\n", argv[0]);
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/in", processing = dir + "/processing";
  const int n = std::atoi(argv[2]);
  const size_t bytes = std::strtoul(argv[3], nullptr, 10);
  check(mkdir(dir.c_str(), 0755) == 0 && mkdir(processing.c_str(), 0755) == 0, "mkdir");
  int notify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  check(notify >= 0, "inotify_init1");
  check(inotify_add_watch(notify, dir.c_str(),
                          IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_DELETE | IN_DELETE_SELF |
                              IN_MOVED_FROM | IN_MOVE_SELF | IN_ATTRIB | IN_CLOSE_WRITE) >= 0,
        "inotify_add_watch");
  int log = open((std::string(argv[1]) + "/floor.log").c_str(),
                 O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  check(log >= 0, "open the log");

  enum { kEvents, kMove, kRead, kDigest, kRemove, kLog, kPhases };
  const char* names[kPhases] = {"events", "move", "read", "digest", "remove", "log"};
  double spent[kPhases] = {};
  alignas(inotify_event) char events[64 * 1024];
  std::vector<std::string> paths(kBatch), moved(kBatch), contents(kBatch);
  size_t sink = 0;  // keeps the digests from being optimised away
  for (int done = 0; done < n; done += kBatch) {
    const int count = std::min(kBatch, n - done);
    for (int i = 0; i < count; ++i) {
      paths[i] = dir + "/floor-" + std::to_string(done + i);
      moved[i] = processing + "/floor-" + std::to_string(done + i);
      char head[32];
      int len = std::snprintf(head, sizeof head, "%012d ", done + i);
      writeFile(paths[i],
                std::string(head, len) + std::string(bytes - std::min<size_t>(bytes, len), 'x'));
    }
    double t = threadCpuSeconds();
    while (read(notify, events, sizeof events) > 0) {
    }
    double t2 = threadCpuSeconds();
    spent[kEvents] += t2 - t;
    for (int i = 0; i < count; ++i) {
      struct stat st;
      check(stat(paths[i].c_str(), &st) == 0, "stat");
      check(
          renameat2(AT_FDCWD, paths[i].c_str(), AT_FDCWD, moved[i].c_str(), RENAME_NOREPLACE) == 0,
          "renameat2");
    }
    t = threadCpuSeconds();
    spent[kMove] += t - t2;
    for (int i = 0; i < count; ++i) {
      int fd = open(moved[i].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      check(fd >= 0, "open");
      struct stat st;
      check(fstat(fd, &st) == 0, "fstat");
      contents[i].resize(static_cast<size_t>(st.st_size) + 1);
      ssize_t got = read(fd, contents[i].data(), contents[i].size());
      check(got >= 0 && read(fd, contents[i].data() + got, contents[i].size() - got) == 0, "read");
      contents[i].resize(static_cast<size_t>(got));
      check(fstat(fd, &st) == 0, "fstat");
      close(fd);
    }
    t2 = threadCpuSeconds();
    spent[kRead] += t2 - t;
    for (int i = 0; i < count; ++i)
      sink += sha512Base64(contents[i]).size() + base64Encode(contents[i]).size();
    t = threadCpuSeconds();
    spent[kDigest] += t - t2;
    for (int i = 0; i < count; ++i) {
      struct stat st;
      check(stat(moved[i].c_str(), &st) == 0 && unlink(moved[i].c_str()) == 0, "remove");
    }
    t2 = threadCpuSeconds();
    spent[kRemove] += t2 - t;
    for (int i = 0; i < count; ++i) {
      std::string text;
      for (const auto& line : linesOf(paths[i], moved[i]))
        text += tlog::formatPlain(tlog::Level::Info, line, std::time(nullptr));
      check(write(log, text.data(), text.size()) == static_cast<ssize_t>(text.size()),
            "write the log");
    }
    spent[kLog] += threadCpuSeconds() - t2;
    // The events of the moves are read with the next batch's, the last here.
  }
  double t = threadCpuSeconds();
  while (read(notify, events, sizeof events) > 0) {
  }
  spent[kEvents] += threadCpuSeconds() - t;
  double total = 0;
  for (int p = 0; p < kPhases; ++p) {
    std::printf("%s %.1f\n", names[p], spent[p] * 1e6 / n);
    total += spent[p];
  }
  std::printf("total %.1f\n", total * 1e6 / n);
  std::printf("handoff %.1f\n", handoffMicros(n));
  return sink == 0;
}
