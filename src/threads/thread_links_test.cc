#include "threads/thread_links.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "identity/message_id.h"
#include "identity/testing/identity_test_support.h"
#include "msgbase/area.h"
#include "msgbase/kludge.h"
#include "msgbase/testing/opened_area.h"
#include "support/test_support.h"

namespace {

using identity_testing::EditorMessage;
using msgbase_testing::opened_area;
using testing_support::TempDir;
using Ids = std::vector<std::string>;

constexpr const char* kDomain = "gate.example";

std::string fido(const std::string& msgid, const std::string& reply = "") {
  std::string control = "\x01MSGID: " + msgid;
  if (!reply.empty()) control += "\x01REPLY: " + reply;
  return control;
}

// As the inbound job stores an article: the writer's MSGID and the
// article's header lines as RFC- kludges, long References split.
std::string from_news(const std::string& msgid, const std::string& message_id,
                      const Ids& references = {}, const std::string& reply = "") {
  std::string control = fido(msgid, reply) + "\x01RFC-Path: news!not-for-mail";
  control += "\x01RFC-Message-ID: " + message_id;
  for (const std::string& id : references) control += "\x01RFC-References: " + id;
  return control;
}

struct ThreadLinksTest : ::testing::TestWithParam<bool> {
  TempDir dir;
  std::string area_path = GetParam() ? "$" + dir.file("squish") : dir.file("msgdir");

  void store(const std::vector<std::string>& controls) {
    std::vector<EditorMessage> messages;
    for (const std::string& control : controls)
      messages.push_back(EditorMessage{MSGLOCAL, "from", "subject", "text\r", false, control});
    identity_testing::store_messages(area_path, messages);
  }

  // Runs `look` with the area open, as a job does.
  template <typename Look>
  auto with_threads(Look look) {
    Area area = opened_area(area_path);
    AreaThreads threads = thread_links_start(dir.path, area_path, area, kDomain);
    auto result = look(threads);
    EXPECT_TRUE(thread_links_finish(threads));
    area_close(area);
    return result;
  }

  Ids references(const std::string& reply) {
    return with_threads([&](AreaThreads& t) { return thread_links_references(t, reply); });
  }

  bool holds(const std::string& msgid) {
    return with_threads([&](AreaThreads& t) { return thread_links_holds_msgid(t, msgid); });
  }

  // The Message-ID Kelvo gives message `number` (from 1, in storing order).
  std::string derived(size_t number) {
    auto messages = identity_testing::read_area(area_path);
    return identity_testing::derived_message_id(messages.at(number - 1), kDomain);
  }
};

// A thread begun on FidoNet (1), followed up from news (2), answered on
// FidoNet (3) and again (4); 5 came from news with a thread of its own.
void store_thread(ThreadLinksTest& test) {
  test.store({fido("2:250/10.1 00000001"),
              from_news("2:250/10 0000aa02", "<two@news.example>",
                        {"<MSGID_2=3A250=2F10.1_00000001@gate.example>"}),
              fido("2:250/10.1 00000003", "2:250/10 0000aa02"),
              fido("2:250/10.1 00000004", "2:250/10.1 00000003"),
              from_news("2:250/10 0000aa05", "<five@news.example>",
                        {"<root@news.example>", "<mid@news.example>"})});
}

TEST_P(ThreadLinksTest, AReplyGetsItsPrecursorsReferencesThenItsMessageId) {
  store_thread(*this);
  EXPECT_EQ(derived(1), "<MSGID_2=3A250=2F10.1_00000001@gate.example>");
  EXPECT_EQ(references("2:250/10.1 00000001"), (Ids{derived(1)}));
  EXPECT_EQ(references("2:250/10 0000aa02"), (Ids{derived(1), "<two@news.example>"}));
  EXPECT_EQ(references("2:250/10.1 00000003"), (Ids{derived(1), "<two@news.example>", derived(3)}));
  EXPECT_EQ(references("2:250/10.1 00000004"),
            (Ids{derived(1), "<two@news.example>", derived(3), derived(4)}));
  EXPECT_EQ(references("2:250/10 0000aa05"),
            (Ids{"<root@news.example>", "<mid@news.example>", "<five@news.example>"}));
  EXPECT_EQ(references("2:250/10 99999999"), Ids{});
}

TEST_P(ThreadLinksTest, TellsWhetherTheAreaHoldsAMsgid) {
  store_thread(*this);
  for (const char* msgid : {"2:250/10.1 00000001", "2:250/10 0000aa02", "2:250/10 0000aa05"})
    EXPECT_TRUE(holds(msgid)) << msgid;
  for (const char* msgid : {"2:250/10.1 00000002", "2:250/10.1 0000000", "", "<two@news.example>"})
    EXPECT_FALSE(holds(msgid)) << msgid;
}

TEST_P(ThreadLinksTest, AReplyLoopEnds) {
  store({fido("2:250/10.1 00000001", "2:250/10.1 00000002"),
         fido("2:250/10.1 00000002", "2:250/10.1 00000001")});
  EXPECT_EQ(references("2:250/10.1 00000002"), (Ids{derived(1), derived(2)}));
}

// Messages the job itself writes while the area is open are found by the
// next lookup.
TEST_P(ThreadLinksTest, MessagesAddedWhileTheAreaIsOpenAreFound) {
  store_thread(*this);
  auto found = with_threads([&](AreaThreads& t) {
    std::vector<bool> held;
    held.push_back(thread_links_holds_msgid(t, "<new@news.example> 1a2b3c4d"));
    NewMessage message;
    message.attr = MSGLOCAL;
    message.origin = "2:250/10";
    message.msgid = "<new@news.example> 1a2b3c4d";
    message.extra_control = "\x01RFC-Message-ID: <new@news.example>";
    message.text = "text\r";
    size_t stored = 0;
    EXPECT_TRUE(area_append(*t.area, std::span(&message, 1), &stored).ok());
    held.push_back(thread_links_holds_msgid(t, "<new@news.example> 1a2b3c4d"));
    return held;
  });
  EXPECT_EQ(found, (std::vector<bool>{false, true}));
}

// An index whose records point elsewhere than the area holds (a file
// changed behind Kelvo's back, a tool that moved messages) never yields a
// wrong message, and is built again.
TEST_P(ThreadLinksTest, AnIndexThatLiesIsNotBelieved) {
  store_thread(*this);
  std::string index_path = dir.file(thread_index_file_name(area_path));
  Area area = opened_area(area_path);
  ThreadIndex index = thread_index_open(index_path, area_path, area);
  area_close(area);
  // Message 2's MSGID hash moved to message 3's record, and 3's to 2's.
  std::vector<IndexRecord> records = thread_index_records(index).value();
  std::swap(records[1].msgid_hash, records[2].msgid_hash);
  std::string lying = index_encode_header(index_text_hash(area_path));
  for (const IndexRecord& record : records) lying += index_encode_record(record);
  testing_support::write_file(index_path, lying);
  EXPECT_EQ(references("2:250/10 0000aa02"), (Ids{derived(1), "<two@news.example>"}));
  EXPECT_TRUE(holds("2:250/10.1 00000003"));
  EXPECT_TRUE(holds("2:250/10 0000aa02"));
  area = opened_area(area_path);
  ThreadIndex rebuilt = thread_index_open(index_path, area_path, area);
  area_close(area);
  EXPECT_EQ(thread_index_records(rebuilt).value()[1].msgid_hash,
            index_text_hash("2:250/10 0000aa02"));
}

// The index reads its records back from its file: one cut short while a
// job has it open (another program, a full disk's repair) is built again
// from the area, and the messages it held are still found.
TEST_P(ThreadLinksTest, AnIndexFileCutWhileOpenIsBuiltAgain) {
  store_thread(*this);
  std::string index_path = dir.file(thread_index_file_name(area_path));
  auto found = with_threads([&](AreaThreads& t) {
    std::vector<bool> held{thread_links_holds_msgid(t, "2:250/10.1 00000003")};
    std::filesystem::resize_file(index_path, kIndexHeaderSize + kIndexRecordSize);
    for (const char* msgid : {"2:250/10.1 00000003", "2:250/10 0000aa05", "2:250/10.1 00000009"})
      held.push_back(thread_links_holds_msgid(t, msgid));
    return held;
  });
  EXPECT_EQ(found, (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(std::filesystem::file_size(index_path), kIndexHeaderSize + 5 * kIndexRecordSize);
}

// Whatever happens to the index file between runs (cut, a byte changed,
// removed) while the area grows, with Message-IDs that repeat: every
// lookup gives what reading the whole area gives.
TEST_P(ThreadLinksTest, LookupsAgreeWithReadingTheWholeArea) {
  std::mt19937 random(GetParam() ? 7 : 8);
  std::string index_path = dir.file(thread_index_file_name(area_path));
  for (int round = 0; round < 30; ++round) {
    std::vector<std::string> controls;
    for (int i = static_cast<int>(random() % 5); i >= 0; --i) {
      std::string msgid = "2:250/10 " + std::to_string(random() % 60);
      controls.push_back(random() % 4 == 0
                             ? fido(msgid)
                             : from_news(msgid, "<" + std::to_string(random() % 40) + "@x>"));
    }
    store(controls);
    std::string file =
        testing_support::file_exists(index_path) ? testing_support::read_file(index_path) : "";
    switch (random() % 4) {
      case 0:
        if (!file.empty())
          testing_support::write_file(index_path, file.substr(0, random() % file.size()));
        break;
      case 1:
        if (!file.empty()) {
          file[random() % file.size()] ^= static_cast<char>(1 << (random() % 8));
          testing_support::write_file(index_path, file);
        }
        break;
      case 2:
        std::filesystem::remove(index_path);
        break;
    }
    std::vector<identity_testing::StoredMessage> all = identity_testing::read_area(area_path);
    for (int id = 0; id < 60; id += 1 + static_cast<int>(random() % 3)) {
      std::string msgid = "2:250/10 " + std::to_string(id);
      bool expected = false;
      for (const auto& message : all) expected = expected || kludge_find(message.ctrl, "MSGID") == msgid;
      ASSERT_EQ(holds(msgid), expected) << "round " << round << ", " << msgid;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothKinds, ThreadLinksTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Squish" : "Msg"; });

}  // namespace
