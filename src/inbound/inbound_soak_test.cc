// kelvo -i on a long bad stretch: runs against a news server that lags
// (its GROUP reply and its articles a few behind), answers "211 0 0 0" for
// a group now and then, renumbers every group once, and is left by runs
// killed at random; three groups, two of them cross-posting into one
// Squish base that a second writer appends to at the same time, the third
// into a *.MSG area. Afterwards every article is in its area exactly once.
//
// The server is one of the test's own: no real server lags or renumbers on
// demand. KELVO_SOAK_RUNS sets the number of runs (10 when unset); the seed
// is printed, and KELVO_SOAK_SEED repeats one.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "inbound/stored_message_id.h"
#include "msgapi/msgapi.h"
#include "msgapi/testing/area_test_support.h"
#include "msgbase/testing/foreign_writer.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

int env_number(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

struct ServedArticle {
  std::string id;      // "<...>"
  std::string groups;  // its Newsgroups line
};

// One group as the server holds it: its articles in order, numbered from
// `first`, and how the coming run sees it.
struct ServedGroup {
  std::vector<ServedArticle> articles;
  int32_t first = 1000;
  int lag = 0;         // the last this many are not there yet
  bool empty = false;  // "211 0 0 0"

  int32_t visible() const { return static_cast<int32_t>(articles.size()) - lag; }
  int32_t last() const { return first + visible() - 1; }
  const ServedArticle* at(int32_t number) const {
    if (empty || number < first || number > last()) return nullptr;
    return &articles[static_cast<size_t>(number - first)];
  }
};

// A news server that answers GROUP, ARTICLE, STAT and QUIT from the groups
// as they stand; each connection in a thread of its own.
struct SoakServer {
  std::mutex lock;
  std::map<std::string, ServedGroup> groups;
  int listener = -1;
  uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::vector<std::thread> sessions;

  void start() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 16), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    acceptor = std::thread([this] { accept_loop(); });
  }

  void stop() {
    stopping = true;
    acceptor.join();
    for (std::thread& session : sessions) session.join();
    close(listener);
  }

  void accept_loop() {
    while (!stopping) {
      pollfd waiting{listener, POLLIN, 0};
      if (poll(&waiting, 1, 50) <= 0) continue;
      int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) sessions.emplace_back([this, connection] { serve(connection); });
    }
  }

  std::string answer(const std::string& line) {
    std::lock_guard<std::mutex> held(lock);
    std::string verb = line.substr(0, line.find(' '));
    std::string argument = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
    if (verb == "GROUP") {
      auto group = groups.find(argument);
      if (group == groups.end()) return "411 no such group\r\n";
      const ServedGroup& g = group->second;
      if (g.empty) return "211 0 0 0 " + argument + "\r\n";
      return "211 " + std::to_string(g.visible()) + " " + std::to_string(g.first) + " " +
             std::to_string(g.last()) + " " + argument + "\r\n";
    }
    if (verb == "ARTICLE" || verb == "STAT") {
      int32_t number = std::atoi(argument.c_str());
      const ServedArticle* article = selected == nullptr ? nullptr : selected->at(number);
      if (article == nullptr) return "423 no such article\r\n";
      std::string status = std::to_string(number) + " " + article->id + "\r\n";
      if (verb == "STAT") return "223 " + status;
      return "220 " + status + "Path: soak!not-for-mail\r\nFrom: poster@soak.invalid\r\n" +
             "Newsgroups: " + article->groups + "\r\nSubject: soak " + article->id +
             "\r\nMessage-ID: " + article->id + "\r\nDate: Mon, 21 Dec 1998 10:11:12 GMT\r\n\r\n" +
             "Body of " + article->id + "\r\n.\r\n";
    }
    if (verb == "QUIT") return "205 bye\r\n";
    return "500 what?\r\n";
  }

  void serve(int connection) {
    std::string greeting = "200 soak ready\r\n";
    send(connection, greeting.data(), greeting.size(), MSG_NOSIGNAL);
    std::string received;
    char bytes[4096];
    while (!stopping) {
      pollfd waiting{connection, POLLIN, 0};
      if (poll(&waiting, 1, 50) <= 0) continue;
      ssize_t got = recv(connection, bytes, sizeof bytes, 0);
      if (got <= 0) break;
      received.append(bytes, static_cast<size_t>(got));
      size_t end;
      bool quit = false;
      while ((end = received.find("\r\n")) != std::string::npos) {
        std::string line = received.substr(0, end);
        received.erase(0, end + 2);
        if (line.starts_with("GROUP ")) select(line.substr(6));
        std::string reply = answer(line);
        send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        quit = line == "QUIT";
      }
      if (quit) break;
    }
    close(connection);
  }

  // The group later commands of the one connection Kelvo holds are for.
  void select(const std::string& name) {
    std::lock_guard<std::mutex> held(lock);
    auto group = groups.find(name);
    selected = group == groups.end() ? nullptr : &group->second;
  }
  const ServedGroup* selected = nullptr;
};

// The Message-IDs of an area's messages, those without one left out.
std::vector<std::string> area_ids(const std::string& path, uint16_t type) {
  std::vector<std::string> ids;
  for (const auto& message : area_testing::read_area_with_api(path, type))
    if (auto id = stored_message_id(message.ctrl)) ids.push_back(*id);
  return ids;
}

// "" when each of `served` is in `stored` once and nothing else is.
std::string difference(const std::vector<std::string>& stored, const std::set<std::string>& served) {
  std::multiset<std::string> counted(stored.begin(), stored.end());
  int twice = 0, missing = 0, foreign = 0;
  for (const std::string& id : std::set<std::string>(stored.begin(), stored.end())) {
    twice += counted.count(id) > 1;
    foreign += served.count(id) == 0;
  }
  for (const std::string& id : served) missing += counted.count(id) == 0;
  if (twice + missing + foreign == 0) return "";
  return std::to_string(stored.size()) + " stored for " + std::to_string(served.size()) +
         " served: " + std::to_string(twice) + " more than once, " + std::to_string(missing) +
         " missing, " + std::to_string(foreign) + " not served";
}

TEST(InboundSoakTest, EveryArticleEndsUpInItsAreaOnceWhateverTheServerDoes) {
  const int runs = env_number("KELVO_SOAK_RUNS", 10);
  const unsigned seed = static_cast<unsigned>(env_number("KELVO_SOAK_SEED", std::random_device{}()));
  SCOPED_TRACE("KELVO_SOAK_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  TempDir work;
  TempDir home;
  TempDir logs;
  const std::string squish = work.file("shared");
  const std::string msg_dir = work.file("msgdir");
  const std::vector<std::string> names = {"soak.one", "soak.two", "soak.three"};

  SoakServer server;
  server.start();
  write_file(work.file("kelvo.cfg"), "from 2:250/10\nnewsserver 127.0.0.1:" +
                                         std::to_string(server.port) + "\n" +
                                         testing_support::window_config_line() + "soak.one $" +
                                         squish + "\nsoak.two $" + squish + "\nsoak.three " +
                                         msg_dir + "\n");
  write_file(home.file("newsrc"), "soak.one: \nsoak.two: \nsoak.three: \n");
  msgbase_testing::ForeignWriter tosser("$" + squish, std::chrono::milliseconds(20));

  int serial = 0;
  auto add_articles = [&] {
    std::lock_guard<std::mutex> held(server.lock);
    for (int i = 0; i < 6; ++i) {
      std::string id = "<" + std::to_string(++serial) + ".soak@news.invalid>";
      bool cross = i % 3 == 0;
      server.groups["soak.one"].articles.push_back({id, cross ? "soak.one,soak.two" : "soak.one"});
      if (cross) server.groups["soak.two"].articles.push_back({id, "soak.one,soak.two"});
    }
    for (int i = 0; i < 3; ++i) {
      std::string id = "<" + std::to_string(++serial) + ".soak@news.invalid>";
      server.groups["soak.two"].articles.push_back({id, "soak.two"});
    }
    for (int i = 0; i < 5; ++i) {
      std::string id = "<" + std::to_string(++serial) + ".soak@news.invalid>";
      server.groups["soak.three"].articles.push_back({id, "soak.three"});
    }
  };
  auto set_faults = [&](bool any) {
    std::lock_guard<std::mutex> held(server.lock);
    for (auto& [name, group] : server.groups) {
      group.lag = any && random() % 3 == 0 ? static_cast<int>(random() % 4 + 1) : 0;
      group.lag = std::min<int>(group.lag, static_cast<int>(group.articles.size()));
      group.empty = any && random() % 8 == 0;
    }
  };
  auto import = [&](int latest_ms) {
    testing_support::ChildProcess child = testing_support::child_start(
        {KELVO_BINARY, "-i"}, work.path, {{"MAILGATE", home.path}}, logs.file("run.out"),
        logs.file("run.err"));
    if (latest_ms > 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % (latest_ms * 1000)));
      kill(child.pid, SIGKILL);
    }
    return child_wait(child);
  };

  int killed = 0, lagged = 0, emptied = 0;
  for (int run = 0; run < runs; ++run) {
    add_articles();
    if (run == runs / 2) {
      std::lock_guard<std::mutex> held(server.lock);
      for (auto& [name, group] : server.groups) group.first = 1;  // rebuilt and renumbered
    }
    set_faults(true);
    for (const auto& [name, group] : server.groups) {
      lagged += group.lag > 0;
      emptied += group.empty;
    }
    bool kill_it = random() % 2 == 0;
    killed += import(kill_it ? 8 : 0) == -1;
  }
  set_faults(false);
  for (int clean = 0; clean < 3; ++clean) EXPECT_NE(import(0), -1);
  msgbase_testing::ForeignWriter::Tally tossed = tosser.stop();
  server.stop();

  std::set<std::string> shared_ids, msg_ids;
  for (const char* name : {"soak.one", "soak.two"})
    for (const ServedArticle& article : server.groups[name].articles) shared_ids.insert(article.id);
  for (const ServedArticle& article : server.groups["soak.three"].articles) msg_ids.insert(article.id);
  EXPECT_EQ(difference(area_ids(squish, MSGTYPE_SQUISH), shared_ids), "");
  EXPECT_EQ(difference(area_ids(msg_dir, MSGTYPE_SDM | MSGTYPE_ECHO), msg_ids), "");
  EXPECT_GT(tossed.appended, 0);
  std::cout << runs << " runs, " << killed << " killed; groups lagging " << lagged
            << " times, empty " << emptied << " times; renumbered once; " << tossed.appended
            << " messages of the second writer; seed " << seed << "\n";
}

}  // namespace
