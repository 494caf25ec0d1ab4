/*
 * Checks the login lookup at two levels. The first two tests give authfile_find text in memory,
 * one table for lines that yield a login and one for refusals with their exact messages. The last
 * two call authfile_read on real paths in a scratch directory, where the file's mode, its absence
 * or its being a directory decides the outcome.
 */
#include "nntp/authfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/test_support.h"

namespace {

struct Found {
  std::string user, password;
};

TEST(Authfile, FindsTheLineOfTheHost) {
  struct Case {
    std::string bytes;
    std::string host;
    Found login;
  };
  // Besides the plain form these cover a host in another case, a last line without LF, CR LF, a
  // repeated host (the first line wins), colons and blanks in the password, and a commented-out
  // line for the same host.
  const Case cases[] = {
      {"news.example.org:sysop:secret\n", "news.example.org", {"sysop", "secret"}},
      {"NEWS.Example.ORG:sysop:secret", "news.example.org", {"sysop", "secret"}},
      {"# comment\n\nother.example:a:b\nnews:c:d\r\n", "news", {"c", "d"}},
      {"news:first:one\nnews:second:two\n", "news", {"first", "one"}},
      {"news:sysop:secret:authinfo\n", "news", {"sysop", "secret"}},
      {"news:sysop:se:cr:et\n", "news", {"sysop", "se:cr:et"}},
      {"news:sysop: with blanks \n", "news", {"sysop", " with blanks "}},
      {"127.0.0.1:sysop:secret\n", "127.0.0.1", {"sysop", "secret"}},
      {"#news:no:no\nnews:yes:yes\n", "news", {"yes", "yes"}},
  };
  for (const Case& c : cases) {
    AuthfileLookup found = authfile_find(c.bytes, c.host, "auth");
    // ASSERT rather than EXPECT, since the next lines dereference the login.
    ASSERT_TRUE(found.login) << c.bytes << found.problem;
    EXPECT_EQ(found.login->user, c.login.user) << c.bytes;
    EXPECT_EQ(found.login->password, c.login.password) << c.bytes;
    EXPECT_EQ(found.problem, "") << c.bytes;
  }
}

// A refusal names the file and the line, never what the line holds.
TEST(Authfile, RefusalsShowNoByteOfTheFile) {
  struct Case {
    std::string bytes;
    std::string problem;
  };
  // The last case has a good line for the host, but the malformed line before it ends the search.
  // An empty user, password or host counts as malformed, also when the password is empty only
  // after :authinfo is taken off.
  const Case cases[] = {
      {"", "The authfile auth has no line for the news host news.\n"},
      {"other:sysop:secret\n", "The authfile auth has no line for the news host news.\n"},
      {"secret\n", "The authfile auth, line 1, is not host:user:password.\n"},
      {"# c\nnews:secret\n", "The authfile auth, line 2, is not host:user:password.\n"},
      {"news::secret\n", "The authfile auth, line 1, is not host:user:password.\n"},
      {"news:sysop:\n", "The authfile auth, line 1, is not host:user:password.\n"},
      {"news:sysop::authinfo\n", "The authfile auth, line 1, is not host:user:password.\n"},
      {":sysop:secret\n", "The authfile auth, line 1, is not host:user:password.\n"},
      {"other:a:b\nsecret\nnews:c:d\n", "The authfile auth, line 2, is not host:user:password.\n"},
  };
  for (const Case& c : cases) {
    AuthfileLookup found = authfile_find(c.bytes, "news", "auth");
    EXPECT_FALSE(found.login) << c.bytes;
    EXPECT_EQ(found.problem, c.problem) << c.bytes;
    // Several of the inputs hold this word, as a password or as a whole malformed line, so a
    // message that quoted its line would fail here.
    EXPECT_EQ(found.problem.find("secret"), std::string::npos) << c.bytes;
  }
}

TEST(Authfile, OnlyAFileOfTheOwnerAloneIsRead) {
  testing_support::TempDir dir;
  const std::string path = dir.file("passwd.nntp");
  testing_support::write_file(path, "news:sysop:secret\n");
  // The owner's own bits don't matter, not even execute.
  for (mode_t mode : {0600, 0400, 0700}) {
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    AuthfileLookup found = authfile_read(path, "news");
    ASSERT_TRUE(found.login) << std::oct << mode << " " << found.problem;
    EXPECT_EQ(found.login->password, "secret");
  }
  // Each mode gives the group or others at least one bit; a lone write (0620, 0602) or execute
  // (0610, 0601) bit is enough to refuse.
  for (mode_t mode : {0640, 0604, 0644, 0620, 0602, 0610, 0601, 0666}) {
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    AuthfileLookup found = authfile_read(path, "news");
    EXPECT_FALSE(found.login) << std::oct << mode;
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
    EXPECT_EQ(found.problem, "The authfile " + path + " is open to its group or others (mode " +
                                 octal +
                                 "); it holds a password, so Kelvo reads it only when its owner "
                                 "alone may: chmod 600 " + path + "\n");
  }
}

TEST(Authfile, MissingFileAndDirectoryAreRefused) {
  testing_support::TempDir dir;
  AuthfileLookup missing = authfile_read(dir.file("none"), "news");
  EXPECT_FALSE(missing.login);
  EXPECT_EQ(missing.problem,
            "Couldn't read the authfile " + dir.file("none") + ": No such file or directory\n");
  // With no bits for group or others, the mode can't be what gets the directory refused. It opens
  // for reading without error, so the refusal comes from the file type check.
  ASSERT_EQ(chmod(dir.path.c_str(), 0700), 0);
  AuthfileLookup directory = authfile_read(dir.path, "news");
  EXPECT_FALSE(directory.login);
  EXPECT_EQ(directory.problem, "The authfile " + dir.path + " is not a file.\n");
}

}  // namespace
