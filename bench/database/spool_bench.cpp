// What the spool costs per item: keeping a failed delivery (its record
// written whole and flushed to the disk) and reading it back to send it
// again, for N items of a given body size, in a directory on the disk the
// relay's state directory would be on.
// Usage: spool_bench [N] [BODY_BYTES] [DIR]   (defaults 1200 2000 ./spool-bench)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/log.h"
#include "delivery/spool.h"

using namespace tandrel;

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1200;
  const size_t bytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2000;
  const std::string dir = argc > 3 ? argv[3] : "spool-bench";
  std::filesystem::remove_all(dir);
  tlog::setSink([](std::string_view) { return Status(); });  // the error lines are not the cost

  TandrelConfigCloud cloud;
  cloud.Endpoint = "dispatch";
  auto spool = Spool::open(dir, cloud);
  if (!spool.ok()) {
    std::fprintf(stderr, "%s\n", spool.status().message().c_str());
    return 1;
  }
  WorkerData item;
  item.Path = "cad";
  item.LogAsRows = true;
  const std::string body(bytes, 'x');

  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) spool.value()->keep(item, body);
  double keepUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;

  // Reading back as the resend loop does: a new run opens the spool, and
  // each record is read and decoded.
  start = Clock::now();
  auto queue = DiskQueue::open(dir, kSpoolLimitBytes);
  size_t read = 0;
  for (const auto& id : queue.value()->ids()) {
    auto record = queue.value()->read(id);
    if (record.ok() && decodeSpooledItem(record.value()).ok()) ++read;
  }
  double readUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
  std::printf("spool: %d items of %zu bytes: keep %.0f us each (write, fsync, rename, fsync dir), "
              "read back %.1f us each (%zu read)\n",
              n, bytes, keepUs, readUs, read);
  std::filesystem::remove_all(dir);
  return 0;
}
