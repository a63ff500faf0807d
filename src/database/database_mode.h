// Database mode: polls a SQL Server, MySQL or ODBC database and delivers
// the new rows, or the new vehicle positions, to the cloud service.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/status.h"
#include "config/config.h"
#include "delivery/mode_host.h"
#include "delivery/polls.h"

namespace tandrel {

struct DbWatch;

class DatabaseMode : public RunningMode {
 public:
  DatabaseMode();
  ~DatabaseMode() override;

  // The Database section, and the Avl section for the avl endpoint.
  static bool canRun(const TandrelConfigNew& cfg);

  // Connects and starts the mode's watcher on threads of `host`.
  Status start(const TandrelConfigNew& cfg, ModeHost host) override;

  int64_t waiting(const RelayProgress& progress) const override;
  std::string statusPart(int64_t now) const override;
  void collect(const RelayProgress& progress, ModeMetrics& out) const override;

  PollCounters polls;
  std::atomic<uint64_t> rows{0};  // new rows handed over for delivery

 private:
  std::unique_ptr<DbWatch> watch_;
};

}  // namespace tandrel
