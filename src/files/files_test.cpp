/*
 * Runs the file helpers against real files, FIFOs, links and directories in a temporary directory.
 * Many checks compare the whole error text, because the operation named in it shows which system
 * call failed. The later tests cover the naming rules: numberedName alone, then moves and copies
 * that must step past names already taken. Where the umask matters, a test sets it just around the
 * call and puts it back, since it applies to the whole process.
 */
#include "files/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/temp_dir.h"

namespace tandrel {

namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
 protected:
  // Must come before `dir`, which is initialized from it.
  TempDirectory tmp{"files_test"};
  std::string dir = tmp.path();
};

}  // namespace

TEST_F(FilesTest, ReadsWholeFilesIncludingEmptyAndBinary) {
  std::string big(200000, '\0');
  // 7 shares no factor with 256, so the pattern runs through all byte values, NUL included, before
  // it repeats.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  std::ofstream(dir + "/big", std::ios::binary) << big;
  std::ofstream(dir + "/empty").close();
  EXPECT_EQ(readWholeFile(dir + "/big").value(), big);
  // A size of 0 gives a 4096-byte buffer; the first read returns 0 and the result is cut to
  // nothing.
  EXPECT_EQ(readWholeFile(dir + "/empty").value(), "");
  EXPECT_EQ(readWholeFile(dir + "/missing").status().message(),
            "open " + dir + "/missing: no such file or directory");
  // Opening a directory for reading succeeds; it is the read that fails, hence "read" and not
  // "open".
  EXPECT_EQ(readWholeFile(dir).status().message(), "read " + dir + ": is a directory");
}

TEST_F(FilesTest, ReadsFilesWithoutAKnownSize) {
  // A pipe reports size 0: the reader has to grow as the bytes come.
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string sent(10000, 'p');
  // Needs its own thread: opening a FIFO blocks until the other end is opened as well. The 10000
  // bytes make the buffer double twice, from 4096 to 8192 to 16384.
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << sent; });
  auto got = readWholeFile(fifo);
  writer.join();
  EXPECT_EQ(got.value(), sent);
}

TEST_F(FilesTest, ListsNamesInByteOrder) {
  // Strings compare as unsigned bytes, so the name starting with 0xc3 sorts after the ASCII ones,
  // and "B" before "a".
  for (const char* name : {"b", "a", "B", "a.txt", "\xc3\xa9"})
    std::ofstream(dir + "/" + name).close();
  fs::create_directory(dir + "/sub");
  EXPECT_EQ(listDirectory(dir).value(),
            (std::vector<std::string>{"B", "a", "a.txt", "b", "sub", "\xc3\xa9"}));
  EXPECT_EQ(listDirectory(dir + "/none").status().message(),
            "open " + dir + "/none: no such file or directory");
}

TEST_F(FilesTest, MakesDirectoriesWithParents) {
  mode_t old = umask(027);
  EXPECT_TRUE(makeDirectories(dir + "/x/y/z", 0777).ok());
  EXPECT_TRUE(makeDirectories(dir + "/x/y/z", 0777).ok());  // exists already
  umask(old);
  struct stat st;
  ASSERT_EQ(stat((dir + "/x/y/z").c_str(), &st), 0);
  // 0777 less the umask 027 leaves 0750.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  std::ofstream(dir + "/file").close();
  EXPECT_EQ(makeDirectories(dir + "/file", 0777).message(),
            "mkdir " + dir + "/file: not a directory");
  // The error names "file", not "file/sub": makeDirectories turns to the parent first and stops
  // there, since it exists but is no directory.
  EXPECT_EQ(makeDirectories(dir + "/file/sub", 0777).message(),
            "mkdir " + dir + "/file: not a directory");
}

TEST_F(FilesTest, RenameAndRemoveErrorTexts) {
  EXPECT_EQ(renamePath(dir + "/a", dir + "/b").message(),
            "rename " + dir + "/a " + dir + "/b: no such file or directory");
  EXPECT_EQ(removePath(dir + "/a").message(), "remove " + dir + "/a: no such file or directory");
  EXPECT_EQ(statPath(dir + "/a").status().message(),
            "stat " + dir + "/a: no such file or directory");
}

TEST_F(FilesTest, ReadsOnlyRegularFilesAndNeverWaitsForAWriter) {
  std::ofstream(dir + "/call.xml") << "<call/>";
  struct stat after;
  EXPECT_EQ(readRegularFile(dir + "/call.xml", &after).value(), "<call/>");
  // The 7 bytes of "<call/>": readRegularFile sets the size from what it read, not from the later
  // fstat.
  EXPECT_EQ(after.st_size, 7);
  // Nothing ever writes to this FIFO, so an open that waited for a writer would hang the test
  // here.
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  EXPECT_EQ(readRegularFile(dir + "/fifo").status().message(),
            "open " + dir + "/fifo: not a regular file");
  EXPECT_EQ(readRegularFile("/dev/null").status().message(), "open /dev/null: not a regular file");
  // Unlike readWholeFile, which fails at the read, this refuses a directory by its type right
  // after opening it.
  EXPECT_EQ(readRegularFile(dir).status().message(), "open " + dir + ": not a regular file");
  EXPECT_EQ(readRegularFile(dir + "/none").status().message(),
            "open " + dir + "/none: no such file or directory");
}

// A link is refused as it is opened, not after a look at it, so a file
// swapped for a link between the two is refused too.
TEST_F(FilesTest, NeverOpensThroughASymbolicLink) {
  std::ofstream(dir + "/secret") << "token";
  ASSERT_EQ(symlink((dir + "/secret").c_str(), (dir + "/call.xml").c_str()), 0);
  // The target does not exist, yet the link itself is what is reported: O_NOFOLLOW refuses it
  // without looking up where it leads.
  ASSERT_EQ(symlink("none", (dir + "/dangling.xml").c_str()), 0);
  for (const char* name : {"/call.xml", "/dangling.xml"}) {
    const std::string path = dir + name;
    const std::string refused = "open " + path + ": a symbolic link";
    EXPECT_EQ(readRegularFile(path).status().message(), refused);
    EXPECT_EQ(openRegularFile(path).status().message(), refused);
    EXPECT_EQ(OpenFile::open(path).status().message(), refused);
    // statLink describes the link instead of following it, so it succeeds even for the dangling
    // one.
    auto status = statLink(path);
    ASSERT_TRUE(status.ok());
    EXPECT_TRUE(S_ISLNK(status.value().st_mode));
  }
  EXPECT_EQ(statLink(dir + "/none").status().message(),
            "lstat " + dir + "/none: no such file or directory");
  // The refusal concerns the link, not its target, which still reads under its own name.
  EXPECT_EQ(readRegularFile(dir + "/secret").value(), "token");
}

// The last dot decides: "call.v2.xml" is split before ".xml". A dot at the very start marks no
// extension, so ".profile" gets its number at the end, while "call." keeps its trailing dot last.
TEST(NumberedName, KeepsTheExtensionLast) {
  struct Case {
    const char* name;
    int n;
    const char* want;
  } cases[] = {
      {"call.xml", 1, "call.xml"},         {"call.xml", 2, "call~2.xml"},
      {"call.v2.xml", 3, "call.v2~3.xml"}, {"README", 2, "README~2"},
      {".profile", 2, ".profile~2"},       {"call.", 2, "call~2."},
  };
  for (const auto& c : cases) EXPECT_EQ(numberedName(c.name, c.n), c.want) << c.name << " " << c.n;
}

TEST_F(FilesTest, MovesAndCopiesNeverReplaceAWaitingFile) {
  fs::create_directory(dir + "/processing");
  const std::string processing = dir + "/processing";
  std::ofstream(processing + "/call.xml") << "waiting";
  // The source has the same name each time. "call.xml" is taken by the waiting file, so "second"
  // lands in "call~2.xml", and "third" finds both taken and lands in "call~3.xml".
  for (const char* version : {"second", "third"}) {
    std::ofstream(dir + "/call.xml") << version;
    auto moved = moveNoReplace(dir + "/call.xml", processing, "call.xml");
    ASSERT_TRUE(moved.ok()) << moved.status().message();
  }
  std::ofstream(dir + "/call.xml") << "fourth";
  auto in = openRegularFile(dir + "/call.xml");
  ASSERT_TRUE(in.ok());
  // Starts as true, so that the false expected below must have been set by copyNoReplace.
  bool writing = true;
  auto copied = copyNoReplace(in.value(), processing, "call.xml", &writing);
  // copyNoReplace reads from the descriptor but leaves it open; closing it is up to the caller.
  close(in.value());
  ASSERT_TRUE(copied.ok()) << copied.status().message();
  EXPECT_EQ(copied.value(), processing + "/call~4.xml");
  EXPECT_FALSE(writing);
  EXPECT_EQ(readWholeFile(processing + "/call.xml").value(), "waiting");
  EXPECT_EQ(readWholeFile(processing + "/call~2.xml").value(), "second");
  EXPECT_EQ(readWholeFile(processing + "/call~3.xml").value(), "third");
  EXPECT_EQ(readWholeFile(processing + "/call~4.xml").value(), "fourth");
  // A copy, unlike the moves above, leaves its source in place.
  EXPECT_EQ(readWholeFile(dir + "/call.xml").value(), "fourth");
  // Only a taken name leads on to the next number; a missing source ends the search at the first,
  // so the error names "none" without a number.
  EXPECT_EQ(moveNoReplace(dir + "/none", processing, "none").status().message(),
            "rename " + dir + "/none " + processing + "/none: no such file or directory");
}

TEST_F(FilesTest, ACopyIsNeverMoreReadableThanItsSource) {
  // The wanted mode is the source's less the mask: 0644 under 027 gives 0640, and 0666 under 022
  // gives 0644.
  struct Case {
    mode_t source, mask, want;
  } cases[] = {
      {0600, 022, 0600},  // a private call file stays private
      {0640, 022, 0640}, {0644, 027, 0640}, {0666, 022, 0644}, {0400, 0, 0400},
  };
  const std::string processing = dir + "/processing";
  fs::create_directory(processing);
  for (const auto& c : cases) {
    const std::string src = dir + "/call.xml";
    std::ofstream(src) << "<call/>";
    // chmod ignores the umask, so the source has exactly the mode of the case.
    ASSERT_EQ(chmod(src.c_str(), c.source), 0);
    auto in = openRegularFile(src);
    ASSERT_TRUE(in.ok());
    bool writing = false;
    // Set after the source is made and restored before anything is asserted, so a failing case
    // does not leave it behind.
    mode_t old = umask(c.mask);
    auto copied = copyNoReplace(in.value(), processing, "call.xml", &writing);
    umask(old);
    close(in.value());
    ASSERT_TRUE(copied.ok()) << copied.status().message();
    struct stat st;
    ASSERT_EQ(stat(copied.value().c_str(), &st), 0);
    // 07777 takes in the set-id and sticky bits too, which the copy must not have either.
    EXPECT_EQ(st.st_mode & 07777, c.want) << std::oct << c.source << " umask " << c.mask;
    // Frees the name, so each case starts with an empty target directory.
    fs::remove(copied.value());
    fs::remove(src);
  }
}

TEST_F(FilesTest, CopyIntoAMissingDirectoryFailsWhenCreating) {
  std::ofstream(dir + "/call.xml") << "x";
  auto in = openRegularFile(dir + "/call.xml");
  ASSERT_TRUE(in.ok());
  bool writing = true;
  auto copied = copyNoReplace(in.value(), dir + "/gone", "call.xml", &writing);
  close(in.value());
  EXPECT_EQ(copied.status().message(), "open " + dir + "/gone/call.xml: no such file or directory");
  // The unnamed file could not be created in the missing directory, so no writing had begun. The
  // error still names the path the copy would have had.
  EXPECT_FALSE(writing);
}

}  // namespace tandrel
