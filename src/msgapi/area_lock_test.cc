/*
 * Checks the area lock against real other processes, since the promise is about what other
 * programs see. Child processes either probe the lock or hold it for a while, and the wait is set
 * per test so that both a timeout and a late success can be seen.
 */
#include "msgapi/area_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "msgapi/testing/area_test_support.h"
#include "msgapi/file_io.h"
#include "support/test_support.h"

using area_testing::child_can_lock;
using area_testing::hold_lock_in_child;
using area_testing::ShortLockWait;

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
  // With a classic record lock this close would drop the lock held through `f`, as those belong to
  // the process and the file rather than to the open description.
  close(open(dir.file("a.sqd").c_str(), O_RDONLY));
  EXPECT_FALSE(child_can_lock(dir.file("a.sqd")));
}

TEST(AreaLock, BusyAfterTheWaitWhileAnotherProcessHoldsIt) {
  testing_support::TempDir dir;
  testing_support::write_file(dir.file("a.sqd"), std::string(256, '\0'));
  // The child holds on for far longer than the 300 ms wait below, so the attempt must run out.
  pid_t holder = hold_lock_in_child(dir.file("a.sqd"), 3000);
  ASSERT_GT(holder, 0);
  ShortLockWait wait(300);
  FileDescriptor f(open(dir.file("a.sqd").c_str(), O_RDWR));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(LockResult::kBusy, area_lock_take(f.fd));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  // No need to sit out the rest of the three seconds; waitpid then reaps the child.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

TEST(AreaLock, TakenOnceTheOtherHolderLetsGoWithinTheWait) {
  testing_support::TempDir dir;
  testing_support::write_file(dir.file("a.sqd"), std::string(256, '\0'));
  pid_t holder = hold_lock_in_child(dir.file("a.sqd"), 400);
  ASSERT_GT(holder, 0);
  // The holder lets go after about 400 ms, well inside this wait, so one of the repeated attempts
  // gets the lock.
  ShortLockWait wait(5000);
  FileDescriptor f(open(dir.file("a.sqd").c_str(), O_RDWR));
  EXPECT_EQ(LockResult::kTaken, area_lock_take(f.fd));
  waitpid(holder, nullptr, 0);
}
