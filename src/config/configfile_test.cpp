#include "config/configfile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "testing/temp_dir.h"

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

TEST(ConfigFile, AnEndlessFileIsRefusedAfterTheLimit) {
  TempDirectory dir("configfile");
  std::filesystem::create_symlink("/dev/zero", dir.file("config.yaml"));
  auto r = readConfigFile(dir.path());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.status().message().find("larger than the limit of 1 MiB"), std::string::npos);
}

}  // namespace
