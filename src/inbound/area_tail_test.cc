#include "inbound/area_tail.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "inbound/header_translate.h"
#include "msgbase/area.h"
#include "msgbase/testing/opened_area.h"
#include "support/test_support.h"

namespace {

using namespace std::string_literals;
using testing_support::TempDir;

struct IdCase {
  std::string control;
  std::optional<std::string> id;
};

TEST(StoredMessageId, IsTheValueOfTheMessageIdKludges) {
  // A NUL ends the control information, so the junk kludge after it is not joined. One blank
  // belongs to the kludge's name, so a second one stays in the value.
  const IdCase cases[] = {
      {"\x01MSGID: 2:250/10 1\x01PID: Kelvo 0.34\x01RFC-Message-ID: <a@b>\x01RFC-Path: x", "<a@b>"},
      {"\x01RFC-Path: x\x01RFC-Message-ID: <a@b>", "<a@b>"},
      {"\x01RFC-Message-Id: <a@b>", "<a@b>"},
      {"\x01rfc-message-id: <a@b>", "<a@b>"},
      {"\x01RFC-Message-ID: <long part\x01RFC-Message-ID: of@it>", "<long part of@it>"},
      {"\x01RFC-Message-ID: <a@b>\0\0"s, "<a@b>"},
      {"\x01RFC-Message-ID: <a@b>\0\x01RFC-Message-ID: junk"s, "<a@b>"},
      {"\x01RFC-Message-ID:  <a@b>", " <a@b>"},
      {"\x01RFC-Path: x\x01RFC-References: <a@b>", std::nullopt},
      {"\x01RFC-Message-IDs: <a@b>", std::nullopt},
      {"RFC-Message-ID: <a@b>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(stored_message_id(c.control), c.id) << c.control;
}

// Whatever a Message-ID header holds, and however the kludges split it,
// the kludges give back its value.
TEST(StoredMessageId, ReadsBackWhatTheHeaderGave) {
  std::mt19937 random(5);
  const std::string letters = "abcdefghij.@<>- ";
  for (int round = 0; round < 2000; ++round) {
    // The angle brackets keep random blanks off both ends of the value, which is 3 to 202 bytes
    // long.
    std::string value = "<";
    size_t length = random() % 200 + 1;
    for (size_t i = 0; i < length; ++i) value += letters[random() % letters.size()];
    value += ">";
    GrowBuffer control(64);
    add_header_kludges(control, "Message-ID: " + value);
    EXPECT_EQ(stored_message_id(grow_buffer_view(control)), value);
  }
}

struct AreaTailTest : ::testing::TestWithParam<bool> {
  TempDir dir;
  // Made from `dir`, which therefore has to be declared before it.
  std::string path = GetParam() ? "$" + dir.file("squish") : dir.file("msgdir");

  // Writes one message per entry: an article's with that Message-ID, or,
  // for an empty entry, echomail from a tosser, which has none.
  void write_messages(const std::vector<std::string>& ids) {
    std::vector<NewMessage> messages;
    for (const std::string& id : ids) {
      NewMessage& message = messages.emplace_back();
      message.attr = MSGLOCAL;
      message.origin = "2:250/10";
      message.extra_control = id.empty() ? "" : "\x01RFC-Path: x\x01RFC-Message-ID: " + id;
      message.text = "text\r";
    }
    Area area = msgbase_testing::opened_area(path);
    size_t stored = 0;
    EXPECT_TRUE(area_append(area, messages, &stored).ok());
    area_close(area);
  }

  AreaTail tail(uint32_t wanted) {
    Area area = msgbase_testing::opened_area(path);
    AreaTail read = area_tail_read(area, wanted);
    area_close(area);
    return read;
  }
};

TEST_P(AreaTailTest, HoldsTheLastArticlesPastOtherMessages) {
  write_messages({"<1@x>", "<2@x>", "", "<3@x>", "", "", "<4@x>", ""});
  AreaTail last_two = tail(2);
  EXPECT_EQ(last_two.message_ids, (std::unordered_set<std::string>{"<3@x>", "<4@x>"}));
  // From the top: none, <4@x>, none, none, <3@x>. The fifth message brings the second ID and ends
  // the walk.
  EXPECT_EQ(last_two.looked_at, 5u);
  EXPECT_EQ(tail(100).message_ids.size(), 4u);
  EXPECT_TRUE(area_tail_holds(last_two, "\x01RFC-Message-ID: <4@x>"));
  EXPECT_FALSE(area_tail_holds(last_two, "\x01RFC-Message-ID: <2@x>"));
  EXPECT_FALSE(area_tail_holds(last_two, "\x01RFC-Path: x"));
}

TEST_P(AreaTailTest, LooksNoFurtherThanTheOtherMessagesAllowed) {
  std::vector<std::string> ids = {"<old@x>"};
  // The new entries are empty, so <old@x> lies under 1000 messages without an ID. With one wanted
  // the bound is 1 + 1000 = 1001 messages, and <old@x> is the last one within it.
  ids.resize(1 + kTailOtherMessages);
  write_messages(ids);
  EXPECT_EQ(tail(1).message_ids.size(), 1u);
  // Added to the same area, this message pushes <old@x> to place 1002, one past the bound.
  write_messages({""});
  AreaTail read = tail(1);
  EXPECT_TRUE(read.message_ids.empty());
  EXPECT_EQ(read.looked_at, 1 + kTailOtherMessages);
  EXPECT_EQ(tail(0).looked_at, 0u);
}

TEST_P(AreaTailTest, AnEmptyAreaHasAnEmptyTail) {
  AreaTail read = tail(100);
  EXPECT_TRUE(read.message_ids.empty());
  EXPECT_FALSE(area_tail_holds(read, "\x01RFC-Message-ID: <a@b>"));
}

INSTANTIATE_TEST_SUITE_P(BothKinds, AreaTailTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Squish" : "Msg"; });

}  // namespace
