#include "database/connection.h"

#include <fmt/format.h>
#include <time.h>

#include <atomic>

#include "base/log.h"
#include "base/stop.h"
#include "base/thread_name.h"
#include "config/error_texts.h"
#include "net/host_port.h"

namespace tandrel {

namespace {

const std::string& textOr(const std::optional<std::string>& v) {
  static const std::string empty;
  return v ? *v : empty;
}

// One thread that ends the relay through `end` when the call under way
// outlasts its deadline. Marking a call costs two atomic stores; the thread
// looks every `period`, until the watch ends.
class CallWatch {
 public:
  CallWatch(std::chrono::nanoseconds period, EndRelay end) : period_(period), end_(std::move(end)) {
    watcher_.start([this](std::stop_token stop) { watch(stop); });
  }

  // Runs `call`; when it lasts beyond `limit`, the relay ends with `line`.
  template <class F>
  auto run(std::chrono::nanoseconds limit, const std::string& line, F call) {
    line_.store(&line, std::memory_order_relaxed);
    // The watcher that sees the deadline sees its line too.
    deadline_.store(coarseNow() + std::chrono::duration_cast<Clock::duration>(limit).count(),
                    std::memory_order_release);
    auto result = call();
    deadline_.store(kNoCall, std::memory_order_release);
    return result;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::rep kNoCall = Clock::rep(-1);

  // The steady clock's reading as of the last timer tick, a few
  // milliseconds behind at most and a fraction of the cost: a poll marks
  // two calls per row, against limits of half a minute and more.
  static Clock::rep coarseNow() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(t.tv_sec) +
                                                       std::chrono::nanoseconds(t.tv_nsec))
        .count();
  }

  void watch(std::stop_token stop) {
    nameThisThread("db-watch");
    while (pauseUnlessStopped(stop, period_)) {
      Clock::rep deadline = deadline_.load(std::memory_order_acquire);
      // Once for the call: where the ending returns (a test), the call goes on.
      if (deadline != kNoCall && Clock::now().time_since_epoch().count() > deadline &&
          deadline_.compare_exchange_strong(deadline, kNoCall))
        end_(unreachableEnding(*line_.load()));
    }
  }

  std::atomic<Clock::rep> deadline_{kNoCall};
  std::atomic<const std::string*> line_{nullptr};
  std::chrono::nanoseconds period_;
  EndRelay end_;
  ThreadGroup watcher_;  // last: it starts with everything above in place, and ends first
};

class WatchedRows : public SqlRows {
 public:
  WatchedRows(std::unique_ptr<SqlRows> rows, CallWatch& watch, std::chrono::nanoseconds limit,
              const std::string& line)
      : rows_(std::move(rows)), watch_(watch), limit_(limit), line_(line) {}
  ~WatchedRows() override { (void)close(); }

  const std::vector<std::string>& columns() const override { return rows_->columns(); }
  bool next() override {
    return watch_.run(limit_, line_, [&] { return rows_->next(); });
  }
  Status read(std::vector<std::string>& values) override {
    return watch_.run(limit_, line_, [&] { return rows_->read(values); });
  }
  Status close() override {
    return watch_.run(limit_, line_, [&] { return rows_->close(); });
  }

 private:
  std::unique_ptr<SqlRows> rows_;
  CallWatch& watch_;
  std::chrono::nanoseconds limit_;
  const std::string& line_;
};

class WatchedClient : public SqlClient {
 public:
  WatchedClient(std::unique_ptr<SqlClient> client, SqlCallLimits limits, EndRelay end)
      : client_(std::move(client)),
        limits_(limits),
        verifyLine_(kError22ValidateConnection +
                    fmt::format("no answer from the database server within {} seconds",
                                wholeSeconds(limits.verify))),
        callLine_(kError23ExecuteQuery +
                  fmt::format("the database driver has waited {} seconds for the server and does "
                              "not give up; the relay ends so that it starts afresh",
                              wholeSeconds(limits.call))),
        // A second is fine enough for limits of half a minute and more.
        watch_(std::min<std::chrono::nanoseconds>(std::chrono::seconds(1), limits.verify / 4),
               std::move(end)) {}

  Status verify() override {
    return watch_.run(limits_.verify, verifyLine_, [&] { return client_->verify(); });
  }

  Result<std::unique_ptr<SqlRows>> query(const std::string& text,
                                         const std::vector<SqlParam>& params) override {
    auto rows = watch_.run(limits_.call, callLine_, [&] { return client_->query(text, params); });
    if (!rows.ok()) return rows;
    return std::unique_ptr<SqlRows>(
        new WatchedRows(std::move(rows.value()), watch_, limits_.call, callLine_));
  }

 private:
  static int64_t wholeSeconds(std::chrono::nanoseconds d) {
    return std::chrono::ceil<std::chrono::seconds>(d).count();
  }

  std::unique_ptr<SqlClient> client_;
  SqlCallLimits limits_;
  std::string verifyLine_, callLine_;
  CallWatch watch_;
};

}  // namespace

SqlCallLimits sqlCallLimits() {
  // A slow scheduler must not beat the client's own limit to it.
  constexpr std::chrono::seconds kGrace{5};
  auto connect = sqlTimeLimit(kSqlConnectLimit);
  auto silence = sqlTimeLimit(kSqlSilenceLimit);
  // A query may find its connection lost, connect anew and wait out the
  // silence there; FreeTDS waits it out twice (the query, then its cancel).
  return {connect + kGrace, 2 * (connect + silence) + kGrace};
}

std::unique_ptr<SqlClient> watchCalls(std::unique_ptr<SqlClient> client, SqlCallLimits limits,
                                      EndRelay end) {
  return std::make_unique<WatchedClient>(std::move(client), limits, std::move(end));
}

std::string databaseType(const TandrelConfigNew& cfg) {
  std::string type = cfg.Database ? cfg.Database->Type : "";
  if (type.ends_with("-nowhere")) type.resize(type.size() - 8);
  return type;
}

Result<SqlServerSettings> sqlServerSettings(const TandrelConfigDatabaseMode& d) {
  auto address = splitHostPort(textOr(d.Host));
  if (!address.ok()) return address.status();
  SqlServerSettings s;
  s.host = address.value().host;
  s.port = address.value().port;
  if (size_t slash = s.host.find('\\'); slash != std::string::npos) {
    s.instance = s.host.substr(slash + 1);
    s.host.resize(slash);
  }
  s.user = textOr(d.User);
  s.password = textOr(d.Password);
  s.database = textOr(d.DatabaseName);
  s.appName = kDatabaseAppName;
  return s;
}

Result<MariaDbSettings> mariaDbSettings(const TandrelConfigDatabaseMode& d) {
  std::string address = textOr(d.Host);
  if (d.Port) address += ":" + std::to_string(*d.Port);
  auto split = splitHostPort(address);
  if (!split.ok()) return split.status();
  MariaDbSettings s;
  s.user = textOr(d.User);
  if (!s.user.empty()) s.password = textOr(d.Password);  // a password belongs to a user
  s.host = split.value().host;
  s.port = split.value().port;
  s.database = textOr(d.DatabaseName);
  return s;
}

namespace {

Result<std::unique_ptr<SqlClient>> openClient(const TandrelConfigNew& cfg) {
  std::string type = databaseType(cfg);
  if (type == "odbc") return openOdbc(textOr(cfg.Database->OdbcUri));
  if (type == "mssql") {
    auto s = sqlServerSettings(*cfg.Database);
    if (!s.ok()) return s.status();
    return openSqlServer(s.value());
  }
  if (type == "mysql") {
    auto s = mariaDbSettings(*cfg.Database);
    if (!s.ok()) return s.status();
    return openMariaDb(s.value());
  }
  return Status::Error("sql: unknown driver \"" + (cfg.Database ? cfg.Database->Type : "") + "\"");
}

}  // namespace

Result<std::unique_ptr<SqlClient>> openDatabase(const TandrelConfigNew& cfg, EndRelay end,
                                                SqlCallLimits limits) {
  auto client = openClient(cfg);
  if (!client.ok()) return client;
  return watchCalls(std::move(client.value()), limits, std::move(end));
}

Result<std::unique_ptr<SqlClient>> connectDatabase(const TandrelConfigNew& cfg,
                                                   const EndRelay& end) {
  tlog::info("Connecting to database...");
  // Every client masks the password and connection string in its errors;
  // these are for errors of our own that might quote them.
  std::string password = cfg.Database ? cfg.Database->Password.value_or("") : "";
  auto mask = [&](const std::string& text) { return tlog::maskSecret(text, password); };
  auto db = openDatabase(cfg, end);
  if (!db.ok()) return Status::Error(kError21OpenConnection + mask(db.status().message()));
  Status st = db.value()->verify();
  if (!st.ok()) return Status::Error(kError22ValidateConnection + mask(st.message()));
  return db;
}

}  // namespace tandrel
