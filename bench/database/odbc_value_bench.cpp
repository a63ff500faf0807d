// Large text values read through SQLite's ODBC driver: how long one row
// holding a value of each size takes to read.
//
//   odbc_value_bench DIR [MIB...]   (default sizes 1 2 4 30)
//
// The database is DIR/values.db. Each value is ASCII text (hex digits), so
// its size in bytes is its size in characters.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "sql/sql_client.h"

using namespace tandrel;

namespace {

bool run(SqlClient& db, const std::string& text) {
  auto rows = db.query(text, {});
  if (!rows.ok()) {
    std::fprintf(stderr, "%s: %s\n", text.c_str(), rows.status().message().c_str());
    return false;
  }
  return rows.value()->close().ok();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: odbc_value_bench DIR [MIB...]\n");
    return 2;
  }
  std::vector<long> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::stol(argv[i]));
  if (sizes.empty()) sizes = {1, 2, 4, 30};
  const std::string path = std::string(argv[1]) + "/values.db";
  std::remove(path.c_str());
  auto db = openOdbc("Driver=SQLite3;Database=" + path);
  if (!db.ok() || !run(*db.value(), "CREATE TABLE v (mib INTEGER, s TEXT)")) return 1;
  for (long mib : sizes) {
    const long bytes = mib << 20;
    if (!run(*db.value(), "INSERT INTO v VALUES (" + std::to_string(mib) + ", hex(randomblob(" +
                              std::to_string(bytes / 2) + ")))"))
      return 1;
  }
  for (long mib : sizes) {
    auto start = std::chrono::steady_clock::now();
    auto rows = db.value()->query("SELECT s FROM v WHERE mib = " + std::to_string(mib), {});
    std::vector<std::string> values;
    if (!rows.ok() || !rows.value()->next() || !rows.value()->read(values).ok()) {
      std::fprintf(stderr, "reading the %ld MiB value failed\n", mib);
      return 1;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    (void)rows.value()->close();
    std::printf("%ld MiB text value: read in %.3f s (%zu bytes arrived)\n", mib, s,
                values[0].size());
    std::fflush(stdout);
  }
  return 0;
}
