// The lock loop against other processes, which take classic record locks.
#include "settings/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/test_support.h"

namespace {

using testing_support::child_can_lock;
using testing_support::hold_lock_in_child;

constexpr FileLockRange kByteZero{0, 1};

int waits_announced = 0;
void count_wait() { ++waits_announced; }

struct LockFile {
  testing_support::TempDir dir;
  std::string path = dir.file("locked");
  int fd = -1;
  LockFile() {
    testing_support::write_file(path, std::string(256, '\0'));
    fd = open(path.c_str(), O_RDWR);
  }
  ~LockFile() { close(fd); }
};

}  // namespace

TEST(FileLock, OtherProgramsCannotLockWhileWeHoldIt) {
  for (FileLockRange range : {kByteZero, FileLockRange{}}) {
    LockFile f;
    ASSERT_EQ(LockResult::kTaken, file_lock_take(f.fd, range, std::chrono::milliseconds(0)));
    EXPECT_FALSE(child_can_lock(f.path)) << range.length;
    file_lock_release(f.fd, range);
    EXPECT_TRUE(child_can_lock(f.path)) << range.length;
  }
}

TEST(FileLock, ClosingAnotherDescriptorKeepsOurLock) {
  LockFile f;
  ASSERT_EQ(LockResult::kTaken, file_lock_take(f.fd, kByteZero, std::chrono::milliseconds(0)));
  close(open(f.path.c_str(), O_RDONLY));
  EXPECT_FALSE(child_can_lock(f.path));
}

TEST(FileLock, BusyAfterTheWaitWhileAnotherProcessHoldsItAnnouncedOnce) {
  LockFile f;
  pid_t holder = hold_lock_in_child(f.path, 3000);
  ASSERT_GT(holder, 0);
  waits_announced = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(LockResult::kBusy, file_lock_take(f.fd, kByteZero, std::chrono::milliseconds(300), count_wait));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(1, waits_announced);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

TEST(FileLock, TakenOnceTheOtherHolderLetsGoWithinTheWait) {
  LockFile f;
  pid_t holder = hold_lock_in_child(f.path, 400);
  ASSERT_GT(holder, 0);
  waits_announced = 0;
  EXPECT_EQ(LockResult::kTaken, file_lock_take(f.fd, kByteZero, std::chrono::milliseconds(5000), count_wait));
  EXPECT_EQ(1, waits_announced);
  waitpid(holder, nullptr, 0);
}

TEST(FileLock, FailsOnADescriptorThatCannotBeLocked) {
  EXPECT_EQ(LockResult::kFailed, file_lock_take(-1, kByteZero, std::chrono::milliseconds(1000)));
  waits_announced = 0;
  LockFile f;
  EXPECT_EQ(LockResult::kTaken, file_lock_take(f.fd, kByteZero, std::chrono::milliseconds(0), count_wait));
  EXPECT_EQ(0, waits_announced) << "no wait to announce";
}
