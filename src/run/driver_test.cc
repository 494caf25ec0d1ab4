// The kelvo program as a sysop runs it.
#include <gtest/gtest.h>

#include <climits>

#include "support/test_support.h"

namespace {

using testing_support::file_exists;
using testing_support::kUnset;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_file;

const char kUsage[] =
    "\n"
    "Kelvo 0.34 - Usenet/FidoNet gateway\n"
    "\n"
    "usage: kelvo [opts]\n"
    "where:       -i             process inbound\n"
    "             -o             process outbound\n"
    "             -l             turn on logging to kelvo.log\n"
    "             -v             verbose dialog\n"
    "             -a             get all available grps in newsrc.all\n"
    "             -s             use short date for stubborn servers\n";

class KelvoProgram : public testing::Test {
 protected:
  void SetUp() override { write_file(work.file("kelvo.cfg"), "from 2:250/10\n"); }

  testing_support::ProgramResult kelvo(std::vector<std::string> args,
                                       std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), KELVO_BINARY);
    env.emplace("MAILGATE", home.path);
    return run_program(args, work.path, env);
  }

  TempDir work;
  TempDir home;
};

TEST_F(KelvoProgram, NoArgumentsShowBannerAndUsage) {
  auto result = kelvo({});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, std::string("Kelvo 0.34\n") + kUsage);
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(file_exists(home.file("kelvo.log")));
}

TEST_F(KelvoProgram, WithoutConfigurationTheRunStopsBeforeTheUsage) {
  std::remove(work.file("kelvo.cfg").c_str());
  auto result = kelvo({});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "Kelvo 0.34\n");
  EXPECT_EQ(result.err, "Cannot open config file: No such file or directory\n");
}

TEST_F(KelvoProgram, TheConfigurationIsReadFromTheWorkingDirectoryNotHome) {
  std::remove(work.file("kelvo.cfg").c_str());
  write_file(home.file("kelvo.cfg"), "from 2:250/10\n");
  EXPECT_EQ(kelvo({}).exit_status, 1);
}

TEST_F(KelvoProgram, LoggingAloneCreatesAnEmptyLogInHome) {
  auto result = kelvo({"-l"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, std::string("Kelvo 0.34\n") + kUsage);
  ASSERT_TRUE(file_exists(home.file("kelvo.log")));
  EXPECT_EQ(read_file(home.file("kelvo.log")), "");
}

TEST_F(KelvoProgram, WithoutMailgateHomeIsTheWorkingDirectory) {
  auto result = kelvo({"/L"}, {{"MAILGATE", kUnset}});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(file_exists(work.file("kelvo.log")));
  EXPECT_FALSE(file_exists(home.file("kelvo.log")));
}

TEST_F(KelvoProgram, AHomeTooLongForAPathIsRefused) {
  auto result = kelvo({}, {{"MAILGATE", std::string(PATH_MAX, 'h')}});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find("path too long"), std::string::npos);
  EXPECT_EQ(result.out, "");
}

TEST_F(KelvoProgram, UnknownSwitchesArePassedOverSilently) {
  auto result = kelvo({"-x", "--i", "stray"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, std::string("Kelvo 0.34\n") + kUsage);
  EXPECT_EQ(result.err, "");
}

}  // namespace
