// `kelvo -o` killed (SIGKILL) at random moments while it posts to the
// tests' INN instance, again and again, then run to its end: every message
// is on the server exactly once, under the Message-ID derived from it, every
// message is marked sent, and the area reads whole. A kill between the
// server's taking an article and the sent bit's being set is what the
// derived Message-ID is for: the next run's attempt is a duplicate.
//
// KELVO_KILLS sets the number of kills (10 when unset); `KELVO_KILLS=120
// ctest -R OutboundKill` runs a long loop.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "settings/run_options.h"
#include "identity/testing/identity_test_support.h"
#include "msgapi/msgapi.h"
#include "msgapi/msgdump.h"
#include "outbound/testing/outbound_test_support.h"
#include "support/inn_server.h"
#include "support/test_support.h"

namespace {

using namespace identity_testing;
using namespace outbound_testing;
using testing_support::TempDir;

constexpr const char* kDomain = "kill.kelvo.example";
constexpr int kMessagesPerRound = 300;
constexpr int kAttemptsPerRoundMax = 40;  // then the clean run, whatever
constexpr auto kKillDelayMax = std::chrono::milliseconds(150);

int kills_wanted() {
  const char* kills = std::getenv("KELVO_KILLS");
  return kills != nullptr && std::atoi(kills) > 0 ? std::atoi(kills) : 10;
}

// How one run of kelvo ended.
enum class RunEnd { kKilled, kFinished, kFailed };

// Starts `kelvo -o -l` in `home` and kills it after `delay` unless it ends first.
RunEnd run_and_kill(const std::string& home, std::chrono::microseconds delay) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(home.c_str()) != 0) _exit(126);
    setenv("MAILGATE", home.c_str(), 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execl(KELVO_BINARY, "kelvo", "-o", "-l", static_cast<char*>(nullptr));
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + delay;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? RunEnd::kFinished : RunEnd::kFailed;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return RunEnd::kKilled;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? RunEnd::kFinished : RunEnd::kFailed;
}

// Message-ID to how many articles of the group carry it.
std::map<std::string, int> server_message_ids(const std::string& group) {
  std::map<std::string, int> ids;
  for (const std::string& id : testing_support::inn_group_message_ids(group)) ++ids[id];
  return ids;
}

std::vector<EditorMessage> round_messages() {
  std::vector<EditorMessage> messages;
  // Rounds run within one second of each other: their subjects differ.
  std::string round = testing_support::inn_unique_token();
  for (int n = 0; n < kMessagesPerRound; ++n) {
    messages.push_back({MSGLOCAL, "Kill Tester", "Kill round " + round + " message " + std::to_string(n),
                        "Message " + std::to_string(n) + " of a round.\r---\r"});
    // Some without MSGID: their Message-ID comes from sender, names,
    // subject and date.
    if (n % 10 == 9) messages.back().control = "\x01PID: Old-Editor 1";
  }
  return messages;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

struct RoundTally {
  int kills = 0;
  int runs = 0;  // the clean run included
};

TEST(OutboundKill, EveryMessageIsPostedOnceWhateverMomentKelvoDies) {
  const int wanted = kills_wanted();
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> delay_us(0, std::chrono::microseconds(kKillDelayMax).count());
  int kills = 0, rounds = 0, runs = 0;
  size_t duplicates = 0, posted = 0;
  while (kills < wanted) {
    SCOPED_TRACE("round " + std::to_string(rounds + 1));
    TempDir home;
    // The rounds go through the kinds of area in turn.
    const char* const kinds[] = {"squish", "msg", "jam"};
    const char* const prefixes[] = {"$", "", "!"};
    int kind = rounds % 3;
    std::string group = testing_support::inn_new_group(std::string("kelvo.kill.") + kinds[kind]);
    std::string area = prefixes[kind] + home.file("area");
    store_messages(area, round_messages());
    // And over 1, 2 and 4 posting connections in turn, shifted every three
    // rounds so that a long loop has every kind with each.
    std::string connections = std::to_string(1 << ((rounds + rounds / 3) % 3));
    testing_support::write_file(home.file("kelvo.cfg"),
                                "from 2:250/10\ndomain " + std::string(kDomain) + "\nnewsserver 127.0.0.1:" +
                                    std::to_string(testing_support::inn_server_port()) +
                                    "\npostconnections " + connections + "\n" + group + " " + area +
                                    "\n");
    testing_support::write_file(home.file("newsrc"), group + ": \n");

    RoundTally tally;
    // A third of the kills in each round, so that every kind of area has some.
    const int round_kills = std::max(1, (wanted + 2) / 3);
    while (tally.runs < kAttemptsPerRoundMax && kills + tally.kills < wanted && tally.kills < round_kills) {
      RunEnd end = run_and_kill(home.path, std::chrono::microseconds(delay_us(random)));
      ++tally.runs;
      ASSERT_NE(end, RunEnd::kFailed) << "a run that was not killed failed";
      if (end == RunEnd::kFinished) break;
      ++tally.kills;
    }
    ++tally.runs;
    testing_support::ProgramResult clean = testing_support::run_program(
        {KELVO_BINARY, "-o", "-l"}, home.path, {{"MAILGATE", home.path}});
    ASSERT_EQ(clean.exit_status, 0) << clean.out << clean.err;
    EXPECT_EQ(clean.err, "");

    std::vector<StoredMessage> stored = read_area(area);
    ASSERT_EQ(stored.size(), static_cast<size_t>(kMessagesPerRound));
    std::map<std::string, int> expected;
    for (const StoredMessage& message : stored) {
      EXPECT_EQ(message.header.attr & MSGSENT, MSGSENT) << "message " << message.number;
      ++expected[derived_message_id(message, kDefaultFtnDomain)];
    }
    ASSERT_EQ(expected.size(), stored.size()) << "each message a Message-ID of its own";
    EXPECT_EQ(server_message_ids(group), expected) << "each message on the server exactly once";
    std::string dump, dump_errors;
    EXPECT_EQ(msgdump_run({area}, &dump, &dump_errors), 0) << dump_errors;
    EXPECT_EQ(dump_errors, "");

    std::string log = testing_support::read_file(home.file("kelvo.log"));
    duplicates += count_of(log, "(already there: ");
    posted += count_of(log, " To:   ");
    kills += tally.kills;
    runs += tally.runs;
    ++rounds;
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("outbound kill loop: %d kills in %d runs, %d rounds of %d messages; %zu posts "
              "logged, %zu of them articles a killed run had posted and not marked sent\n",
              kills, runs, rounds, kMessagesPerRound, posted, duplicates);
  RecordProperty("kills", kills);
  RecordProperty("duplicates_settled", static_cast<int>(duplicates));
}

}  // namespace
