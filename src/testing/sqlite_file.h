// Test support: a SQLite database in a file of its own, reached through
// the SQLite ODBC driver like any ODBC data source.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/sql_client.h"

class SqliteFile {
 public:
  SqliteFile() {
    char tmpl[] = "/tmp/sqlite_file.XXXXXX";
    dir_ = mkdtemp(tmpl);
    auto client = openOdbc(connectionString());
    if (client.ok()) client_ = std::move(client.value());
  }
  ~SqliteFile() { std::filesystem::remove_all(dir_); }

  // Debian's libsqliteodbc registers the driver as SQLite3.
  std::string connectionString() const { return "Driver=SQLite3;Database=" + dir_ + "/cad.db"; }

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
  std::string dir_;
  std::unique_ptr<SqlClient> client_;
};
