// One poll against a real ODBC source (SQLite's driver).
#include "database/db_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "delivery/payload.h"
#include "testing/log_capture.h"
#include "testing/sqlite_file.h"
#include "testing/temp_dir.h"
#include "text/crypto.h"

namespace tandrel {

using namespace std::chrono_literals;

namespace {

// A message as the plain log form writes it inside its quotes.
std::string quoted(const std::string& msg) {
  // Puts a backslash before each double quote and backslash, so {"id":"2"} is looked for as
  // {\"id\":\"2\"}.
  std::string out;
  for (char c : msg) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

class DbPollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file.exec({"CREATE TABLE calls (id INTEGER, name TEXT, lat TEXT, lon TEXT)",
               "INSERT INTO calls VALUES (1, 'Fire', '45.3', '-93.15')",
               "INSERT INTO calls VALUES (2, 'EMS', '44.0', '-93.0')"});
    cfg.Mode = "database";
    cfg.Cloud.Endpoint = "dispatch";
    cfg.Database.emplace();
    cfg.Database->Type = "odbc";
    cfg.Database->OdbcUri = file.connectionString();
    cfg.Database->PollingInterval = 1;
    auto opened = openOdbc(file.connectionString());
    // A failure here returns from SetUp, and GoogleTest then skips the test body, so no test goes
    // on with a null db.
    ASSERT_TRUE(opened.ok());
    db = std::move(opened.value());
  }

  // Runs one poll and takes every item it hands over.
  std::vector<WorkerData> poll(const std::vector<std::string>& queries, time_t* ts = nullptr) {
    return pollWith(cache, queries, ts);
  }
  std::vector<WorkerData> pollWith(CacheManager& seen, const std::vector<std::string>& queries,
                                   time_t* ts = nullptr) {
    SendChannel channel;
    DbPoll p{cfg, queries, *db, seen, channel};
    p.spillDirectory = spillDirectory;
    p.rowsInMemory = rowsInMemory;
    std::atomic<bool> done = false;
    time_t result = 0;
    std::thread t([&] {
      result = pollDatabase(p, 0).value();
      done = true;
    });
    std::vector<WorkerData> items;
    while (!done) {
      if (auto item = channel.takeFor(20ms)) items.push_back(std::move(*item));
    }
    t.join();
    if (ts) *ts = result;
    return items;
  }

  SqliteFile file;
  TandrelConfigNew cfg;
  std::unique_ptr<SqlClient> db;
  CacheManager cache{std::chrono::hours(1)};
  std::string spillDirectory = "state";
  size_t rowsInMemory = kRowsHeldInMemory;
};

// The delivery's data as a send worker reads it: in memory, or encoded
// from the rows' file as it is sent.
std::string dataOf(const WorkerData& item) {
  if (!item.DataFile) return item.Data;
  auto data = readWhole(base64FileBody("", item.DataFile, ""));
  EXPECT_TRUE(data.ok()) << data.status().message();
  return data.ok() ? data.value() : "";
}

}  // namespace

TEST_F(DbPollTest, NewRowsOfAllQueriesTravelTogetherOnce) {
  LogCapture log;
  time_t before = time(nullptr);
  time_t ts = 0;
  // The first query returns row 2, the second rows 1 and 2. By then row 2 is in the cache, so the
  // one array holds 2 before 1, each once.
  auto items = poll(
      {"SELECT id, name FROM calls WHERE id = 2", "SELECT id, name FROM calls ORDER BY id"}, &ts);
  ASSERT_EQ(items.size(), 1u);
  const std::string json = R"([{"id":"2","name":"EMS"},{"id":"1","name":"Fire"}])";
  EXPECT_EQ(items[0].Data, base64Encode(json));
  EXPECT_EQ(items[0].Path, "odbc");
  EXPECT_TRUE(items[0].Keep);
  EXPECT_EQ(items[0].ModTime, static_cast<double>(ts));
  EXPECT_GE(ts, before);
  EXPECT_EQ(log.matching(quoted("Serialized rows: " + json)).size(), 1u);
  EXPECT_EQ(log.matching(quoted(R"(Ignoring cached record: {"id":"2","name":"EMS"})")).size(), 1u);

  LogCapture again;
  EXPECT_TRUE(poll({"SELECT id, name FROM calls ORDER BY id"}).empty());
  EXPECT_EQ(again.matching("Ignoring cached record: ").size(), 2u);
  EXPECT_EQ(again.matching("Query returned no results").size(), 1u);

  // Delivered rows before, between and after new ones leave no trace.
  cfg.Database->DatabaseName = "CAD";
  file.exec({"INSERT INTO calls VALUES (3, 'Rescue', '', '')",
             "INSERT INTO calls VALUES (4, 'Ladder', '', '')"});
  LogCapture third;
  // Rows 2 and 1 are cached, which leaves 4 and 3. The comma depends on the count of new rows, not
  // of rows read, so the skipped ones add none.
  items = poll({"SELECT id, name FROM calls ORDER BY id % 2, id"});  // 2, 4, 1, 3
  ASSERT_EQ(items.size(), 1u);
  const std::string newRows = R"([{"id":"4","name":"Ladder"},{"id":"3","name":"Rescue"}])";
  EXPECT_EQ(items[0].Data, base64Encode(newRows));
  EXPECT_EQ(items[0].Path, "CAD");
  EXPECT_EQ(third.matching(quoted("Serialized rows: " + newRows)).size(), 1u);
}

// Whatever the rows (a few, tens of thousands, one of megabytes with no
// ASCII byte in it), the log line and the delivery's data hold the same
// JSON array, byte for byte: held in memory, waiting in a file (here past
// 64 bytes; past kRowsHeldInMemory in the relay), or in memory again where
// no file can be made.
TEST_F(DbPollTest, TheLogLineAndTheDataHoldTheSameRowsWhateverTheirShape) {
  std::string many = "[", wide = "[{\"v\":\"";
  for (int i = 1; i <= 60000; ++i) {
    if (i > 1) many += ",";
    many += R"({"id":")" + std::to_string(i) + R"(","place":"Main St \u0026 3rd \"north\" ü 🚒"})";
  }
  many += "]";
  for (int i = 0; i < (5 << 20) / 2; ++i) wide += "ü";
  wide += "\"}]";
  const struct {
    std::string query;
    std::string json;
  } cases[] = {
      {"SELECT 'say \"hi\" \\ ' || char(10) AS a, NULL AS b",
       R"([{"a":"say \"hi\" \\ \n","b":""}])"},
      {"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) "
       "SELECT i AS id, 'Main St & 3rd \"north\" ü 🚒' AS place FROM n",
       many},
      {"SELECT replace(hex(zeroblob(" + std::to_string((5 << 20) / 2) + ")), '00', 'ü') AS v",
       wide},
  };
  TempDirectory dir("db-poll");
  const struct {
    const char* what;
    std::string directory;
    size_t limit;
    bool fileMade;
  } setups[] = {
      {"in memory", dir.path(), kRowsHeldInMemory, true},
      {"in a file", dir.path(), 64, true},
      {"no file can be made", dir.path() + "/missing", 64, false},
  };
  for (const auto& setup : setups) {
    SCOPED_TRACE(setup.what);
    spillDirectory = setup.directory;
    rowsInMemory = setup.limit;
    CacheManager seen{std::chrono::hours(1)};
    for (const auto& c : cases) {
      LogCapture log;
      auto items = pollWith(seen, {c.query});
      ASSERT_EQ(items.size(), 1u) << c.query;
      const bool past = c.json.size() > setup.limit;
      EXPECT_EQ(items[0].DataFile != nullptr, past && setup.fileMade);
      EXPECT_TRUE(dataOf(items[0]) == base64Encode(c.json)) << c.query;
      std::string written;
      for (const auto& piece : log.lines()) written += piece;
      const std::string line = " msg=\"" + quoted("Serialized rows: " + c.json) + "\"\n";
      const size_t at = written.find(line);
      EXPECT_NE(at, std::string::npos) << c.query;
      EXPECT_EQ(written.find(line, at + 1), std::string::npos) << c.query;
      const std::string kept =
          "Unable to keep the poll's rows in a file, they are held in memory: open " +
          setup.directory + ": ";
      EXPECT_EQ(log.matching(kept).size(), past && !setup.fileMade ? 1u : 0u);
    }
  }
}

TEST_F(DbPollTest, AFailingQueryContributesNothing) {
  LogCapture log;
  // The error is logged and the loop over the queries goes on, so the second query's row is still
  // sent.
  auto items = poll({"SELECT * FROM missing", "SELECT id FROM calls WHERE id = 1"});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Data, base64Encode(R"([{"id":"1"}])"));
  auto failed = log.matching("[ERROR - 23] Unable to execute query: ");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find("no such table"), std::string::npos) << failed[0];
  EXPECT_TRUE(LogCapture::atLevel(failed[0], tlog::Level::Error));
}

TEST_F(DbPollTest, PositionsOneItemEachDuplicatesAndUnwritableOnesSkipped) {
  cfg.Cloud.Endpoint = "avl";
  cfg.Avl.emplace();
  cfg.Avl->IdField = "unit";
  cfg.Avl->LatitudeField = "lat";
  cfg.Avl->LongitudeField = "lon";
  file.exec({"INSERT INTO calls VALUES (7, 'Fire again', '45.3', '-93.15')",
             "INSERT INTO calls VALUES (5, 'Nowhere', 'NaN', '1')",
             "INSERT INTO calls VALUES (6, 'No fix', NULL, NULL)"});
  LogCapture log;
  // The name column makes every raw row distinct, so row 7 passes the row check and is dropped
  // only when its position JSON equals row 1's. Row 5 converts to a number, but JSON has no NaN.
  // Row 6 has NULLs, read as empty text, hence the two spaces in the expected latitude line.
  auto items = poll({"SELECT 'E' || (id % 2) AS unit, lat, lon, name FROM calls ORDER BY id"});
  ASSERT_EQ(items.size(), 2u);
  // Positions go out as plain JSON, not as Base64 like the rows of other endpoints.
  EXPECT_EQ(items[0].Data,
            R"({"altitude":"","speed":"","latitude":45.3,"longitude":-93.15,"deviceNumber":"E1"})");
  EXPECT_EQ(items[1].Data,
            R"({"altitude":"","speed":"","latitude":44,"longitude":-93,"deviceNumber":"E0"})");
  EXPECT_TRUE(items[0].Keep);
  EXPECT_EQ(log.matching("Not sending cached data").size(), 1u) << "row 7 has row 1's position";
  EXPECT_EQ(
      log.matching("[ERROR - 26] Failed to create JSON for AVL row: json: unsupported value: NaN")
          .size(),
      1u);
  EXPECT_EQ(log.matching("[ERROR - 29] Unable to convert returned latitude  to float").size(), 1u);
}

}  // namespace tandrel
