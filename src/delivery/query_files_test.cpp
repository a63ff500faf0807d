/*
 * Runs readOrderedQueryFiles() on real files in a temporary directory and checks the texts
 * returned, their order and the lines logged on the way. Each test writes its files first, reads
 * through the function and then compares the result and the captured log. Failures must come back
 * as the returned error, with nothing logged above info level.
 */
#include "delivery/query_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tandrel {

namespace fs = std::filesystem;

namespace {

class QueryFilesTest : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& content) {
    // Binary mode keeps the line ends as given, since contents are compared byte for byte. The
    // temporary stream closes at the end of the statement, so the file is complete before anything
    // reads it.
    std::ofstream(tmp.file(name), std::ios::binary) << content;
  }
  TempDirectory tmp{"query_files_test"};
  // Bound to what `tmp` returns, so `tmp` has to be declared first: members are initialised in the
  // order of their declaration.
  const std::string& dir = tmp.path();
};

}  // namespace

TEST_F(QueryFilesTest, ReadsMatchingFilesInByteOrderOfTheirNames) {
  write("b.sql", "SELECT 'b'");
  write("a.SQL", "-- leading comment\nSELECT 'a';\nSELECT 2;\n\n");
  write("notes.txt", "not a query");
  write("10.sql", "SELECT 10");
  write("nosql", "SELECT 'no dot'");
  write("Z.sql", "SELECT 'Z'");
  write("empty.sql", "");
  // The name matches the suffix, but the type is looked at first. The file inside must not turn up
  // either: the listing does not descend.
  fs::create_directory(dir + "/old.sql");
  write("old.sql/inner.sql", "SELECT 'inside'");

  LogCapture log;
  // The suffix is given in capitals and matches "b.sql" as well as "a.SQL", because both sides are
  // lower-cased.
  auto queries = readOrderedQueryFiles(dir, "SQL");
  ASSERT_TRUE(queries.ok()) << queries.status().message();
  // Byte order: digits, then capitals, then small letters; contents whole.
  EXPECT_EQ(queries.value(),
            (std::vector<std::string>{"SELECT 10", "SELECT 'Z'",
                                      "-- leading comment\nSELECT 'a';\nSELECT 2;\n\n",
                                      "SELECT 'b'", "", "SELECT 'no dot'"}));

  std::vector<std::string> expected = {
      "Reading query files (with extension sql) from " + dir,
      "Reading query " + dir + "/10.sql",
      "Reading query " + dir + "/Z.sql",
      "Reading query " + dir + "/a.SQL",
      "Reading query " + dir + "/b.sql",
      "Reading query " + dir + "/empty.sql",
      "Reading query " + dir + "/nosql",
      "notes.txt is not a sql file. Skipping",
      "old.sql is a directory. Skipping",
  };
  // Each line is looked up by itself, so this list says nothing about the order of logging.
  for (const auto& piece : expected) {
    auto found = log.matching(piece);
    ASSERT_EQ(found.size(), 1u) << piece;
    EXPECT_TRUE(LogCapture::atLevel(found[0], tlog::Level::Info)) << found[0];
  }
  // Each expected line was found exactly once, so an equal total leaves no room for another.
  EXPECT_EQ(log.lines().size(), expected.size());
}

TEST_F(QueryFilesTest, OtherSuffixesAndNoMatch) {
  write("1.xml", "<a/>");
  write("2.sql", "SELECT 1");
  LogCapture log;
  EXPECT_EQ(readOrderedQueryFiles(dir, "xml").value(), std::vector<std::string>{"<a/>"});
  EXPECT_EQ(log.matching("2.sql is not a xml file. Skipping").size(), 1u);
  // No match is a success with an empty list, not an error.
  EXPECT_TRUE(readOrderedQueryFiles(dir, "json").value().empty());
}

TEST_F(QueryFilesTest, AnUnreadableEntryOrDirectoryGivesTheErrorAndNoList) {
  write("a.sql", "SELECT 1");
  fs::create_directory(dir + "/target");

  // The cases share one directory and run in this order; what one prepares is still there for the
  // next.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string path;
    std::string error;
  } cases[] = {
      {"missing directory", [] {}, dir + "/absent",
       "open " + dir + "/absent: no such file or directory"},
      {"not a directory", [] {}, dir + "/a.sql", "open " + dir + "/a.sql: not a directory"},
      // A link to a directory is taken as a file, which cannot be read.
      {"link to a directory",
       [&] { fs::create_directory_symlink(dir + "/target", dir + "/b.sql"); }, dir,
       "read " + dir + "/b.sql: is a directory"},
      {"dangling link",
       [&] {
         // Removes the link left by the case before. Files are read in byte order and the first
         // error ends the reading, so "b.sql" would otherwise fail before "c.sql" is reached.
         fs::remove(dir + "/b.sql");
         fs::create_symlink(dir + "/gone", dir + "/c.sql");
       },
       dir, "open " + dir + "/c.sql: no such file or directory"},
  };
  for (auto& c : cases) {
    c.prepare();
    LogCapture log;
    auto queries = readOrderedQueryFiles(c.path, "sql");
    ASSERT_FALSE(queries.ok()) << c.name;
    EXPECT_EQ(queries.status().message(), c.error) << c.name;
    for (const auto& line : log.lines()) {
      EXPECT_TRUE(LogCapture::atLevel(line, tlog::Level::Info))
          << c.name << ": errors are returned, not logged";
    }
  }
}

}  // namespace tandrel
