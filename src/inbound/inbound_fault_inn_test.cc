// kelvo -i against the tests' INN instance on a bad day: killed at random
// moments, a full file system for the areas or the home, two runs at once.
// After each fault, and after the clean run that follows, every article of
// the server is in its area at most once, and then exactly once, and the
// area reads whole with kelvo-msgdump.
//
// KELVO_KILLS sets the number of kills of the kill loop (10 when unset),
// KELVO_KILL_ARTICLES the articles of each of its three groups (2000) and
// KELVO_KILL_MAX_MS the latest moment of a kill after the start (60);
// scripts/kill-loop.sh runs long loops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "inbound/import_progress.h"
#include "newsrc/newsrc.h"
#include "support/child_process.h"
#include "support/inn_server.h"
#include "support/test_support.h"

namespace {

using testing_support::lines_of;

using testing_support::ChildProcess;
using testing_support::inn_group_message_ids;
using testing_support::inn_load_articles;
using testing_support::inn_new_group;
using testing_support::inn_server_port;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_file;

int env_number(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

// How the area's Message-IDs differ from the server's: "" when each of the
// server's is there once and nothing else is.
std::string difference(const std::vector<std::string>& stored,
                       const std::vector<std::string>& served) {
  std::multiset<std::string> counted(stored.begin(), stored.end());
  std::set<std::string> wanted(served.begin(), served.end());
  int twice = 0, missing = 0, foreign = 0;
  for (const std::string& id : std::set<std::string>(stored.begin(), stored.end())) {
    if (counted.count(id) > 1) ++twice;
    if (wanted.count(id) == 0) ++foreign;
  }
  for (const std::string& id : wanted) missing += counted.count(id) == 0;
  if (twice + missing + foreign == 0) return "";
  return std::to_string(stored.size()) + " stored for " + std::to_string(served.size()) +
         " served: " + std::to_string(twice) + " stored more than once, " +
         std::to_string(missing) + " missing, " + std::to_string(foreign) + " not served";
}

// A tmpfs at `path` for as long as the value lives (root only).
struct TmpfsMount {
  TmpfsMount(const std::string& path, const std::string& size) : path(path) {
    mkdir(path.c_str(), 0755);
    mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    EXPECT_TRUE(mounted) << path;
  }
  ~TmpfsMount() {
    if (mounted) umount2(path.c_str(), MNT_DETACH);
  }
  void remount(const std::string& options) {
    EXPECT_EQ(mount(nullptr, path.c_str(), nullptr, MS_REMOUNT, options.c_str()), 0) << options;
  }
  std::string path;
  bool mounted = false;
};

// Whether this process may mount a tmpfs: root, and a system (or container)
// that lets root mount.
bool tmpfs_mountable() {
  static const bool mountable = [] {
    TempDir probe;
    if (mount("tmpfs", probe.path.c_str(), "tmpfs", 0, "size=4k") != 0) return false;
    umount2(probe.path.c_str(), MNT_DETACH);
    return true;
  }();
  return mountable;
}

// Writes a file into `directory` until the file system has no room left.
void fill(const std::string& directory) {
  int fd = open((directory + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  std::string block(4096, 'f');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
}

class InboundFaultTest : public ::testing::Test {
 protected:
  void SetUp() override { home_path = home.path; }

  // kelvo.cfg naming the groups' areas, with `extra` lines.
  void configure(const std::vector<std::pair<std::string, std::string>>& group_areas,
                 const std::string& extra = "") {
    std::string config = "from 2:250/10\nnewsserver 127.0.0.1:" + std::to_string(inn_server_port()) +
                         "\n" + testing_support::window_config_line() + extra;
    for (const auto& [group, area] : group_areas) config += group + " " + area + "\n";
    write_file(work.file("kelvo.cfg"), config);
  }

  // kelvo.cfg, and a newsrc that subscribes each group.
  void subscribe(const std::vector<std::pair<std::string, std::string>>& group_areas) {
    configure(group_areas);
    std::string newsrc = "# the groups of this test\n";
    for (const auto& group_area : group_areas) newsrc += group_area.first + ": \n";
    write_file(home_path + "/newsrc", newsrc);
  }

  std::string loaded_group(const std::string& what, int count, int size) {
    std::string group = inn_new_group("kelvo.fault." + what);
    inn_load_articles(group, count, size);
    return group;
  }

  testing_support::ProgramResult import() {
    return run_program({KELVO_BINARY, "-i"}, work.path, {{"MAILGATE", home_path}});
  }

  ChildProcess start_import(const std::string& name) {
    return testing_support::child_start({KELVO_BINARY, "-i"}, work.path, {{"MAILGATE", home_path}},
                                        logs.file(name + ".out"), logs.file(name + ".err"));
  }

  // The Message-IDs of the area's messages in their order, through
  // kelvo-msgdump, which must read the area whole. A killed first run may
  // not have made it yet.
  std::vector<std::string> area_ids(const std::string& area) {
    std::string made = area[0] == '$' ? area.substr(1) + ".sqd" : area[0] == '!' ? area.substr(1) + ".jhr" : area;
    if (!testing_support::file_exists(made)) return {};
    auto dump = run_program({KELVO_MSGDUMP, area}, work.path);
    EXPECT_EQ(dump.exit_status, 0) << area << ": " << dump.err;
    std::vector<std::string> ids;
    bool in_message = false;
    for (const std::string& line : lines_of(dump.out)) {
      if (line.starts_with("=== message ")) in_message = false;
      if (!line.starts_with("^ARFC-Message-ID: ")) continue;
      std::string piece = line.substr(18);
      if (in_message) ids.back() += " " + piece;
      else ids.push_back(piece);
      in_message = true;
    }
    return ids;
  }

  // No article twice; and no more than a checkpoint's worth of stored
  // articles that newsrc does not record yet.
  void expect_stored_at_most_once(const std::string& area, const std::string& group) {
    std::vector<std::string> ids = area_ids(area);
    std::set<std::string> distinct(ids.begin(), ids.end());
    EXPECT_EQ(ids.size() - distinct.size(), 0u) << "articles stored twice in " << area;
    auto groups = newsrc_parse(read_file(home_path + "/newsrc"));
    auto entry = std::find_if(groups.begin(), groups.end(),
                              [&](const NewsrcGroup& g) { return g.name == group; });
    ASSERT_NE(entry, groups.end()) << "newsrc lost " << group;
    EXPECT_EQ(groups.front().kept_line, "# the groups of this test");
    int64_t recorded = 0;
    for (const ArticleRange& range : entry->read_ranges) recorded += range.last - range.first + 1;
    EXPECT_LE(recorded, static_cast<int64_t>(ids.size())) << group;
    EXPECT_LE(static_cast<int64_t>(ids.size()), recorded + kCheckpointArticles) << group;
  }

  int newsrc_temporaries() const {
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator(home_path)) {
      std::string name = entry.path().filename().string();
      found += name.starts_with("newsrc.") && name != "newsrc.old";
    }
    return found;
  }

  void expect_each_once(const std::string& area, const std::string& group) {
    EXPECT_EQ(difference(area_ids(area), inn_group_message_ids(group)), "") << area;
  }

  // What a kill loop saw.
  struct KillLoop {
    int landed = 0;          // kills that met a running import
    int ended_first = 0;     // runs that ended before their kill
    int left_temporary = 0;  // kills that left a temporary newsrc behind
  };

  // Runs are killed until `kills` kills have landed in a running import,
  // each at a random moment of its first `latest_ms`; the loop ends early
  // once two runs in a row have ended by themselves, with nothing left to
  // do. After every run no group's article is stored twice; after the
  // clean run at the end every one is stored once.
  KillLoop kill_loop(const std::vector<std::pair<std::string, std::string>>& group_areas, int kills,
                     int latest_ms) {
    subscribe(group_areas);
    unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    KillLoop loop;
    for (int ended_in_a_row = 0, run = 0; loop.landed < kills && ended_in_a_row < 2; ++run) {
      // Each run stores batches of another size, every size from 1 to the
      // largest within a hundred runs.
      configure(group_areas,
                "importbatch " + std::to_string(1 + run * 37 % kLargestImportBatch) + "\n");
      ChildProcess child = start_import("run");
      std::this_thread::sleep_for(std::chrono::microseconds(random() % (latest_ms * 1000 + 1)));
      kill(child.pid, SIGKILL);
      if (child_wait(child) == -1) {
        ++loop.landed;
        ended_in_a_row = 0;
      } else {
        ++loop.ended_first;
        ++ended_in_a_row;
        EXPECT_EQ(read_file(child.err_path), "");
      }
      for (const auto& [group, area] : group_areas) expect_stored_at_most_once(area, group);
      // A kill inside a write of newsrc leaves its temporary file, and the
      // next write takes it over: one at the most.
      int temporaries = newsrc_temporaries();
      EXPECT_LE(temporaries, 1);
      loop.left_temporary += temporaries;
      if (HasFailure()) break;
    }
    EXPECT_GE(loop.landed, 1);
    auto clean = import();
    EXPECT_EQ(clean.exit_status, 0) << clean.err;
    for (const auto& [group, area] : group_areas) expect_each_once(area, group);
    return loop;
  }

  static void show(const KillLoop& loop, int kills, int articles) {
    std::cout << "kills landed in a running import: " << loop.landed << " of " << kills
              << " wanted; " << loop.ended_first << " runs ended before their kill; " << articles
              << " articles; kills that left a temporary newsrc behind: " << loop.left_temporary
              << "\n";
  }

  TempDir work;
  TempDir home;
  TempDir logs;
  std::string home_path;  // home, or a file system mounted in it
};

TEST_F(InboundFaultTest, KilledAtRandomMomentsEveryArticleEndsUpStoredOnce) {
  const int kills = env_number("KELVO_KILLS", 10);
  const int articles = env_number("KELVO_KILL_ARTICLES", 2000);
  const std::string first = loaded_group("kill", articles, 1500);
  const std::string second = loaded_group("kill", articles, 1500);
  const std::string third = loaded_group("kill", articles, 1500);
  KillLoop loop = kill_loop(
      {{first, "$" + work.file("squish")}, {second, work.file("msg")}, {third, "!" + work.file("jam")}},
      kills, env_number("KELVO_KILL_MAX_MS", 60));
  show(loop, kills, 3 * articles);
}

// A subscription list of many small groups, whose GROUPs and ARTICLEs go
// out pipelined across the groups: a kill anywhere in the stream loses and
// doubles nothing in any of them.
TEST_F(InboundFaultTest, KilledAtRandomMomentsOverFiftyGroupsEveryArticleEndsUpStoredOnce) {
  const int kills = env_number("KELVO_KILLS", 10);
  std::vector<std::pair<std::string, std::string>> group_areas;
  int articles = 0;
  for (int k = 0; k < 50; ++k) {
    // A few have nothing at all; the others 1 to 120 articles, enough in
    // all for the first runs to be killed on their way.
    int count = k % 9 == 4 ? 0 : 1 + k * 29 % 120;
    std::string group =
        count > 0 ? loaded_group("list", count, 1500) : inn_new_group("kelvo.fault.list");
    const char* kinds[] = {"$", "", "!"};
    std::string area = kinds[k % 3] + work.file("area" + std::to_string(k));
    group_areas.emplace_back(group, area);
    articles += count;
  }
  // The list is imported faster than the two large groups: the kills come
  // earlier.
  KillLoop loop = kill_loop(group_areas, kills, env_number("KELVO_KILL_MAX_MS", 60) / 2);
  show(loop, kills, articles);
}

// Two groups into one area, every second article of the first cross-posted
// to the second, maxfetch far below the backlog so that the groups never
// move in step, the second subscribed only after some runs, and runs
// killed at random: whatever the groups' progress, each article is in the
// area once.
TEST_F(InboundFaultTest, CrossPostsIntoASharedAreaAreStoredOnceUnderMaxfetch) {
  const int articles = 240;
  const std::string area = "$" + work.file("shared");
  const std::string first = inn_new_group("kelvo.fault.xpost");
  const std::string second = inn_new_group("kelvo.fault.xpost");
  {
    testing_support::InnConnection poster = testing_support::inn_connect();
    for (int n = 1; n <= articles; ++n) {
      std::string groups = n % 2 == 0 ? first + "," + second : first;
      auto reply = testing_support::inn_post(
          poster, "Newsgroups: " + groups + "\nFrom: poster@x.invalid\nSubject: cross " +
                      std::to_string(n) + "\nMessage-ID: <" + std::to_string(n) + "." + first +
                      "@xpost.invalid>\n\nBody " + std::to_string(n) + "\n");
      ASSERT_EQ(reply.code, 240) << reply.line;
    }
  }
  const std::vector<std::string> served = inn_group_message_ids(first);
  ASSERT_EQ(served.size(), static_cast<size_t>(articles));
  auto configure_both = [&] {
    configure({{first, area}, {second, area}}, "maxfetch 37\n");
  };
  configure({{first, area}}, "maxfetch 37\n");
  write_file(home_path + "/newsrc", "# the groups of this test\n" + first + ": \n");
  std::mt19937 random(std::random_device{}());
  for (int run = 0; run < 12; ++run) {
    if (run == 3) {
      configure_both();
      write_file(home_path + "/newsrc", read_file(home_path + "/newsrc") + second + ": \n");
    }
    if (run % 3 == 1) {
      ChildProcess child = start_import("run");
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
      kill(child.pid, SIGKILL);
      child_wait(child);
    } else {
      auto result = import();
      EXPECT_EQ(result.exit_status, 0) << result.err;
    }
    std::vector<std::string> ids = area_ids(area);
    EXPECT_EQ(ids.size(), std::set<std::string>(ids.begin(), ids.end()).size())
        << "articles stored twice after run " << run;
  }
  for (int run = 0; run < 10; ++run) EXPECT_EQ(import().exit_status, 0);
  EXPECT_EQ(difference(area_ids(area), served), "");
}

// An area on a full file system costs its own group: the group after it is
// imported whole, the outbound job still runs, nothing of the full area is
// marked read that it did not take, and the run ends with 255.
TEST_F(InboundFaultTest, AFullFileSystemForOneAreaCostsOnlyItsGroup) {
  if (!tmpfs_mountable()) GTEST_SKIP() << "no tmpfs can be mounted here";
  struct Kind {
    const char* name;
    const char* prefix;  // of the area in kelvo.cfg
    const char* file;    // the area inside its file system
  };
  for (const Kind& kind : {Kind{"squish", "$", "/base"}, Kind{"msg", "", "/dir"}, Kind{"jam", "!", "/base"}}) {
    SCOPED_TRACE(kind.name);
    TmpfsMount areas(work.file(std::string(kind.name) + "-fs"), "256k");
    const std::string area = kind.prefix + areas.path + kind.file;
    const std::string group = loaded_group("full", 400, 2000);
    const std::string roomy = "$" + work.file(std::string("roomy-") + kind.name);
    const std::string after = loaded_group("after", 50, 2000);
    subscribe({{group, area}, {after, roomy}});
    auto full = run_program({KELVO_BINARY, "-i", "-o"}, work.path, {{"MAILGATE", home_path}});
    EXPECT_EQ(full.exit_status, 255) << full.err;
    EXPECT_THAT(full.err, testing::HasSubstr("\nGroup " + group + ", area " + area));
    EXPECT_THAT(full.out, testing::HasSubstr("; outbound 2 groups"));
    expect_stored_at_most_once(area, group);
    EXPECT_GT(area_ids(area).size(), 10u);
    expect_each_once(roomy, after);
    areas.remount("size=16m");
    auto rest = import();
    EXPECT_EQ(rest.exit_status, 0) << rest.err;
    expect_each_once(area, group);
    expect_each_once(roomy, after);
  }
}

TEST_F(InboundFaultTest, AHomeWithoutRoomStopsTheImportBeforeItBegins) {
  if (!tmpfs_mountable()) GTEST_SKIP() << "no tmpfs can be mounted here";
  TmpfsMount home_fs(home.file("fs"), "64k");
  home_path = home_fs.path;
  const std::string area = "$" + work.file("area");
  const std::string group = loaded_group("fullhome", 20, 500);
  subscribe({{group, area}});
  const std::string before = read_file(home_path + "/newsrc");
  fill(home_path);
  auto full = import();
  EXPECT_EQ(full.exit_status, 74);
  EXPECT_EQ(full.err, "kelvo: can't write " + home_path +
                          "/newsrc\nNothing is imported while newsrc cannot be written (No space "
                          "left on device).\n");
  EXPECT_EQ(read_file(home_path + "/newsrc"), before);
  EXPECT_FALSE(testing_support::file_exists(work.file("area.sqd")));

  std::remove((home_path + "/filler").c_str());
  home_fs.remount("ro");
  auto read_only = import();
  EXPECT_EQ(read_only.exit_status, 74);
  EXPECT_EQ(read_only.err,
            "kelvo: can't lock " + home_path + "/kelvo.lock: Read-only file system\n");
  EXPECT_FALSE(testing_support::file_exists(work.file("area.sqd")));

  home_fs.remount("rw");
  auto rest = import();
  EXPECT_EQ(rest.exit_status, 0) << rest.err;
  expect_each_once(area, group);
}

TEST_F(InboundFaultTest, AHomeThatFillsDuringTheImportStopsItAndNothingIsStoredTwice) {
  if (!tmpfs_mountable()) GTEST_SKIP() << "no tmpfs can be mounted here";
  TmpfsMount home_fs(home.file("fs"), "1m");
  home_path = home_fs.path;
  const std::string area = "$" + work.file("area");
  const std::string group = loaded_group("filling", 5000, 500);
  subscribe({{group, area}});
  ChildProcess child = start_import("filling");
  struct stat info;
  while (stat(work.file("area.sqd").c_str(), &info) != 0 || info.st_size < 100 * 1000) {
    if (auto ended = child_poll(child)) FAIL() << "the import ended first, with " << *ended;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  fill(home_path);
  EXPECT_EQ(child_wait(child), 74);
  std::string err = read_file(child.err_path);
  EXPECT_NE(err.find("kelvo: can't write " + home_path + "/newsrc\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Inbound stops in " + group +
                     ": newsrc cannot record what is imported (No space left on device)."),
            std::string::npos)
      << err;
  expect_stored_at_most_once(area, group);

  std::remove((home_path + "/filler").c_str());
  auto rest = import();
  EXPECT_EQ(rest.exit_status, 0) << rest.err;
  expect_each_once(area, group);
}

// The second run waits for the first one's lock and then finds nothing new.
TEST_F(InboundFaultTest, TwoRunsAtOnceStoreEveryArticleOnce) {
  const std::string area = home.file("area");
  const std::string group = loaded_group("twice", 3000, 1000);
  subscribe({{group, area}});
  ChildProcess one = start_import("one");
  ChildProcess two = start_import("two");
  EXPECT_EQ(child_wait(one), 0) << read_file(one.err_path);
  EXPECT_EQ(child_wait(two), 0) << read_file(two.err_path);
  const std::string waited =
      "Another Kelvo run is working in this home directory; waiting for it...\n";
  bool one_waited = read_file(one.out_path).find(waited) != std::string::npos;
  bool two_waited = read_file(two.out_path).find(waited) != std::string::npos;
  EXPECT_NE(one_waited, two_waited);
  expect_each_once(area, group);
}

}  // namespace
