/*
 * Checks the client settings built from the Database section, and the watch that ends the relay
 * when a database call outlasts its limit. No test needs a server: the settings are plain values,
 * and the watch wraps a StuckClient that can sleep in a chosen call. verifyAndQuery() drives that
 * client through watchCalls(), and an overrun reaches endAsTheRelay() on the watch's own thread.
 * Since that ends the process, the overruns run as death tests.
 */
#include "database/connection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace tandrel {

namespace {

TandrelConfigNew configOf(TandrelConfigDatabaseMode d) {
  TandrelConfigNew cfg;
  cfg.Mode = "database";
  cfg.Database = std::move(d);
  return cfg;
}

TandrelConfigDatabaseMode server(std::string type, std::string user, std::string password,
                                 std::string host, std::optional<int64_t> port, std::string name) {
  TandrelConfigDatabaseMode d;
  d.Type = std::move(type);
  d.User = std::move(user);
  d.Password = std::move(password);
  d.Host = std::move(host);
  d.Port = port;
  d.DatabaseName = std::move(name);
  return d;
}

}  // namespace

TEST(DatabaseSettings, TheSqlServerClientGetsEveryPiece) {
  struct Case {
    std::string host, password, database;
    std::string wantHost;
    std::optional<int> wantPort;
    std::optional<std::string> wantInstance;
  } cases[] = {
      {"db.example", "p@s/s?w:rd%+ x", "CAD Data", "db.example", std::nullopt, std::nullopt},
      {"db:1533", "", "cad", "db", 1533, std::nullopt},
      {"db\\SQLEXPRESS", "$&+,;=", "a&b=c+d", "db", std::nullopt, "SQLEXPRESS"},
      {"db\\SQLEXPRESS:1533", "pw", "cad", "db", 1533, "SQLEXPRESS"},
      {"[::1]:1433", "x", "cad", "::1", 1433, std::nullopt},
  };
  for (auto& c : cases) {
    // Port 99 goes in with every case and is wanted in none. For "db\SQLEXPRESS:1533" the port
    // comes off first, then the host is cut at the backslash into "db" and "SQLEXPRESS".
    auto s = sqlServerSettings(server("mssql", "sa", c.password, c.host, 99, c.database));
    ASSERT_TRUE(s.ok()) << c.host << ": " << s.status().message();
    EXPECT_EQ(s.value().user, "sa");
    EXPECT_EQ(s.value().password, c.password);
    EXPECT_EQ(s.value().host, c.wantHost);
    EXPECT_EQ(s.value().port, c.wantPort) << c.host << ": Database.Port is not used";
    EXPECT_EQ(s.value().instance, c.wantInstance);
    EXPECT_EQ(s.value().database, c.database);
    EXPECT_EQ(s.value().appName, "Varnel Dispatch Tandrel");
  }
  for (const char* host : {"db:x", "db:70000", "db:"}) {
    EXPECT_FALSE(sqlServerSettings(server("mssql", "sa", "pw", host, 1, "cad")).ok()) << host;
  }
}

TEST(DatabaseSettings, TheMariaDbClientGetsEveryPiece) {
  auto s = mariaDbSettings(server("mysql", "u", "p@ss:w/rd?", "10.0.0.5", 3307, "CAD Data/x"));
  ASSERT_TRUE(s.ok()) << s.status().message();
  EXPECT_EQ(s.value().user, "u");
  EXPECT_EQ(s.value().password, "p@ss:w/rd?");
  EXPECT_EQ(s.value().host, "10.0.0.5");
  EXPECT_EQ(s.value().port, 3307);
  EXPECT_EQ(s.value().database, "CAD Data/x");

  s = mariaDbSettings(server("mysql", "", "pw", "db", std::nullopt, "cad"));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.value().user, "");
  EXPECT_EQ(s.value().password, "") << "a password goes only with a user";
  EXPECT_EQ(s.value().host, "db");
  EXPECT_EQ(s.value().port, std::nullopt) << "the client's default port applies";

  EXPECT_FALSE(mariaDbSettings(server("mysql", "u", "", "db", 70000, "cad")).ok());
}

TEST(DatabaseSettings, UnknownTypesOpenNoClient) {
  // The null ending is never called: the type is refused before a watch is made around a client.
  auto db = openDatabase(configOf(server("postgres", "u", "p", "h", 1, "d")), nullptr);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.status().message(), "sql: unknown driver \"postgres\"");
}

namespace {

// A client whose calls return at once, or, when told to, only after far
// longer than any limit of these tests.
struct StuckClient : SqlClient {
  enum class Stuck { None, Verify, Query, Next };
  explicit StuckClient(Stuck stuck) : stuck(stuck) {}

  struct Rows : SqlRows {
    explicit Rows(Stuck stuck) : stuck(stuck) {}
    const std::vector<std::string>& columns() const override { return names; }
    bool next() override {
      hangIf(stuck == Stuck::Next);
      return false;
    }
    Status read(std::vector<std::string>&) override { return Status(); }
    Status close() override { return Status(); }
    Stuck stuck;
    std::vector<std::string> names{"id"};
  };

  static void hangIf(bool stuck) {
    // Far beyond the 600 ms limit, yet finite: without a working watch the call returns and the
    // death test fails instead of hanging.
    if (stuck) std::this_thread::sleep_for(std::chrono::seconds(20));
  }
  Status verify() override {
    hangIf(stuck == Stuck::Verify);
    return Status();
  }
  Result<std::unique_ptr<SqlRows>> query(const std::string&,
                                         const std::vector<SqlParam>&) override {
    hangIf(stuck == Stuck::Query);
    return std::unique_ptr<SqlRows>(new Rows(stuck));
  }
  Stuck stuck;
};

// Runs a verify and one query with its rows, as the poll loop does.
void verifyAndQuery(SqlClient& db) {
  if (!db.verify().ok()) return;
  // Local, so the rows go before the client whose watch they use; their destructor closes them a
  // second time, which StuckClient allows.
  auto rows = db.query("SELECT id FROM calls", {});
  if (!rows.ok()) return;
  while (rows.value()->next()) {
  }
  (void)rows.value()->close();
}

// The watch looks every 75 ms, a quarter of the verify limit, so a stuck query is noticed some 600
// to 675 ms in. The messages round both limits up to whole seconds, hence "within 1 seconds".
constexpr SqlCallLimits kShortLimits{std::chrono::milliseconds(300),
                                     std::chrono::milliseconds(600)};

// As the relay ends: the line, then the exit status.
void endAsTheRelay(const Ending& ending) {
  tlog::write(ending.level, ending.line);
  // Runs on the watch's thread while another is still inside the stuck call, so it leaves without
  // running destructors or exit handlers.
  _exit(ending.status);
}

}  // namespace

TEST(CallWatch, ACallThatNeverReturnsEndsTheRelayWith255) {
  // The watch starts a thread, so the child process runs the test binary anew rather than going on
  // from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    StuckClient::Stuck stuck;
    const char* line;
  } cases[] = {
      {StuckClient::Stuck::Verify,
       R"(\[ERROR - 22\] Error validating connection: no answer from the database server within 1 seconds)"},
      {StuckClient::Stuck::Query,
       R"(\[ERROR - 23\] Unable to execute query: the database driver has waited 1 seconds)"},
      {StuckClient::Stuck::Next, R"(\[ERROR - 23\] Unable to execute query: )"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          auto db = watchCalls(std::make_unique<StuckClient>(c.stuck), kShortLimits, endAsTheRelay);
          verifyAndQuery(*db);
        },
        testing::ExitedWithCode(255), c.line);
  }
}

TEST(CallWatch, CallsThatReturnLeaveNoWatchBehind) {
  // No death test here: a deadline left standing would end the whole test program with 255.
  auto db = watchCalls(std::make_unique<StuckClient>(StuckClient::Stuck::None), kShortLimits,
                       endAsTheRelay);
  verifyAndQuery(*db);
  // Idle for longer than any limit: no call is under way, so nothing ends.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  verifyAndQuery(*db);
}

// The watch looks once a second, but its thread ends with its client at once.
TEST(CallWatch, TheWatchEndsWithItsClient) {
  const SqlCallLimits longLimits{std::chrono::minutes(10), std::chrono::minutes(10)};
  auto db = watchCalls(std::make_unique<StuckClient>(StuckClient::Stuck::None), longLimits,
                       endAsTheRelay);
  verifyAndQuery(*db);
  auto start = std::chrono::steady_clock::now();
  // The period here is a full second, so a watcher that slept it out would usually overrun the 500
  // ms; ending the client has to wake it.
  db.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

}  // namespace tandrel
