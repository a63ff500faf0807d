/*
 * Exercises findOwnFiles, which takes a configuration path and an optional log path, and
 * ownFileKind, which then classifies a path as "configuration file", "log file" or null. The
 * fixture builds a real directory tree with a symbolic link in it, but no configuration or log
 * file, so the matches rest on directories and names alone. Two of the tests change state of the
 * whole process, the working directory or TMPDIR, and put it back.
 */
#include "filemode/own_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"

namespace tandrel {

namespace fs = std::filesystem;

namespace {

// Restores the working directory that a test changed.
class InDirectory {
 public:
  // The member is initialised before the body runs, so it holds the directory from before the
  // change.
  explicit InDirectory(const std::string& dir) : saved_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~InDirectory() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

}  // namespace

class OwnFileKind : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.file("logs"));
    fs::create_directory_symlink(dir_.path(), dir_.file("link"));
  }
  TempDirectory dir_{"own-files"};
};

TEST_F(OwnFileKind, MatchesTheConfigurationAndLogFilesByDirectoryAndName) {
  OwnFiles own = findOwnFiles(dir_.file("config.yaml"), dir_.file("relay.log"));
  struct Case {
    std::string path;
    const char* kind;  // null: not one of ours
  };
  const Case cases[] = {
      {dir_.file("config.yaml"), "configuration file"},
      {dir_.file("link/config.yaml"), "configuration file"},  // same directory through a link
      {dir_.file("logs/../config.yaml"), "configuration file"},
      {dir_.file("relay.log"), "log file"},
      {dir_.file("relay-2024-05-01T13-45-00.123.log"), "log file"},
      {dir_.file("relay-2024-05-01T13-45-00.123.log.gz"), "log file"},
      {dir_.file("config.yml"), nullptr},  // another candidate, not the one loaded
      {dir_.file("config.yaml.new"), nullptr},
      {dir_.file("relay.log.1"), nullptr},
      {dir_.file("relay-2024-05-01.log"), nullptr},
      {dir_.file("call.xml"), nullptr},
      {dir_.file("logs/config.yaml"), nullptr},  // same name, another directory
      {dir_.file("logs/relay.log"), nullptr},
      {dir_.file("missing/config.yaml"), nullptr},
  };
  for (const auto& c : cases) {
    const char* kind = ownFileKind(own, c.path);
    // Null becomes "none" on both sides, since a std::string cannot be built from a null pointer
    // and comparing the bare pointers would compare addresses.
    EXPECT_EQ(kind ? std::string(kind) : "none", c.kind ? std::string(c.kind) : "none") << c.path;
  }
}

TEST_F(OwnFileKind, RelativeNamesAreTakenFromTheWorkingDirectory) {
  InDirectory in(dir_.path());
  OwnFiles own = findOwnFiles(dir_.file("config.json"), std::string("logs/relay.log"));
  EXPECT_STREQ(ownFileKind(own, "config.json"), "configuration file");
  EXPECT_STREQ(ownFileKind(own, "./config.json"), "configuration file");
  EXPECT_STREQ(ownFileKind(own, dir_.file("logs/relay.log")), "log file");
  EXPECT_STREQ(ownFileKind(own, "logs/relay-2024-05-01T13-45-00.123.log.gz"), "log file");
  // The log file was named in logs/, so its name directly in the working directory is a different
  // file.
  EXPECT_EQ(ownFileKind(own, "relay.log"), nullptr);
}

TEST_F(OwnFileKind, NothingIsOursWithoutAConfigurationFileOrLogFile) {
  // std::nullopt stands for no log file at all, unlike the empty string in the next test.
  OwnFiles own = findOwnFiles("", std::nullopt);
  EXPECT_EQ(ownFileKind(own, dir_.file("config.yaml")), nullptr);
  EXPECT_EQ(ownFileKind(own, dir_.file("dispatch-tandrel.log")), nullptr);
}

TEST_F(OwnFileKind, AnEmptyLogFileNameMeansTheOneInTheTemporaryDirectory) {
  const char* saved = getenv("TMPDIR");
  // The value is copied because setenv may invalidate the pointer getenv returned; after that,
  // `saved` only tells a variable that was unset from one that was set.
  std::string before = saved ? saved : "";
  setenv("TMPDIR", dir_.path().c_str(), 1);
  OwnFiles own = findOwnFiles("", std::string());
  if (saved) setenv("TMPDIR", before.c_str(), 1);
  else unsetenv("TMPDIR");
  EXPECT_STREQ(ownFileKind(own, dir_.file("dispatch-tandrel.log")), "log file");
}

}  // namespace tandrel
