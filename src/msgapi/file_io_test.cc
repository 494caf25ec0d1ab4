#include "msgapi/file_io.h"

#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "msgapi/testing/faulty_file_system.h"
#include "support/test_support.h"

using area_testing::FaultyFileSystem;
using testing_support::TempDir;
using testing_support::read_file;

TEST(FileIo, WriteBudgetCutsAWriteAndEverythingAfterIt) {
  TempDir dir;
  FaultyFileSystem files;
  FileDescriptor f(files.open(dir.file("x"), O_RDWR | O_CREAT, 0666));
  ASSERT_GE(f.fd, 0);
  testing_support::write_file(dir.file("gone"), "");
  files.write_budget = 5;
  EXPECT_TRUE(files.write_at(f.fd, "abc", 3, 0));
  EXPECT_FALSE(files.write_at(f.fd, "defg", 4, 3));
  EXPECT_FALSE(files.write_at(f.fd, "h", 1, 7));
  EXPECT_FALSE(files.truncate(f.fd, 1));
  EXPECT_FALSE(files.link(dir.file("x"), dir.file("y")));
  EXPECT_FALSE(files.unlink(dir.file("gone")));
  EXPECT_EQ(-1, files.open(dir.file("new"), O_RDWR | O_CREAT, 0666));
  EXPECT_EQ("abcde", read_file(dir.file("x")));
  EXPECT_TRUE(testing_support::file_exists(dir.file("gone")));
  EXPECT_FALSE(testing_support::file_exists(dir.file("y")));
  EXPECT_FALSE(testing_support::file_exists(dir.file("new")));
}

TEST(FileIo, IndivisibleWriteIsAllOrNothing) {
  TempDir dir;
  FaultyFileSystem files;
  FileDescriptor f(files.open(dir.file("x"), O_RDWR | O_CREAT, 0666));
  files.write_budget = 3;
  EXPECT_FALSE(files.write_at(f.fd, "abcd", 4, 0, true));
  EXPECT_EQ("", read_file(dir.file("x")));
}

TEST(FileIo, ReadAllAtFailsOnShortReadAndReadUpToStopsAtTheEnd) {
  TempDir dir;
  const FileSystem& files = real_file_system();
  testing_support::write_file(dir.file("x"), "hello");
  FileDescriptor f(files.open(dir.file("x"), O_RDONLY));
  char buf[8];
  EXPECT_TRUE(read_all_at(files, f.fd, buf, 5, 0));
  EXPECT_FALSE(read_all_at(files, f.fd, buf, 3, 4));
  EXPECT_EQ(2, files.read_at(f.fd, buf, 8, 3));
  EXPECT_EQ("lo", std::string(buf, 2));
  EXPECT_EQ(0, files.read_at(f.fd, buf, 8, 9));
  EXPECT_EQ(-1, files.read_at(-1, buf, 8, 0));
}

TEST(FileIo, MakeDirectoriesCreatesParents) {
  TempDir dir;
  EXPECT_TRUE(make_directories(dir.file("a/b/c")));
  EXPECT_TRUE(make_directories(dir.file("a/b/c")));
  testing_support::write_file(dir.file("plain"), "x");
  EXPECT_FALSE(make_directories(dir.file("plain")));
  EXPECT_EQ("a/b", parent_directory("a/b/c"));
  EXPECT_EQ("", parent_directory("c"));
  EXPECT_EQ("/", parent_directory("/c"));
}

TEST(FileIo, UnnamedFileGetsItsNameWholeAndNeverReplacesAnother) {
  TempDir dir;
  auto temp_name = [] { return std::string(".temp"); };
  for (bool no_links : {false, true}) {
    FaultyFileSystem files;
    files.hard_links = !no_links;
    std::string target = dir.file(no_links ? "b" : "a");
    UnnamedFile first;
    ASSERT_TRUE(unnamed_file_write(files, dir.path, temp_name, "new", &first));
    EXPECT_TRUE(unnamed_file_publish(files, first, target)) << no_links;
    unnamed_file_discard(files, first);
    EXPECT_EQ("new", read_file(target));

    UnnamedFile second;
    ASSERT_TRUE(unnamed_file_write(files, dir.path, temp_name, "other", &second));
    EXPECT_FALSE(unnamed_file_publish(files, second, target)) << no_links;
    EXPECT_EQ(EEXIST, errno);
    unnamed_file_discard(files, second);
    EXPECT_EQ("new", read_file(target));
    EXPECT_FALSE(testing_support::file_exists(dir.file(".temp")));
  }
}

TEST(FileIo, NothingOfAnUnnamedFileIsLeftOnAFullDisk) {
  TempDir dir;
  auto temp_name = [] { return std::string(".temp"); };
  for (bool no_links : {false, true}) {
    FaultyFileSystem files;
    files.hard_links = !no_links;
    files.disk_full = true;
    UnnamedFile file;
    EXPECT_FALSE(unnamed_file_write(files, dir.path, temp_name, "new", &file)) << no_links;
    EXPECT_EQ(ENOSPC, errno) << no_links;
    unnamed_file_discard(files, file);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << no_links;
  }
}
