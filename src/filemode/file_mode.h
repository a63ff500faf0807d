// File mode: delivers the files written into a watched directory.
#pragma once

#include <memory>

#include "base/status.h"
#include "config/config.h"
#include "delivery/mode_host.h"

namespace tandrel {

struct FileModeState;

class FileMode : public RunningMode {
 public:
  FileMode();
  ~FileMode() override;

  // Prepares the processing directory, then, on threads of `host`, queues
  // the files already waiting (unless Files.NoScan) and watches Files.Path
  // until the relay stops.
  Status start(const TandrelConfigNew& cfg, ModeHost host) override;

  int64_t waiting(const RelayProgress& progress) const override;
  std::string statusPart(int64_t now) const override;
  void collect(const RelayProgress& progress, ModeMetrics& out) const override;

  // The files waiting to be sent again.
  Gauge keptFiles{0};

 private:
  std::unique_ptr<FileModeState> state_;
};

}  // namespace tandrel
