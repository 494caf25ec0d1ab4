// The kelvo program as a sysop runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <memory>
#include <thread>

#include "run/driver.h"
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
    "             -s             use short date for stubborn servers\n"
    "             -n             dry run: show what would be done, change nothing\n"
    "             -h, --help     show this text\n"
    "             --version      show the version\n";

// Working directory and home are kept apart so that a test can tell which of them a file was read
// from or written to. Each test gets a new fixture and therefore two new directories.
class KelvoProgram : public testing::Test {
 protected:
  // The smallest configuration these tests run with; a test that needs another one removes or
  // overwrites it before starting the program.
  void SetUp() override { write_file(work.file("kelvo.cfg"), "from 2:250/10\n"); }

  testing_support::ProgramResult kelvo(std::vector<std::string> args,
                                       std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), KELVO_BINARY);
    // emplace keeps an entry that is already there, so a test's own MAILGATE, kUnset included,
    // wins over the fixture's home.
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

// The banner is printed before the configuration is read and the usage after it, so only the
// banner appears.
TEST_F(KelvoProgram, WithoutConfigurationTheRunStopsBeforeTheUsage) {
  std::remove(work.file("kelvo.cfg").c_str());
  auto result = kelvo({});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "Kelvo 0.34\n");
  EXPECT_EQ(result.err, "Cannot open config file: No such file or directory\n");
}

// A sysop's first commands answer where there is no kelvo.cfg yet, nor a
// home that could hold one.
TEST_F(KelvoProgram, HelpAndVersionNeedNoConfiguration) {
  std::remove(work.file("kelvo.cfg").c_str());
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-h"}, std::string("Kelvo 0.34\n") + kUsage},
      {{"--help"}, std::string("Kelvo 0.34\n") + kUsage},
      {{"-i", "-l", "--help"}, std::string("Kelvo 0.34\n") + kUsage},
      {{"--version"}, "Kelvo 0.34\n"},
  };
  for (const auto& [args, out] : cases) {
    auto result = kelvo(args, {{"MAILGATE", std::string(PATH_MAX, 'h')}});
    EXPECT_EQ(result.exit_status, 0) << args.back();
    EXPECT_EQ(result.out, out) << args.back();
    EXPECT_EQ(result.err, "") << args.back();
  }
  EXPECT_FALSE(file_exists(work.file("kelvo.log")));
}

// The kill file is read before anything is done, from the home unless its
// path says otherwise; one the run cannot use ends it, naming file and line.
TEST_F(KelvoProgram, TheKillFileIsReadAtTheStart) {
  write_file(home.file("kill.rules"), "# spam\nFrom: *@spam.example\n");
  write_file(work.file("kelvo.cfg"), "from 2:250/10\nkillfile kill.rules\n");
  auto good = kelvo({});
  EXPECT_EQ(good.exit_status, 0);
  EXPECT_EQ(good.err, "");
  write_file(home.file("kill.rules"), "From: *@spam.example\n[comp.*]\nSubject spam\n");
  auto bad = kelvo({"-i"});
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_EQ(bad.out, "Kelvo 0.34\n");
  EXPECT_EQ(bad.err, "killfile " + home.file("kill.rules") +
                         " line 3: \"Subject spam\" is not a rule (Header: pattern)\n");
  write_file(work.file("kelvo.cfg"), "from 2:250/10\nkillfile " + work.file("none") + "\n");
  auto missing = kelvo({});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.err, "killfile " + work.file("none") + ": No such file or directory\n");
}

TEST_F(KelvoProgram, TheConfigurationIsReadFromTheWorkingDirectoryNotHome) {
  std::remove(work.file("kelvo.cfg").c_str());
  write_file(home.file("kelvo.cfg"), "from 2:250/10\n");
  EXPECT_EQ(kelvo({}).exit_status, 1);
}

// No job is chosen, so the usage is still shown. The log is opened whenever logging is on, but
// nothing in such a run writes to it.
TEST_F(KelvoProgram, LoggingAloneCreatesAnEmptyLogInHome) {
  auto result = kelvo({"-l"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, std::string("Kelvo 0.34\n") + kUsage);
  ASSERT_TRUE(file_exists(home.file("kelvo.log")));
  EXPECT_EQ(read_file(home.file("kelvo.log")), "");
}

TEST_F(KelvoProgram, WithoutMailgateHomeIsTheWorkingDirectory) {
  // "/L" has to work as "-l" does: the slash and the capital letter are both accepted. Without
  // MAILGATE the home is ".", the directory the program is started in.
  auto result = kelvo({"/L"}, {{"MAILGATE", kUnset}});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(file_exists(work.file("kelvo.log")));
  EXPECT_FALSE(file_exists(home.file("kelvo.log")));
}

// start_up builds its paths before the console is set up, so the run ends without even the banner.
TEST_F(KelvoProgram, AHomeTooLongForAPathIsRefused) {
  auto result = kelvo({}, {{"MAILGATE", std::string(PATH_MAX, 'h')}});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find("path too long"), std::string::npos);
  EXPECT_EQ(result.out, "");
}

// The usage appears only when no job was chosen, which shows that "--i" was not taken for "-i".
TEST_F(KelvoProgram, UnknownSwitchesArePassedOverSilently) {
  auto result = kelvo({"-x", "--i", "stray"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, std::string("Kelvo 0.34\n") + kUsage);
  EXPECT_EQ(result.err, "");
}

TEST(RunExitStatus, TheWorstOutcomeOfTheJobsCounts) {
  using enum JobOutcome;
  EXPECT_EQ(run_exit_status({}), 0);
  EXPECT_EQ(run_exit_status({kDone, kDone, kDone}), 0);
  EXPECT_EQ(run_exit_status({kDone, kUnfinished}), 75);
  EXPECT_EQ(run_exit_status({kFileError, kDone}), 74);
  EXPECT_EQ(run_exit_status({kUnfinished, kFileError, kUnfinished}), 74);
  EXPECT_EQ(run_exit_status({kFileError, kServerRefused}), 8);
  EXPECT_EQ(run_exit_status({kUnfinished, kMessageBaseError, kServerRefused}), 255);
}

struct StatusCase {
  const char* name;
  std::vector<std::string> switches;
  const char* config;  // kelvo.cfg after "from 2:250/10"
  const char* newsrc;  // none when null
  int status;
};

// A port of 127.0.0.1 that nothing listens on.
std::string closed_port_host() {
  return "127.0.0.1:1";
}

TEST_F(KelvoProgram, EachFailureEndsTheRunWithItsStatus) {
  // The table keeps pointers into this string, so it has to outlive the loop.
  const std::string down = "newsserver " + closed_port_host() + "\n";
  // With all three jobs the missing newsrc gives 74 and the unreachable server 75, and 74 wins. A
  // newsrc without groups ends with 0 although the server is down. The 1 for a missing news host
  // cannot come from run_exit_status, which returns 0, 74 or 75: that run ends early.
  const StatusCase cases[] = {
      {"inbound without newsrc", {"-i"}, down.c_str(), nullptr, 74},
      {"outbound without newsrc", {"-o"}, down.c_str(), nullptr, 74},
      {"inbound, server down", {"-i"}, down.c_str(), "alt.test: 1\n", 75},
      {"outbound, server down", {"-o"}, down.c_str(), "alt.test: 1\n", 75},
      {"group list, server down", {"-a"}, down.c_str(), nullptr, 75},
      {"inbound, a bad host text", {"-i"}, "newsserver [::1\n", "alt.test: 1\n", 75},
      {"all jobs, no newsrc and the server down", {"-i", "-o", "-a"}, down.c_str(), nullptr, 74},
      {"a newsrc without groups", {"-i", "-o"}, down.c_str(), "# none yet\n", 0},
      {"no news host", {"-i"}, "", "alt.test: 1\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(work.file("kelvo.cfg"), std::string("from 2:250/10\n") + c.config);
    // The home is shared by the cases of this loop, so the newsrc of the previous case has to go
    // first.
    std::remove(home.file("newsrc").c_str());
    if (c.newsrc) write_file(home.file("newsrc"), c.newsrc);
    // Both variables are cleared so that a server named in the tester's own environment cannot
    // stand in for the one in kelvo.cfg.
    auto result = kelvo(c.switches, {{"NEWSSERVER", kUnset}, {"NNTPSERVER", kUnset}});
    EXPECT_EQ(result.exit_status, c.status) << result.err;
  }
}

// A setting the run cannot do without ends it where it is met, with its
// message alone on standard error: no later job, no summary.
TEST_F(KelvoProgram, ASettingThatCannotBeUsedEndsTheRunWithItsMessage) {
  struct Case {
    const char* config;
    const char* err;
  } cases[] = {
      {"timeout 2m\n", "kelvo.cfg: timeout must be a whole number from 1 to 86400, not \"2m\".\n"},
      {"export all\n", "kelvo.cfg: export must be unsent, local or new, not \"all\".\n"},
      {"", "Set the NEWSSERVER environment variable or config file keyword to the news host.\n"},
  };
  write_file(home.file("newsrc"), "alt.test: 1\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    write_file(work.file("kelvo.cfg"), std::string("from 2:250/10\n") + c.config);
    auto result = kelvo({"-i", "-o", "-a"}, {{"NEWSSERVER", kUnset}, {"NNTPSERVER", kUnset}});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out.find("Summary"), std::string::npos) << result.out;
  }
}

TEST(RunExitStatus, AMissingSettingOutranksEveryOutcome) {
  using enum JobOutcome;
  EXPECT_EQ(run_exit_status({kMessageBaseError, kServerRefused, kBadSetting}), 1);
}

// Holds the run lock of a home, as another run would.
struct HeldLock {
  // An open file description lock belongs to the opened file and not to the process. O_CLOEXEC
  // keeps the started program from inheriting the descriptor; otherwise the lock would outlive the
  // close in the destructor and the program would wait for itself.
  explicit HeldLock(const std::string& path)
      : fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    // Zeroed so that start and length are 0, which covers the whole file, and so that l_pid is 0,
    // as this kind of lock requires.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
  }
  ~HeldLock() { close(fd); }
  int fd;
};

TEST_F(KelvoProgram, ASecondRunWaitsThenEndsWithoutDoingAnything) {
  write_file(home.file("newsrc"), "alt.test: 1\n");
  HeldLock other(home.file("kelvo.lock"));
  auto started = std::chrono::steady_clock::now();
  // Status 75 alone would prove little, because an unreachable server gives it too. The exact
  // output and error text below show that the run stopped at the lock.
  auto result = kelvo({"-i", "-l"}, {{"NEWSSERVER", closed_port_host()}});
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(result.exit_status, 75);
  EXPECT_GE(waited, 10.0);
  EXPECT_LT(waited, 15.0);
  EXPECT_EQ(result.out,
            "Kelvo 0.34\nAnother Kelvo run is working in this home directory; waiting for it...\n");
  EXPECT_EQ(result.err,
            "kelvo: another Kelvo run still holds " + home.file("kelvo.lock") +
                "; this run ends without doing anything, and the next one does the work.\n");
  // The log has the message and nothing else.
  std::string log = read_file(home.file("kelvo.log"));
  // The first 17 characters are left out of the comparison. That the message is there at all
  // depends on the log being opened before the lock is tried.
  EXPECT_EQ(log.substr(17), " Error: kelvo " + result.err) << log;
  EXPECT_EQ(read_file(home.file("newsrc")), "alt.test: 1\n");
}

TEST_F(KelvoProgram, ARunGoesOnWhenTheOtherEndsInTime) {
  // Held through a pointer so that the thread can release the lock while the program is still
  // waiting.
  auto other = std::make_unique<HeldLock>(home.file("kelvo.lock"));
  std::thread release([&other] {
    // Long enough for the program to start and find the lock taken, and well inside the ten
    // seconds it is willing to wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    other.reset();
  });
  auto result = kelvo({"-i"});
  // Joined before the checks, since the thread refers to a local variable.
  release.join();
  // There is no newsrc in this home, so 74 with that message proves that the run got past the lock
  // and started the inbound job.
  EXPECT_EQ(result.exit_status, 74);
  EXPECT_NE(result.out.find("waiting for it"), std::string::npos);
  EXPECT_EQ(result.err, "kelvo: can't open " + home.file("newsrc") + "\n");
}

// Run as root from cron in a home others can write to: a link planted at
// kelvo.lock is refused, and a dangling one creates nothing; a link at
// kelvo.log is followed only when the home's owner made it.
TEST_F(KelvoProgram, LinksPlantedInTheHomeAreNotWrittenThrough) {
  std::string target = work.file("planted");
  ASSERT_EQ(symlink(target.c_str(), home.file("kelvo.lock").c_str()), 0);
  auto result = kelvo({"-i"});
  EXPECT_EQ(result.exit_status, 74);
  EXPECT_EQ(result.err, "kelvo: can't lock " + home.file("kelvo.lock") +
                            ": Too many levels of symbolic links\n");
  EXPECT_FALSE(file_exists(target)) << "a dangling link made its target";
  std::remove(home.file("kelvo.lock").c_str());

  if (geteuid() != 0) GTEST_SKIP() << "a link of another owner takes root to make";
  write_file(target, "not a log\n");
  ASSERT_EQ(symlink(target.c_str(), home.file("kelvo.log").c_str()), 0);
  ASSERT_EQ(lchown(home.file("kelvo.log").c_str(), 4242, 4242), 0);
  result = kelvo({"-l"});
  EXPECT_NE(result.err.find("kelvo: can't open " + home.file("kelvo.log")), std::string::npos)
      << result.err;
  EXPECT_EQ(read_file(target), "not a log\n");
}

TEST_F(KelvoProgram, AHomeWithoutRoomForTheLockEndsTheRun) {
  auto result = kelvo({"-i"}, {{"MAILGATE", home.file("missing")}});
  EXPECT_EQ(result.exit_status, 74);
  EXPECT_EQ(result.err, "kelvo: can't lock " + home.file("missing/kelvo.lock") +
                            ": No such file or directory\n");
  // Without a job no lock is taken, so the same missing home does no harm.
  EXPECT_EQ(kelvo({}, {{"MAILGATE", home.file("missing")}}).exit_status, 0);
}

}  // namespace
