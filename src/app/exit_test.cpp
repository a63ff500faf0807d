#include "app/exit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <latch>
#include <string>
#include <thread>

#include "files/files.h"
#include "testing/temp_dir.h"

namespace tandrel {

namespace {

// The exit status of a child process that runs `body`.
int exitStatusOf(const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(100);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

// Two threads failing at once (a watch that gives up on the database while
// the poll loop meets a missing column) end the relay with one line and
// the exit status that goes with it.
TEST(EndRelay, OfTwoEndingsAtOnceTheFirstWritesTheOnlyLineAndSetsTheStatus) {
  TempDirectory dir("ending");
  const std::string log = dir.file("log");
  for (int run = 0; run < 20; ++run) {
    std::remove(log.c_str());
    int status = exitStatusOf([&] {
      tlog::setSink([&](std::string_view line) {
        FILE* f = std::fopen(log.c_str(), "a");
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
        return Status();
      });
      std::latch start(2);
      std::thread other([&] {
        start.arrive_and_wait();
        endRelay(unreachableEnding("the second"));
      });
      start.arrive_and_wait();
      endRelay(fatalEnding("the first"));
    });
    auto read = readWholeFile(log);
    ASSERT_TRUE(read.ok()) << read.status().message();
    const std::string& got = read.value();
    const size_t first = count(got, "the first");
    const size_t second = count(got, "the second");
    ASSERT_EQ(first + second, 1u) << got;
    EXPECT_EQ(status, first == 1 ? 1 : 255) << got;
  }
}

}  // namespace tandrel
