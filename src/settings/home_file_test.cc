// Files of the home and the links others may plant at their names.
#include "settings/home_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "settings/activity_log.h"
#include "support/test_support.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

struct HomeFileTest : ::testing::Test {
  TempDir home;
  std::string target = home.file("target");
  std::string name = home.file("name");

  void link_to_target() { ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0); }
};

TEST_F(HomeFileTest, ANewFileReplacesALinkAndLeavesItsTarget) {
  write_file(target, "keep\n");
  link_to_target();
  int fd = home_file_create(name, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "new\n", 4), 4);
  close(fd);
  EXPECT_EQ(read_file(target), "keep\n");
  EXPECT_EQ(read_file(name), "new\n");
}

TEST_F(HomeFileTest, AnOpenedFileRefusesALinkAndADanglingOneMakesNothing) {
  for (bool dangling : {false, true}) {
    SCOPED_TRACE(dangling);
    unlink(target.c_str());
    unlink(name.c_str());
    if (!dangling) write_file(target, "keep\n");
    link_to_target();
    errno = 0;
    EXPECT_EQ(home_file_open(name, O_RDWR, 0666), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(exists(target), !dangling);
    if (!dangling) {
      EXPECT_EQ(read_file(target), "keep\n");
    }
  }
}

// As root from cron: a link a user planted in the home is refused; the
// sysop's own, owner of the home, is followed.
TEST_F(HomeFileTest, TheLogFollowsOnlyALinkOfTheHomesOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "a link of another owner takes root to make";
  write_file(target, "old\n");
  link_to_target();
  ASSERT_EQ(lchown(name.c_str(), 4242, 4242), 0);
  testing::internal::CaptureStderr();
  log_open(name, "kelvo");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(log_is_open());
  EXPECT_NE(err.find("kelvo: can't open " + name), std::string::npos) << err;
  log_close();
  EXPECT_EQ(read_file(target), "old\n");

  ASSERT_EQ(chown(home.path.c_str(), 4242, 4242), 0);
  log_open(name, "kelvo");
  EXPECT_TRUE(log_is_open());
  log_event("Req:", "GROUP", "x");
  log_close();
  EXPECT_NE(read_file(target).find(" Req: GROUP x\n"), std::string::npos);
}

}  // namespace
