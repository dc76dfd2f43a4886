// The bench's lock on drive C:: one holder at a time, its process id in
// the lock file, given up with the descriptor, and a drive that cannot take
// the lock file locked through the directory itself.
#include "platform/linux/bench_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using platform::linux_host::BenchLock;
using platform::linux_host::TakeBenchLock;

class BenchLockTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/varn-lock-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(Install());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string Install() const { return root_ + "/VARN"; }
  std::string LockFileText() const {
    std::ifstream in(Install() + "/VARN.LCK");
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }

  std::string root_;
};

TEST_F(BenchLockTest, OneHolderAtATimeNamedInTheFile) {
  const BenchLock first = TakeBenchLock(Install());
  ASSERT_EQ(first.outcome, BenchLock::Outcome::Taken);
  EXPECT_EQ(LockFileText(), std::to_string(::getpid()) + "\n");
  // A second open of the same file is another holder, even in this process.
  const BenchLock second = TakeBenchLock(Install());
  EXPECT_EQ(second.outcome, BenchLock::Outcome::HeldBy);
  EXPECT_EQ(second.holder_pid, ::getpid());
  EXPECT_EQ(second.fd, -1);
  ::close(first.fd);
  const BenchLock third = TakeBenchLock(Install());
  EXPECT_EQ(third.outcome, BenchLock::Outcome::Taken);
  ::close(third.fd);
}

TEST_F(BenchLockTest, AStaleFileIsNoObstacle) {
  std::ofstream(Install() + "/VARN.LCK") << "999999\n";
  const BenchLock lock = TakeBenchLock(Install());
  EXPECT_EQ(lock.outcome, BenchLock::Outcome::Taken);
  EXPECT_EQ(LockFileText(), std::to_string(::getpid()) + "\n");
  ::close(lock.fd);
}

TEST_F(BenchLockTest, WithoutTheInstallDirectoryNoLockIsTaken) {
  const BenchLock lock = TakeBenchLock(root_ + "/NOWHERE");
  EXPECT_EQ(lock.outcome, BenchLock::Outcome::NoPlace);
  EXPECT_EQ(lock.fd, -1);
}

// Here the lock file cannot be made (its name leads nowhere), as on a
// read-only drive without it.
TEST_F(BenchLockTest, ADriveWithoutALockFileIsLockedThroughTheDirectory) {
  fs::create_symlink(root_ + "/nowhere/VARN.LCK", Install() + "/VARN.LCK");
  const BenchLock first = TakeBenchLock(Install());
  ASSERT_EQ(first.outcome, BenchLock::Outcome::Taken);
  const BenchLock second = TakeBenchLock(Install());
  EXPECT_EQ(second.outcome, BenchLock::Outcome::HeldBy);
  EXPECT_EQ(second.holder_pid, 0);  // no file to say who
  ::close(first.fd);
  const BenchLock third = TakeBenchLock(Install());
  EXPECT_EQ(third.outcome, BenchLock::Outcome::Taken);
  ::close(third.fd);
}

}  // namespace
