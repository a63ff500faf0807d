#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
 protected:
  TempDirectory tmp{"files_test"};
  // Initialised from tmp, so it must stay declared after it.
  std::string dir = tmp.path();
};

}  // namespace

TEST_F(FilesTest, ReadsWholeFilesIncludingEmptyAndBinary) {
  std::string big(200000, '\0');
  // As 7 shares no factor with 256, the low byte runs through all 256 values, zero bytes included.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  std::ofstream(dir + "/big", std::ios::binary) << big;
  std::ofstream(dir + "/empty").close();
  EXPECT_EQ(readWholeFile(dir + "/big").value(), big);
  EXPECT_EQ(readWholeFile(dir + "/empty").value(), "");
  EXPECT_EQ(readWholeFile(dir + "/missing").status().message(),
            "open " + dir + "/missing: no such file or directory");
  // A directory can be opened read-only; it is the first read that fails, hence "read" and not
  // "open".
  EXPECT_EQ(readWholeFile(dir).status().message(), "read " + dir + ": is a directory");
}

TEST_F(FilesTest, ReadsFilesWithoutAKnownSize) {
  // A pipe reports size 0: the reader has to grow as the bytes come.
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // More than the 4096 bytes the reader starts with when the size is 0, so its buffer has to
  // double to 8192 and then to 16384.
  std::string sent(10000, 'p');
  // Opening either end of a FIFO waits for the other here, so the writer needs its own thread.
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << sent; });
  auto got = readWholeFile(fifo);
  writer.join();
  EXPECT_EQ(got.value(), sent);
}

TEST_F(FilesTest, ListsNamesInByteOrder) {
  for (const char* name : {"b", "a", "B", "a.txt", "\xc3\xa9"})
    std::ofstream(dir + "/" + name).close();
  fs::create_directory(dir + "/sub");
  // Bytes compare as unsigned: "B" (0x42) comes before "a" (0x61), and the name starting with 0xc3
  // comes after all the ASCII ones.
  EXPECT_EQ(listDirectory(dir).value(),
            (std::vector<std::string>{"B", "a", "a.txt", "b", "sub", "\xc3\xa9"}));
  EXPECT_EQ(listDirectory(dir + "/none").status().message(),
            "open " + dir + "/none: no such file or directory");
}

TEST_F(FilesTest, MakesDirectoriesWithParents) {
  // The umask belongs to the whole process, so it is put back right after the calls. 0777 less 027
  // leaves the 0750 expected below.
  mode_t old = umask(027);
  EXPECT_TRUE(makeDirectories(dir + "/x/y/z", 0777).ok());
  EXPECT_TRUE(makeDirectories(dir + "/x/y/z", 0777).ok());  // exists already
  umask(old);
  struct stat st;
  ASSERT_EQ(stat((dir + "/x/y/z").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  std::ofstream(dir + "/file").close();
  EXPECT_EQ(makeDirectories(dir + "/file", 0777).message(),
            "mkdir " + dir + "/file: not a directory");
  // The missing "sub" makes the function recurse to its parent, which is a file; the error
  // therefore names the parent and not the path asked for.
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
