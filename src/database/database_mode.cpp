/*
 * Runs database polling as one of the relay's modes: it refuses a configuration that lacks a
 * needed section, starts the watcher and reports its counts. canRun() has to pass before start(),
 * as the polls read the Avl section unchecked for the avl endpoint. The polling thread updates
 * polls and rows through pointers, so this object must outlive that thread.
 */
#include "database/database_mode.h"

#include "base/stdout.h"
#include "config/endpoint.h"
#include "config/error_texts.h"
#include "database/db_watcher.h"
#include "delivery/state_directory.h"
#include "delivery/status_text.h"

namespace tandrel {

// Defined here, where DbWatch is complete, as its unique_ptr needs for deletion.
DatabaseMode::DatabaseMode() = default;
DatabaseMode::~DatabaseMode() = default;

bool DatabaseMode::canRun(const TandrelConfigNew& cfg) {
  bool ok = true;
  // Goes on after a failure, so one run prints both missing sections.
  auto reject = [&](const char* line) {
    printLine(line);
    ok = false;
  };
  if (!cfg.Database) reject(kConfigError07DatabaseSection);
  if (endpointNamed(cfg.Cloud.Endpoint) == Endpoint::Avl && !cfg.Avl) {
    reject(kConfigError08AvlSection);
  }
  return ok;
}

Status DatabaseMode::start(const TandrelConfigNew& cfg, ModeHost host) {
  // Comes before dbWatcher(), which loads the checkpoint and starts the spool.
  if (Status st = takeStateDirectory(host.progress); !st.ok()) return st;
  auto watch = dbWatcher(cfg, host, polls, rows);
  if (!watch.ok()) return watch.status();
  watch_ = std::move(watch.value());
  return Status();
}

int64_t DatabaseMode::waiting(const RelayProgress& progress) const {
  return progress.spooled.load();
}

std::string DatabaseMode::statusPart(int64_t now) const {
  return grouped(rows.load()) + " rows, " + agoText("poll", polls.last.load(), now) + ", ";
}

void DatabaseMode::collect(const RelayProgress& progress, ModeMetrics& out) const {
  addSpoolMetrics(progress, out);
  addPollMetrics(polls, out);
  out.own.push_back({"tandrel_rows_total",
                     "New database rows handed over for delivery.",
                     MetricKind::Counter,
                     {valueSample(rows)}});
}

}  // namespace tandrel
