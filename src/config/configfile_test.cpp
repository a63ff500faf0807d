#include "config/configfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/temp_dir.h"

namespace tandrel {

namespace {

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A valid JSON file of exactly `size` bytes: the rest is white space.
std::string jsonOfSize(size_t size) {
  std::string head = "{\"Mode\": \"file\"}";
  return head + std::string(size - head.size(), ' ');
}

TEST(ConfigFile, AFileOfTheSizeLimitIsReadAndOneByteMoreIsRefused) {
  TempDirectory dir("configfile");
  writeFile(dir.file("config.json"), jsonOfSize(kMaxConfigFileSize));
  auto atLimit = readConfigFile(dir.path());
  ASSERT_TRUE(atLimit.ok()) << atLimit.status().message();
  EXPECT_EQ(atLimit.value().find("mode")->text, "file");

  writeFile(dir.file("config.json"), jsonOfSize(kMaxConfigFileSize + 1));
  auto over = readConfigFile(dir.path());
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.status().message(),
            dir.file("config.json") + " is larger than the limit of 1 MiB (1048576 bytes)");
}

// An endless device (or a FIFO, which would wait for a writer) is never
// read: it is passed over like a directory, and the next candidate counts.
TEST(ConfigFile, AnEndlessDeviceIsPassedOverForTheNextCandidate) {
  TempDirectory dir("configfile");
  std::filesystem::create_symlink("/dev/zero", dir.file("config.json"));
  ASSERT_EQ(mkfifo(dir.file("config.toml").c_str(), 0600), 0);
  auto none = readConfigFile(dir.path());
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.status().message().find("Not Found"), std::string::npos) << none.status().message();

  writeFile(dir.file("config.yaml"), "Mode: file\n");
  auto r = readConfigFile(dir.path());
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r.value().find("mode")->text, "file");
}

}  // namespace

}  // namespace tandrel
