#include "settings/replacement_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>


#include "support/test_support.h"

namespace {

using testing_support::entries_in;
using testing_support::file_exists;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

struct ReplacementFileTest : ::testing::Test {
  TempDir dir;
  std::string target = dir.file("list");

  // Writes `bytes` through a replacement file opened by `open`.
  template <typename Open>
  bool replace(const std::string& bytes, Open open) {
    ReplacementFile file;
    if (!open(file)) return false;
    std::fputs(bytes.c_str(), file.stream);
    // The target must keep its contents while the new bytes are being written, so a test that
    // calls this first writes "old\n" there.
    EXPECT_EQ(read_file(target), "old\n");
    return replacement_file_close(file) && replacement_file_rename(file);
  }
};

TEST_F(ReplacementFileTest, TheNewFileTakesTheNameWithTheOldPermissions) {
  write_file(target, "old\n");
  // 0640 is neither the 0600 that mkstemp gives nor the 0644 of a new file under umask 022, so it
  // shows that the target's mode was copied.
  chmod(target.c_str(), 0640);
  ASSERT_TRUE(replace("new\n", [&](ReplacementFile& f) {
    return replacement_file_open(target, true, f);
  }));
  EXPECT_EQ(read_file(target), "new\n");
  struct stat info;
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // One entry: the temporary name went with the rename.
  EXPECT_EQ(entries_in(dir.path), 1);
}

TEST_F(ReplacementFileTest, ADiscardedFileLeavesTheOldOneAndNothingElse) {
  write_file(target, "old\n");
  ReplacementFile file;
  ASSERT_TRUE(replacement_file_open(target, false, file));
  std::fputs("half", file.stream);
  replacement_file_discard(file);
  EXPECT_EQ(read_file(target), "old\n");
  EXPECT_EQ(entries_in(dir.path), 1);
}

// What a killed writer left under the fixed name is written over.
TEST_F(ReplacementFileTest, AFixedNameIsWrittenOverAndGone) {
  write_file(target, "old\n");
  // Without truncation the tail of this longer text would follow "new\n".
  write_file(dir.file("list.new"), "left by a killed writer, and longer than the new list\n");
  ASSERT_TRUE(replace("new\n", [&](ReplacementFile& f) {
    return replacement_file_open_as(target, dir.file("list.new"), false, f);
  }));
  EXPECT_EQ(read_file(target), "new\n");
  EXPECT_FALSE(file_exists(dir.file("list.new")));
}

TEST_F(ReplacementFileTest, AFixedNameThatIsALinkIsNotFollowed) {
  write_file(target, "old\n");
  write_file(dir.file("elsewhere"), "keep\n");
  ASSERT_EQ(symlink(dir.file("elsewhere").c_str(), dir.file("list.new").c_str()), 0);
  ReplacementFile file;
  // O_NOFOLLOW makes the open fail on a link, so O_TRUNC does not empty the file it points to.
  EXPECT_FALSE(replacement_file_open_as(target, dir.file("list.new"), false, file));
  EXPECT_EQ(read_file(dir.file("elsewhere")), "keep\n");
  EXPECT_EQ(read_file(target), "old\n");
}

}  // namespace
