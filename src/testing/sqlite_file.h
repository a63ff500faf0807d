// Test support: a SQLite database in a file of its own, reached through
// the SQLite ODBC driver like any ODBC data source.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "sql/sql_client.h"
#include "testing/temp_dir.h"

namespace tandrel {

class SqliteFile {
 public:
  SqliteFile() {
    auto client = openOdbc(connectionString());
    if (client.ok()) client_ = std::move(client.value());
  }

  // Debian's libsqliteodbc registers the driver as SQLite3.
  std::string connectionString() const { return "Driver=SQLite3;Database=" + dir_.file("cad.db"); }

  // Runs statements one by one, each without a result.
  void exec(std::initializer_list<std::string> statements) {
    ASSERT_TRUE(client_) << "no ODBC client";
    for (const auto& sql : statements) {
      auto rows = client_->query(sql, {});
      ASSERT_TRUE(rows.ok()) << sql << ": " << rows.status().message();
      EXPECT_TRUE(rows.value()->close().ok());
    }
  }

 private:
  TempDirectory dir_{"sqlite_file"};
  std::unique_ptr<SqlClient> client_;
};

}  // namespace tandrel
