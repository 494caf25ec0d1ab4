/*
 * Exercises the file operations on a temporary directory, with the write budget and the
 * missing-links switch standing in for a killed process and a poorer file system. Both are
 * globals, so a test that sets one must put it back, or the tests after it would fail.
 */
#include "msgapi/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "support/test_support.h"

using testing_support::TempDir;
using testing_support::read_file;

TEST(FileIo, WriteBudgetCutsAWriteAndEverythingAfterIt) {
  TempDir dir;
  FileDescriptor f(open(dir.file("x").c_str(), O_RDWR | O_CREAT, 0666));
  ASSERT_GE(f.fd, 0);
  file_io_write_budget = 5;
  EXPECT_TRUE(write_all_at(f.fd, "abc", 3, 0));
  // Two bytes of the budget are left, so "de" reaches the file although the call fails.
  EXPECT_FALSE(write_all_at(f.fd, "defg", 4, 3));
  EXPECT_FALSE(write_all_at(f.fd, "h", 1, 7));
  EXPECT_FALSE(truncate_file(f.fd, 1));
  file_io_write_budget = -1;
  EXPECT_EQ("abcde", read_file(dir.file("x")));
}

TEST(FileIo, IndivisibleWriteIsAllOrNothing) {
  TempDir dir;
  FileDescriptor f(open(dir.file("x").c_str(), O_RDWR | O_CREAT, 0666));
  file_io_write_budget = 3;
  // Four bytes do not fit in three, so nothing at all is written and the file stays empty.
  EXPECT_FALSE(write_all_at(f.fd, "abcd", 4, 0, true));
  file_io_write_budget = -1;
  EXPECT_EQ("", read_file(dir.file("x")));
}

TEST(FileIo, ReadAllAtFailsOnShortReadAndReadUpToStopsAtTheEnd) {
  TempDir dir;
  testing_support::write_file(dir.file("x"), "hello");
  FileDescriptor f(open(dir.file("x").c_str(), O_RDONLY));
  char buf[8];
  EXPECT_TRUE(read_all_at(f.fd, buf, 5, 0));
  // Only one byte lies at offset 4 of "hello".
  EXPECT_FALSE(read_all_at(f.fd, buf, 3, 4));
  EXPECT_EQ(2, read_up_to_at(f.fd, buf, 8, 3));
  EXPECT_EQ("lo", std::string(buf, 2));
  // Reading past the end is not an error, just a count of 0.
  EXPECT_EQ(0, read_up_to_at(f.fd, buf, 8, 9));
  EXPECT_EQ(-1, read_up_to_at(-1, buf, 8, 0));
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
  // The first round goes through O_TMPFILE where the file system has it, the second through the
  // named temporary file and exclusive creation.
  for (bool no_links : {false, true}) {
    file_io_no_hard_links = no_links;
    std::string target = dir.file(no_links ? "b" : "a");
    UnnamedFile first;
    ASSERT_TRUE(unnamed_file_write(dir.path, temp_name, "new", &first));
    EXPECT_TRUE(unnamed_file_publish(first, target)) << no_links;
    // In the second round this must come before the next write, because both use the name ".temp"
    // and it is created with O_EXCL.
    unnamed_file_discard(first);
    EXPECT_EQ("new", read_file(target));

    UnnamedFile second;
    ASSERT_TRUE(unnamed_file_write(dir.path, temp_name, "other", &second));
    EXPECT_FALSE(unnamed_file_publish(second, target)) << no_links;
    // Linking and exclusive creation report a taken name alike. errno is read before the discard,
    // whose calls could change it.
    EXPECT_EQ(EEXIST, errno);
    unnamed_file_discard(second);
    EXPECT_EQ("new", read_file(target));
    EXPECT_FALSE(testing_support::file_exists(dir.file(".temp")));
  }
  file_io_no_hard_links = false;
}
