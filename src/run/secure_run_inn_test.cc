// kelvo as a sysop runs it against a news server that wants TLS and a
// login (the tests' INN readers for them): every job through implicit TLS
// and through STARTTLS, and the password in no byte Kelvo writes, at the
// highest verbose and log levels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "identity/testing/identity_test_support.h"
#include "msgapi/msgapi.h"
#include "outbound/testing/outbound_test_support.h"
#include "support/inn_server.h"
#include "support/recording_relay.h"
#include "support/test_support.h"

namespace {

using testing::HasSubstr;
using namespace testing_support;

constexpr const char* kAuthfileName = "passwd.nntp";

// Every file under `dir` but the authfile, by its path.
std::map<std::string, std::string> files_written(const std::string& dir) {
  std::map<std::string, std::string> files;
  // The authfile has to hold the password, so searching it would fail every run.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.is_regular_file() && entry.path().filename() != kAuthfileName)
      files[entry.path()] = read_file(entry.path());
  return files;
}

// The subjects of the group's articles on the server.
std::vector<std::string> subjects_on_server(const std::string& group) {
  std::vector<std::string> subjects;
  for (const std::string& article : inn_group_articles(group))
    subjects.push_back(outbound_testing::article_header_value(article, "Subject").value_or(""));
  return subjects;
}

// A home directory, group and message area for one kelvo run. Members are initialised in the order
// they are declared, so home has to stay above area, which takes its path from it.
struct SecureRunTest : ::testing::Test {
  TempDir home;
  std::string group = inn_new_group("kelvo.secure");
  std::string area = "$" + home.file("base");

  // kelvo.cfg, newsrc and the authfile for the server behind `port`.
  void configure(uint16_t port, const char* tls, const std::string& password) {
    // The login is keyed by the same host that newsserver names below. The port there is the
    // relay's, so the whole session passes through the recording.
    write_file(home.file(kAuthfileName), "127.0.0.1:" + inn_login().user + ":" + password + "\n");
    ASSERT_EQ(chmod(home.file(kAuthfileName).c_str(), 0600), 0);
    write_file(home.file("kelvo.cfg"), "from 2:250/10\ndomain kelvo.invalid\nnewsserver 127.0.0.1:" +
                                           std::to_string(port) + "\ntls " + tls + "\ntlscafile " +
                                           inn_ca_file() + "\nauthfile " + kAuthfileName + "\n" +
                                           group + " " + area + "\n");
    // An empty range means nothing has been read, so the import takes every article in the group.
    write_file(home.file("newsrc"), group + ": \n");
  }
  ProgramResult run_kelvo() {
    // All three jobs share one run. The server variables are unset so that the environment of
    // whoever runs the tests cannot reach kelvo.
    return run_program({KELVO_BINARY, "-i", "-o", "-a", "-vvvv", "-llll"}, home.path,
                       {{"MAILGATE", home.path}, {"NEWSSERVER", kUnset}, {"NNTPSERVER", kUnset}});
  }
  // The password in nothing the run wrote, nor in the clear on the wire.
  void expect_secret(const std::string& password, const ProgramResult& run, const RecordingRelay& relay) {
    // Files, both output streams and the recorded traffic go into one map, so a failure names the
    // place where the password turned up.
    std::map<std::string, std::string> written = files_written(home.path);
    written["standard output"] = run.out;
    written["standard error"] = run.err;
    written["sent to the server"] = relay.to_server();
    for (const auto& [name, bytes] : written)
      EXPECT_EQ(bytes.find(password), std::string::npos) << name;
    // Even the command word must be missing from the recorded bytes. This shows that the login
    // went out after encryption began, which matters most for STARTTLS, where the session opens in
    // the clear.
    EXPECT_EQ(relay.to_server().find("AUTHINFO"), std::string::npos);
  }
};

TEST_F(SecureRunTest, ImportsPostsAndListsThroughTlsAndALogin) {
  struct Case {
    InnReader reader;
    const char* tls;
  };
  for (const Case& c : {Case{InnReader::kLoginNntps, "yes"}, Case{InnReader::kLogin, "starttls"}}) {
    SCOPED_TRACE(c.tls);
    SetUp();
    group = inn_new_group("kelvo.secure");
    area = "$" + home.file(std::string("base-") + c.tls);
    ASSERT_EQ(inn_post("From: poster@kelvo.invalid\nNewsgroups: " + group +
                       "\nSubject: Waiting to be imported\nMessage-ID: <" + inn_unique_token() +
                       "@kelvo.invalid>\n\nFrom the server.\n")
                  .code,
              240);
    identity_testing::store_messages(
        area, {{MSGLOCAL, "Sysop Tester", "Going out over TLS", std::string("Posted.\r---\r")}});
    TempDir records;
    RecordingRelay relay(inn_reader_port(c.reader), records.path);
    const std::string password = inn_login().password;
    configure(relay.port, c.tls, password);

    ProgramResult run = run_kelvo();
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.out, HasSubstr("\n>>> AUTHINFO PASS ********\n<<< 281 "));
    EXPECT_THAT(run.out, HasSubstr("Got newsrc.all\n"));
    EXPECT_THAT(read_file(home.file("kelvo.log")), HasSubstr(" Req: AUTHINFO PASS ********\n"));
    EXPECT_THAT(read_file(home.file("newsrc.all")), HasSubstr(group + " "));

    std::vector<identity_testing::StoredMessage> messages = identity_testing::read_area(area);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_STREQ(messages[0].header.subj, "Going out over TLS");
    EXPECT_NE(messages[0].header.attr & MSGSENT, 0u);
    EXPECT_STREQ(messages[1].header.subj, "Waiting to be imported");
    EXPECT_EQ(subjects_on_server(group),
              (std::vector<std::string>{"Waiting to be imported", "Going out over TLS"}));
    expect_secret(password, run, relay);
  }
}

TEST_F(SecureRunTest, RefusedPasswordIsShownNowhereEither) {
  identity_testing::store_messages(
      area, {{MSGLOCAL, "Sysop Tester", "Not going out", std::string("Kept.\r---\r")}});
  TempDir records;
  RecordingRelay relay(inn_reader_port(InnReader::kLoginNntps), records.path);
  const std::string wrong = "wrong-" + inn_unique_token();
  configure(relay.port, "yes", wrong);

  ProgramResult run = run_kelvo();
  EXPECT_THAT(run.err, HasSubstr("The news server refused the login of " + inn_login().user + ": 481 "));
  EXPECT_THAT(run.out, HasSubstr("\n>>> AUTHINFO PASS ********\n<<< 481 "));
  std::vector<identity_testing::StoredMessage> messages = identity_testing::read_area(area);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].header.attr & MSGSENT, 0u);
  expect_secret(wrong, run, relay);
}

}  // namespace
