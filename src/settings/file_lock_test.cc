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

constexpr FileLockRange kByteZero{0, 1};

bool classic_lock(const std::string& path, FileLockRange range) {
  int fd = open(path.c_str(), O_RDWR);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = range.start;
  lock.l_len = range.length;
  return fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0;
}

// A child process that holds `range` for `hold_ms`, then exits; -1 when it
// could not take it.
pid_t hold_in_child(const std::string& path, FileLockRange range, int hold_ms) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    if (!classic_lock(path, range) || write(ready[1], "x", 1) != 1) _exit(1);
    usleep(static_cast<useconds_t>(hold_ms) * 1000);
    _exit(0);
  }
  close(ready[1]);
  char c;
  bool held = read(ready[0], &c, 1) == 1;
  close(ready[0]);
  return held ? pid : -1;
}

bool child_can_lock(const std::string& path, FileLockRange range) {
  pid_t pid = fork();
  if (pid == 0) _exit(classic_lock(path, range) ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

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
    EXPECT_FALSE(child_can_lock(f.path, kByteZero)) << range.length;
    file_lock_release(f.fd, range);
    EXPECT_TRUE(child_can_lock(f.path, kByteZero)) << range.length;
  }
}

TEST(FileLock, ClosingAnotherDescriptorKeepsOurLock) {
  LockFile f;
  ASSERT_EQ(LockResult::kTaken, file_lock_take(f.fd, kByteZero, std::chrono::milliseconds(0)));
  close(open(f.path.c_str(), O_RDONLY));
  EXPECT_FALSE(child_can_lock(f.path, kByteZero));
}

TEST(FileLock, BusyAfterTheWaitWhileAnotherProcessHoldsItAnnouncedOnce) {
  LockFile f;
  pid_t holder = hold_in_child(f.path, kByteZero, 3000);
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
  pid_t holder = hold_in_child(f.path, kByteZero, 400);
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
