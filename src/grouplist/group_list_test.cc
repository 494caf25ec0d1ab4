#include "grouplist/group_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "nntp/testing/scripted_server.h"
#include "settings/activity_log.h"
#include "settings/job_settings.h"
#include "support/test_support.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using testing_support::entries_in;
using testing_support::file_exists;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::runs_counted;
using testing_support::TempDir;
using testing_support::write_file;

// Runs the job in a scratch working directory against a scripted server.
struct GroupListTest : ::testing::Test {
  TempDir dir;
  std::string previous_cwd;
  ScriptedServer server;

  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    previous_cwd = cwd;
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
  }
  void TearDown() override {
    log_close();
    EXPECT_EQ(chdir(previous_cwd.c_str()), 0);
  }

  // The server greets, waits for LIST and answers with `reply`.
  void start(std::vector<ScriptStep> reply) {
    std::vector<ScriptStep> script = {send_step("200 ready\r\n"), read_line_step()};
    script.insert(script.end(), reply.begin(), reply.end());
    scripted_server_start(server, std::move(script));
    config = {{"newsserver", scripted_server_address(server)}};
  }
  JobOutcome run_job() {
    CaptureStdout();
    JobOutcome result = download_group_list(JobSettings{options, gateway, config}, tally);
    job_output = GetCapturedStdout();
    return result;
  }
  std::string transcript() {
    scripted_server_finish(server);
    return server.transcript;
  }
  std::string job_output;
  JobTally tally;
  RunOptions options;
  GatewaySettings gateway;
  ConfigList config;
};

TEST_F(GroupListTest, ListGoesIntoNewsrcAllWithItsLogEntry) {
  start({send_step("215 Newsgroups follow\r\nalt.test 523 501 y\r\ncomp.lang.misc 90 1 n\r\n.\r\n"),
         read_line_step()});
  options.log_level = 1;
  log_open(dir.file("kelvo.log"), "kelvo");
  EXPECT_EQ(run_job(), JobOutcome::kDone);
  EXPECT_EQ(read_file("newsrc.all"), "alt.test 523 501 y\ncomp.lang.misc 90 1 n\n");
  EXPECT_EQ(tally.groups, 2);
  EXPECT_EQ(transcript(), "LIST\r\nQUIT\r\n");
  log_close();
  std::string log = read_file(dir.file("kelvo.log"));
  EXPECT_NE(log.find(" Downloaded newsrc.all  \n"), std::string::npos) << log;
}

TEST_F(GroupListTest, VerboseShowsEveryListLineButNotTheReply) {
  start({send_step("215 list\r\nalt.test 523 501 y\r\ncomp.lang.misc 90 1 n\r\n.\r\n"), read_line_step()});
  options.verbose = 1;
  EXPECT_EQ(run_job(), JobOutcome::kDone);
  EXPECT_EQ(job_output, "Connecting to " + scripted_server_address(server) +
                            "...\nalt.test 523 501 y\ncomp.lang.misc 90 1 n\n.\n");
}

TEST_F(GroupListTest, RefusedOrUnreadableListWritesNothingAndSendsNoQuit) {
  start({send_step("480 Authentication required\r\n")});
  EXPECT_EQ(run_job(), JobOutcome::kUnfinished);
  EXPECT_FALSE(file_exists("newsrc.all"));
  EXPECT_EQ(transcript(), "LIST\r\n");

  ScriptedServer cut;
  scripted_server_start(cut, {send_step("200 ready\r\n"), read_line_step(), send_step("215 li"),
                              close_step()});
  config = {{"newsserver", scripted_server_address(cut)}};
  EXPECT_EQ(run_job(), JobOutcome::kUnfinished);
  EXPECT_FALSE(file_exists("newsrc.all"));
}

// A 5xx answer is the server's last word on LIST: the job says it and
// ends refused, so that the run ends with its own status.
TEST_F(GroupListTest, ListRefusedForGoodIsTheJobsOutcome) {
  write_file("newsrc.all", "old.group 1 1 y\n");
  start({send_step("502 Permission denied\r\n")});
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_job(), JobOutcome::kServerRefused);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "502 Permission denied\n");
  EXPECT_EQ(read_file("newsrc.all"), "old.group 1 1 y\n");
  EXPECT_EQ(transcript(), "LIST\r\n");
}

TEST_F(GroupListTest, EmptyListMakesAnEmptyFile) {
  write_file("newsrc.all", "old contents\n");
  start({send_step("215 list\r\n.\r\n"), read_line_step()});
  EXPECT_EQ(run_job(), JobOutcome::kDone);
  EXPECT_EQ(read_file("newsrc.all"), "");
}

// A line longer than a line read holds goes in whole: its pieces are its
// text, even one that is a lone dot or empty.
TEST_F(GroupListTest, LongLinesGoInWholeAndDotsStayInPlace) {
  std::string long_line;
  for (int i = 0; i < 10000; ++i) long_line.push_back(static_cast<char>('a' + i % 26));
  const std::vector<std::string> lines = {std::string(600, 'x'), ".hidden 1 1 y", long_line,
                                          std::string(511, 'e'), std::string(511, 'f') + ".",
                                          "end 1 1 y"};
  std::string served, expected;
  for (const auto& line : lines) {
    served += line + "\r\n";
    expected += line + "\n";
  }
  start({send_step("215 list\r\n" + served + ".\r\n"), read_line_step()});
  EXPECT_EQ(run_job(), JobOutcome::kDone);
  EXPECT_EQ(runs_counted(read_file("newsrc.all")), runs_counted(expected));
  EXPECT_EQ(transcript(), "LIST\r\nQUIT\r\n");
}

TEST_F(GroupListTest, EmptyLineEndsTheList) {
  start({send_step("215 list\r\nalt.a 1 1 y\r\n\r\nalt.b 1 1 y\r\n.\r\n"), read_line_step()});
  EXPECT_EQ(run_job(), JobOutcome::kDone);
  EXPECT_EQ(read_file("newsrc.all"), "alt.a 1 1 y\n");
}

// A list cut short would stand for the whole list: the old one stays.
TEST_F(GroupListTest, ConnectionLostMidListKeepsTheOldFile) {
  write_file("newsrc.all", "old.group 1 1 y\n");
  start({send_step("215 list\r\nalt.a 1 1 y\r\nalt.b 1 1 y\r\nalt.c 1"), close_step()});
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_job(), JobOutcome::kUnfinished);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "The group list was cut short; newsrc.all stays as it was.\n");
  EXPECT_EQ(read_file("newsrc.all"), "old.group 1 1 y\n");
  EXPECT_EQ(entries_in(dir.path), 1);
}

TEST_F(GroupListTest, ListOneByteAtATimeWithBinaryBytes) {
  const char list[] = "215 list\r\nalt.a 1 1 y\r\nbin\x01\xfe\xff 2 1 n\r\nnul\0cut 3 1 y\r\n.\r\n";
  start({send_slowly_step(std::string(list, sizeof list - 1)), read_line_step()});
  EXPECT_EQ(run_job(), JobOutcome::kDone);
  EXPECT_EQ(read_file("newsrc.all"), "alt.a 1 1 y\nbin\x01\xfe\xff 2 1 n\nnul\n");
}

TEST_F(GroupListTest, UnwritableFileIsReportedAndTheConnectionClosed) {
  ASSERT_EQ(mkdir("newsrc.all", 0755), 0);
  start({send_step("215 list\r\nalt.a 1 1 y\r\n.\r\n"), read_line_step()});
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_job(), JobOutcome::kFileError);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Couldn't write newsrc.all: Is a directory\n");
  EXPECT_EQ(transcript(), "LIST\r\nQUIT\r\n");
  EXPECT_EQ(entries_in(dir.path), 1);
}

// The whole program: kelvo -a in a directory whose kelvo.cfg names the server.
struct GroupListProgramTest : ::testing::Test {
  TempDir dir;
  ScriptedServer server;

  testing_support::ProgramResult run_kelvo(std::vector<ScriptStep> reply) {
    std::vector<ScriptStep> script = {send_step("200 ready\r\n"), read_line_step()};
    script.insert(script.end(), reply.begin(), reply.end());
    scripted_server_start(server, std::move(script));
    write_file(dir.file("kelvo.cfg"), "newsserver " + scripted_server_address(server) + "\n");
    auto result = run_program({KELVO_BINARY, "-a"}, dir.path,
                              {{"MAILGATE", dir.path}, {"NEWSSERVER", testing_support::kUnset}});
    scripted_server_finish(server);
    return result;
  }
};

TEST_F(GroupListProgramTest, ServerErrorToListEndsWithStatus8) {
  for (const char* reply : {"502 Permission denied", "503 Program fault"}) {
    auto result = run_kelvo({send_step(std::string(reply) + "\r\n")});
    EXPECT_EQ(result.exit_status, 8) << reply;
    EXPECT_EQ(result.err, std::string(reply) + "\n");
    EXPECT_EQ(result.out.find("Got newsrc.all"), std::string::npos);
    EXPECT_NE(result.out.find("Summary: group list"), std::string::npos) << result.out;
    EXPECT_FALSE(file_exists(dir.file("newsrc.all")));
  }
}

TEST_F(GroupListProgramTest, SuccessSaysGotNewsrcAll) {
  auto result = run_kelvo({send_step("215 list\r\nalt.test 523 501 y\r\n.\r\n"), read_line_step()});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_NE(result.out.find("Connecting to 127.0.0.1:"), std::string::npos) << result.out;
  size_t got = result.out.find("Got newsrc.all\n");
  ASSERT_NE(got, std::string::npos) << result.out;
  EXPECT_THAT(result.out.substr(got),
              testing::MatchesRegex("Got newsrc\\.all\nSummary: group list 1 group, [0-9]+\\.[0-9] s\n"));
  EXPECT_EQ(read_file(dir.file("newsrc.all")), "alt.test 523 501 y\n");
  EXPECT_EQ(server.transcript, "LIST\r\nQUIT\r\n");
}

TEST_F(GroupListProgramTest, RefusedListSaysNothingMore) {
  auto result = run_kelvo({send_step("480 Authentication required\r\n")});
  EXPECT_EQ(result.exit_status, 75);
  EXPECT_EQ(result.out.find("Got newsrc.all"), std::string::npos);
  EXPECT_EQ(server.transcript, "LIST\r\n");
}

}  // namespace

namespace {

// The exchange cut after every byte the server sends: the job never
// crashes, and newsrc.all is the old file until the whole list has come.
TEST_F(GroupListTest, ConnectionCutAtEveryByte) {
  const std::string greeting = "200 ready\r\n";
  const std::string full = greeting + "215 list\r\nalt.a 1 1 y\r\n.hidden 2 1 n\r\n.\r\n";
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    write_file("newsrc.all", "old.group 1 1 y\n");
    ScriptedServer one;
    if (cut <= greeting.size())
      scripted_server_start(one, {send_step(full.substr(0, cut)), close_step()});
    else
      scripted_server_start(one, {send_step(greeting), read_line_step(),
                                  send_step(full.substr(greeting.size(), cut - greeting.size())),
                                  close_step()});
    config = {{"newsserver", scripted_server_address(one)}};
    testing::internal::CaptureStderr();
    JobOutcome result = run_job();
    testing::internal::GetCapturedStderr();
    scripted_server_finish(one);
    bool whole = cut == full.size();
    ASSERT_EQ(result, whole ? JobOutcome::kDone : JobOutcome::kUnfinished) << cut;
    EXPECT_EQ(read_file("newsrc.all"), whole ? "alt.a 1 1 y\n.hidden 2 1 n\n" : "old.group 1 1 y\n")
        << cut;
    EXPECT_EQ(entries_in(dir.path), 1) << cut;
  }
}

TEST_F(GroupListTest, AuthenticationRequiredForTheListIsAnsweredWithTheLogin) {
  write_file(dir.file("passwd.nntp"), "127.0.0.1:sysop:secret\n");
  ASSERT_EQ(chmod(dir.file("passwd.nntp").c_str(), 0600), 0);
  const std::vector<ScriptStep> login = {send_step("381 password\r\n"), read_line_step(),
                                         send_step("281 ok\r\n"), read_line_step()};
  std::vector<ScriptStep> script = login;
  script.push_back(send_step("480 authentication required\r\n"));
  script.push_back(read_line_step());
  script.insert(script.end(), login.begin(), login.end());
  script.push_back(send_step("215 list\r\nalt.test 2 1 y\r\n.\r\n"));
  script.push_back(read_line_step());
  start(script);
  config.push_back({"authfile", dir.file("passwd.nntp")});
  config.push_back({"authplain", "yes"});
  EXPECT_EQ(run_job(), JobOutcome::kDone);
  EXPECT_EQ(read_file("newsrc.all"), "alt.test 2 1 y\n");
  const std::string sent_login = "AUTHINFO USER sysop\r\nAUTHINFO PASS secret\r\n";
  EXPECT_EQ(transcript(), sent_login + "LIST\r\n" + sent_login + "LIST\r\nQUIT\r\n");
}

}  // namespace
