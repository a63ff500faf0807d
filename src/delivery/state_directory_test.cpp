#include "delivery/state_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "testing/temp_dir.h"

namespace tandrel {
namespace {

TEST(StateDirectoryHolder, NamesTheProcessThatLocksTheDirectoryAndNoOtherDirectory) {
  TempDirectory held("held");
  TempDirectory other("other");
  EXPECT_EQ(stateDirectoryHolder(held.path()).value(), std::nullopt);

  // Asking took no lock of its own: the relay's lock is still there to take.
  int fd = open(held.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(stateDirectoryHolder(held.path()).value(), std::optional<pid_t>(getpid()));
  EXPECT_EQ(stateDirectoryHolder(other.path()).value(), std::nullopt);
  close(fd);
  EXPECT_EQ(stateDirectoryHolder(held.path()).value(), std::nullopt);

  EXPECT_FALSE(stateDirectoryHolder(held.file("missing")).ok());
}

}  // namespace
}  // namespace tandrel
