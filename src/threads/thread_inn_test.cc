// A thread that crosses the gateway both ways through the tests' INN: a
// FidoNet message, a Usenet follow-up, a FidoNet reply, a Usenet follow-up
// and a FidoNet reply, each taken across by kelvo -o or kelvo -i. INN's
// overview must show one thread, and the area's MSGID and REPLY links the
// same tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "settings/run_options.h"
#include "msgbase/kludge.h"
#include "identity/testing/identity_test_support.h"
#include "support/inn_server.h"
#include "support/test_support.h"
#include "threads/references.h"
#include "threads/thread_index.h"

namespace {

using testing_support::lines_of;

using identity_testing::EditorMessage;
using identity_testing::StoredMessage;
using testing_support::InnConnection;
using testing_support::TempDir;

constexpr const char* kDomain = "gate.example.org";

std::string kludge(const StoredMessage& message, const char* name) {
  return std::string(kludge_find(message.ctrl, name).value_or(""));
}

std::string lines_joined(const std::vector<std::string>& ids) { return references_value(ids); }

// The Message-ID and References of each article of a group, as INN's
// overview has them (OVER), checked against HDR References.
struct Overview {
  std::vector<std::string> message_ids;           // by article number
  std::map<std::string, std::string> references;  // by Message-ID
};

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  for (size_t at = 0;;) {
    size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab - at));
    if (tab == std::string::npos) return fields;
    at = tab + 1;
  }
}

Overview read_overview(const std::string& group) {
  InnConnection connection = testing_support::inn_connect();
  EXPECT_EQ(testing_support::inn_command(connection, "GROUP " + group).code, 211);
  testing_support::InnReply over = testing_support::inn_command(connection, "OVER 1-");
  EXPECT_EQ(over.code, 224) << over.line;
  Overview overview;
  for (const std::string& line : lines_of(over.text)) {
    std::vector<std::string> fields = fields_of(line);
    if (fields.size() < 6) continue;
    overview.message_ids.push_back(fields[4]);
    overview.references[fields[4]] = fields[5];
  }
  testing_support::InnReply hdr = testing_support::inn_command(connection, "HDR References 1-");
  EXPECT_EQ(hdr.code, 225) << hdr.line;
  std::vector<std::string> hdr_lines = lines_of(hdr.text);
  EXPECT_EQ(hdr_lines.size(), overview.message_ids.size());
  for (size_t i = 0; i < hdr_lines.size() && i < overview.message_ids.size(); ++i) {
    std::string value = hdr_lines[i].substr(hdr_lines[i].find(' ') + 1);
    EXPECT_EQ(value, overview.references[overview.message_ids[i]]) << hdr_lines[i];
  }
  return overview;
}

struct ThreadInnTest : ::testing::TestWithParam<bool> {
  TempDir home;
  std::string group = testing_support::inn_new_group("kelvo.thread");
  std::string area = GetParam() ? "$" + home.file("thread") : home.file("thread");

  void SetUp() override {
    testing_support::write_file(
        home.file("kelvo.cfg"),
        "from 2:250/10\ndomain " + std::string(kDomain) + "\nnewsserver 127.0.0.1:" +
            std::to_string(testing_support::inn_server_port()) + "\n" + group + " " + area + "\n");
    testing_support::write_file(home.file("newsrc"), group + ": \n");
  }

  // The index removed after every run: REPLY and the last reference
  // convert into each other, and what the area holds gives the rest.
  bool keep_index = true;

  void kelvo(const std::string& job) {
    testing_support::ProgramResult result =
        testing_support::run_program({KELVO_BINARY, job}, home.path, {{"MAILGATE", home.path}});
    ASSERT_EQ(result.exit_status, 0) << job << ": " << result.out << result.err;
    EXPECT_EQ(result.err, "") << job;
    if (!keep_index) std::filesystem::remove(home.file(thread_index_file_name(area)));
  }

  // A FidoNet user's message, answering the message with MSGID `reply`.
  std::string write_fidonet(const std::string& subject, const std::string& reply) {
    std::string msgid = identity_testing::fresh_msgid();
    EditorMessage message{MSGLOCAL, "Fido User", subject, "Text of " + subject + "\r"};
    message.control = identity_testing::editor_control(msgid);
    if (!reply.empty()) *message.control += "\x01REPLY: " + reply;
    identity_testing::store_messages(area, {message});
    return msgid;
  }

  // A Usenet user's follow-up, as a newsreader posts it.
  std::string post_usenet(const std::string& subject, const std::vector<std::string>& references) {
    std::string id = "<" + subject + "." + testing_support::inn_unique_token() + "@news.example>";
    testing_support::InnReply reply = testing_support::inn_post(
        "From: Usenet User <user@news.example>\nNewsgroups: " + group + "\nSubject: " + subject +
        "\nMessage-ID: " + id + "\nReferences: " + lines_joined(references) + "\n\nText of " +
        subject + "\n");
    EXPECT_EQ(reply.code, 240) << reply.line;
    return id;
  }

  std::vector<StoredMessage> messages() { return identity_testing::read_area(area); }

  const StoredMessage* by_msgid(const std::vector<StoredMessage>& all,
                                  const std::string& msgid) {
    for (const StoredMessage& message : all)
      if (kludge(message, "MSGID") == msgid) return &message;
    return nullptr;
  }

  // The message imported from the article `id`.
  std::string imported_msgid(const std::string& id) {
    for (const StoredMessage& message : messages())
      if (kludge_join(message.ctrl, "RFC-Message-ID") == id) return kludge(message, "MSGID");
    ADD_FAILURE() << id << " was not imported";
    return "";
  }

  // The Message-ID the articles know a message of the area by.
  std::string message_id_of(const StoredMessage& message) {
    std::optional<std::string> from_news = kludge_join(message.ctrl, "RFC-Message-ID");
    return from_news ? *from_news : identity_testing::derived_message_id(message, kDefaultFtnDomain);
  }

  // Five messages, written on FidoNet and on Usenet by turns, each answering
  // the one before; the References every article should carry, by its
  // Message-ID, are checked on the server through OVER and HDR.
  void cross_the_gateway() {
    std::string m1 = write_fidonet("one", "");
    kelvo("-o");
    std::string id1 = identity_testing::derived_message_id(*by_msgid(messages(), m1), kDefaultFtnDomain);
    std::string id2 = post_usenet("two", {id1});
    kelvo("-i");
    std::string m3 = write_fidonet("three", imported_msgid(id2));
    kelvo("-o");
    std::string id3 = identity_testing::derived_message_id(*by_msgid(messages(), m3), kDefaultFtnDomain);
    std::string id4 = post_usenet("four", {id1, id2, id3});
    kelvo("-i");
    std::string m5 = write_fidonet("five", imported_msgid(id4));
    kelvo("-o");
    std::string id5 = identity_testing::derived_message_id(*by_msgid(messages(), m5), kDefaultFtnDomain);

    // On Usenet: each article's References are its precursor's, then the
    // precursor's Message-ID; all begin with the first message.
    Overview overview = read_overview(group);
    ASSERT_EQ(overview.message_ids, (std::vector<std::string>{id1, id2, id3, id4, id5}));
    EXPECT_EQ(overview.references[id1], "");
    EXPECT_EQ(overview.references[id2], lines_joined({id1}));
    EXPECT_EQ(overview.references[id3], lines_joined({id1, id2}));
    EXPECT_EQ(overview.references[id4], lines_joined({id1, id2, id3}));
    EXPECT_EQ(overview.references[id5], lines_joined({id1, id2, id3, id4}));

    // In the area: the same five as the same tree, each REPLY naming the
    // MSGID of the message whose Message-ID ends its article's References.
    kelvo("-i");
    std::vector<StoredMessage> all = messages();
    std::map<std::string, const StoredMessage*> thread;  // by Message-ID
    for (const std::string& id : overview.message_ids) {
      for (const StoredMessage& message : all) {
        std::string msgid = kludge(message, "MSGID");
        bool original = id == id1 || id == id3 || id == id5
                            ? msgid == m1 || msgid == m3 || msgid == m5
                            : kludge_join(message.ctrl, "RFC-Message-ID").has_value();
        if (original && message_id_of(message) == id) thread[id] = &message;
      }
      ASSERT_TRUE(thread.count(id)) << id << " is not in the area";
    }
    for (const auto& [id, message] : thread) {
      std::vector<std::string> references = references_parse(overview.references[id]);
      std::string reply = kludge(*message, "REPLY");
      if (references.empty()) {
        EXPECT_EQ(reply, "") << id;
        continue;
      }
      const StoredMessage* precursor = thread.at(references.back());
      EXPECT_EQ(reply, kludge(*precursor, "MSGID")) << id;
    }
    // Whatever else the area holds, no REPLY leads out of it.
    for (const StoredMessage& message : all) {
      std::string reply = kludge(message, "REPLY");
      if (!reply.empty()) {
        EXPECT_NE(by_msgid(all, reply), nullptr) << reply;
      }
    }
  }
};

TEST_P(ThreadInnTest, FiveMessagesAcrossTheGatewayStayOneThread) { cross_the_gateway(); }

TEST_P(ThreadInnTest, FiveMessagesStayOneThreadWithNoIndexFile) {
  keep_index = false;
  cross_the_gateway();
  EXPECT_FALSE(testing_support::file_exists(home.file(thread_index_file_name(area))));
}

INSTANTIATE_TEST_SUITE_P(BothKinds, ThreadInnTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Squish" : "Msg"; });

}  // namespace
