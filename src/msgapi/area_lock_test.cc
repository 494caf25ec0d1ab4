#include "msgapi/area_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "msgapi/file_io.h"
#include "support/test_support.h"

namespace {

struct flock classic_byte_zero(short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  return lock;
}

// A child process that holds the classic lock other Squish programs take,
// for `hold_ms`, then exits. Returns once the lock is held.
pid_t hold_lock_in_child(const std::string& path, int hold_ms) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    int fd = open(path.c_str(), O_RDWR);
    struct flock lock = classic_byte_zero(F_WRLCK);
    if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0) _exit(1);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    usleep(hold_ms * 1000);
    _exit(0);
  }
  close(ready[1]);
  char c;
  bool held = read(ready[0], &c, 1) == 1;
  close(ready[0]);
  return held ? pid : -1;
}

// Whether a child process can take the classic lock right now.
bool child_can_lock(const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(path.c_str(), O_RDWR);
    struct flock lock = classic_byte_zero(F_WRLCK);
    _exit(fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct ShortLockWait {
  int saved = area_lock_wait_ms;
  explicit ShortLockWait(int ms) { area_lock_wait_ms = ms; }
  ~ShortLockWait() { area_lock_wait_ms = saved; }
};

}  // namespace

TEST(AreaLock, OtherProgramsCannotLockWhileWeHoldIt) {
  testing_support::TempDir dir;
  testing_support::write_file(dir.file("a.sqd"), std::string(256, '\0'));
  FileDescriptor f(open(dir.file("a.sqd").c_str(), O_RDWR));
  ASSERT_EQ(LockResult::kTaken, area_lock_take(f.fd));
  EXPECT_FALSE(child_can_lock(dir.file("a.sqd")));
  area_lock_release(f.fd);
  EXPECT_TRUE(child_can_lock(dir.file("a.sqd")));
}

TEST(AreaLock, ClosingAnotherDescriptorKeepsOurLock) {
  testing_support::TempDir dir;
  testing_support::write_file(dir.file("a.sqd"), std::string(256, '\0'));
  FileDescriptor f(open(dir.file("a.sqd").c_str(), O_RDWR));
  ASSERT_EQ(LockResult::kTaken, area_lock_take(f.fd));
  close(open(dir.file("a.sqd").c_str(), O_RDONLY));
  EXPECT_FALSE(child_can_lock(dir.file("a.sqd")));
}

TEST(AreaLock, BusyAfterTheWaitWhileAnotherProcessHoldsIt) {
  testing_support::TempDir dir;
  testing_support::write_file(dir.file("a.sqd"), std::string(256, '\0'));
  pid_t holder = hold_lock_in_child(dir.file("a.sqd"), 3000);
  ASSERT_GT(holder, 0);
  ShortLockWait wait(300);
  FileDescriptor f(open(dir.file("a.sqd").c_str(), O_RDWR));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(LockResult::kBusy, area_lock_take(f.fd));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

TEST(AreaLock, TakenOnceTheOtherHolderLetsGoWithinTheWait) {
  testing_support::TempDir dir;
  testing_support::write_file(dir.file("a.sqd"), std::string(256, '\0'));
  pid_t holder = hold_lock_in_child(dir.file("a.sqd"), 400);
  ASSERT_GT(holder, 0);
  ShortLockWait wait(5000);
  FileDescriptor f(open(dir.file("a.sqd").c_str(), O_RDWR));
  EXPECT_EQ(LockResult::kTaken, area_lock_take(f.fd));
  waitpid(holder, nullptr, 0);
}
