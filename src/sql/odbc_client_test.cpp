// The ODBC client against a real driver (SQLite's).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sql/sql_client.h"
#include "testing/sqlite_file.h"

namespace tandrel {

namespace {

// Every row of `text` run with `params`.
std::vector<std::vector<std::string>> fetchAll(SqlClient& db, const std::string& text,
                                               const std::vector<SqlParam>& params = {},
                                               std::vector<std::string>* columns = nullptr) {
  // A failed query is recorded here and then yields no rows. The check is EXPECT because ASSERT
  // returns without a value, which a function returning rows cannot do.
  auto rows = db.query(text, params);
  EXPECT_TRUE(rows.ok()) << rows.status().message();
  if (!rows.ok()) return {};
  // Copied now, since the names belong to the rows object, which is gone when this helper returns.
  if (columns) *columns = rows.value()->columns();
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> values;
  // next() is false at the end and also when a fetch fails, so a broken fetch shows up only as
  // missing rows. Callers therefore have to check the rows they get.
  while (rows.value()->next()) {
    Status st = rows.value()->read(values);
    EXPECT_TRUE(st.ok()) << st.message();
    out.push_back(values);
  }
  EXPECT_TRUE(rows.value()->close().ok());
  return out;
}

}  // namespace

TEST(OdbcClient, ValuesBecomeTexts) {
  SqliteFile file;
  std::string longText;
  // Each round adds three UTF-16 units, or 6 bytes, so the value takes 30,000 bytes against a
  // first read of 8192 and readLong has to loop.
  for (int i = 0; i < 5000; ++i)
    longText += "é🚒";  // past one read buffer, surrogate pairs included
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it survives only if integers are
  // read as characters. 0.000025 has the exponent -5, below the -4 where sqlFloatText stops using
  // the plain form.
  file.exec(
      {"CREATE TABLE t (i INTEGER, big INTEGER, r REAL, s TEXT, b BLOB, n TEXT, ts TIMESTAMP, d DATE)",
       "INSERT INTO t VALUES (-42, 9007199254740993, 0.000025, 'Fire <&> ü 🚒', x'FF00', NULL, "
       "'2024-02-29 13:14:15.5', '2024-02-29')",
       "INSERT INTO t (s) VALUES ('" + longText + "')"});
  auto db = openOdbc(file.connectionString());
  ASSERT_TRUE(db.ok());
  std::vector<std::string> columns;
  auto rows = fetchAll(*db.value(), "SELECT * FROM t", {}, &columns);
  EXPECT_EQ(columns, (std::vector<std::string>{"i", "big", "r", "s", "b", "n", "ts", "d"}));
  ASSERT_EQ(rows.size(), 2u);
  // The blob needs its length of 2 given, or the string would end before the NUL byte. The
  // fraction loses its trailing zeros, and a plain date becomes midnight.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"-42", "9007199254740993", "2.5e-05", "Fire <&> ü 🚒",
                                               std::string("\xff\x00", 2), "",
                                               "2024-02-29T13:14:15.5Z", "2024-02-29T00:00:00Z"}));
  EXPECT_EQ(rows[1][3].size(), longText.size());
  // Compared inside EXPECT_TRUE so that a failure does not print both long texts.
  EXPECT_TRUE(rows[1][3] == longText) << "the long text differs";
  EXPECT_EQ(rows[1][0], "") << "NULL is empty text";
}

// Values of several MiB arrive whole, texts and binary data alike, NUL
// bytes in binary data included.
TEST(OdbcClient, LargeValuesArriveWhole) {
  SqliteFile file;
  std::string text;
  // Each line carries its own offset, so a piece lost, repeated or swapped between reads changes
  // the text.
  while (text.size() < (5u << 20))
    text += "Structure fire, 🚒 ü <" + std::to_string(text.size()) + ">\n";
  std::string blob, hex;
  // The pattern repeats every 251 bytes, which divides no power of two, so a shift by such a
  // buffer size cannot go unnoticed.
  for (size_t i = 0; i < (3u << 20); ++i) blob += static_cast<char>(i % 251);  // NUL bytes too
  for (unsigned char c : blob) hex += fmt::format("{:02x}", c);
  file.exec(
      {"CREATE TABLE t (s TEXT, b BLOB)", "INSERT INTO t VALUES ('" + text + "', x'" + hex + "')"});
  auto db = openOdbc(file.connectionString());
  ASSERT_TRUE(db.ok());
  auto rows = fetchAll(*db.value(), "SELECT s, b FROM t");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].size(), text.size());
  EXPECT_TRUE(rows[0][0] == text) << "the text differs";
  EXPECT_EQ(rows[0][1].size(), blob.size());
  EXPECT_TRUE(rows[0][1] == blob) << "the binary value differs";
}

TEST(OdbcClient, BindsTimestampsAndTexts) {
  SqliteFile file;
  file.exec({"CREATE TABLE calls (id INTEGER, created TIMESTAMP)",
             "INSERT INTO calls VALUES (1, '2024-02-29 13:00:00')",
             "INSERT INTO calls VALUES (2, '2024-02-29 13:00:01')",
             "INSERT INTO calls VALUES (3, '2024-02-29 14:00:00')"});
  auto db = openOdbc(file.connectionString());
  ASSERT_TRUE(db.ok());
  // Both bounds in the query are strict: call 1 equals `from` and drops out, call 3 lies after
  // `to`, and only call 2 remains.
  SqlTimestamp from{2024, 2, 29, 13, 0, 0}, to{2024, 2, 29, 13, 59, 59};
  auto rows =
      fetchAll(*db.value(), "SELECT id, ? AS label FROM calls WHERE created > ? AND created < ?",
               {std::string("ü"), from, to});
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"2", "ü"}}));
}

TEST(OdbcClient, ErrorsNameTheProblemButNeverTheConnectionString) {
  SqliteFile file;
  auto db = openOdbc(file.connectionString());
  ASSERT_TRUE(db.ok());
  auto bad = db.value()->query("SELEC nonsense", {});
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.status().message().find("syntax error"), std::string::npos)
      << bad.status().message();
  // The query after a failed one works on the same client.
  EXPECT_EQ(fetchAll(*db.value(), "SELECT 1 AS one"),
            (std::vector<std::vector<std::string>>{{"1"}}));

  const std::string secret = "Driver=NoSuchDriver;PWD=hunter2";
  // openOdbc only prepares the shared ODBC environment; the driver is first looked for when
  // verify() connects.
  auto none = openOdbc(secret);
  ASSERT_TRUE(none.ok()) << "nothing connects before the first use";
  Status st = none.value()->verify();
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.message().find("Can't open lib 'NoSuchDriver'"), std::string::npos) << st.message();
  EXPECT_EQ(st.message().find(secret), std::string::npos) << st.message();
}

// FreeTDS ends a braced value at the first "};" (a '}' before anything else
// is kept as written; the TDS stand-in's tests show such a password arriving
// whole), so a value holding "};" is refused before anything connects.
TEST(OdbcClient, SqlServerRefusesAValueFreeTdsWouldCut) {
  SqlServerSettings s{"db.example.org", 1433, std::nullopt, "relay", "pw};x", "CAD", "app"};
  auto db = openSqlServer(s);
  ASSERT_FALSE(db.ok());
  // The message names the setting but not its value, so the password stays out of it.
  EXPECT_EQ(db.status().message(),
            "the FreeTDS driver cannot take a password that contains \"};\"");
  // Holds '}' and ';' but never one right after the other, so it passes; no server is needed
  // because opening does not connect.
  s.password = "pw}x;{y";
  EXPECT_TRUE(openSqlServer(s).ok());
}

}  // namespace tandrel
