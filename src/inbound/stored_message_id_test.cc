#include "inbound/stored_message_id.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "inbound/header_translate.h"
#include "msgbase/area.h"
#include "msgbase/testing/opened_area.h"
#include "support/test_support.h"
#include "threads/index_format.h"
#include "threads/thread_index.h"
#include "threads/thread_links.h"

namespace {

using namespace std::string_literals;
using testing_support::TempDir;

struct IdCase {
  std::string control;
  std::optional<std::string> id;
};

TEST(StoredMessageId, IsTheValueOfTheMessageIdKludges) {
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
    std::string value = "<";
    size_t length = random() % 200 + 1;
    for (size_t i = 0; i < length; ++i) value += letters[random() % letters.size()];
    value += ">";
    GrowBuffer control(64);
    add_header_kludges(control, "Message-ID: " + value);
    EXPECT_EQ(stored_message_id(grow_buffer_view(control)), value);
  }
}

struct AreaIdentitiesTest : ::testing::TestWithParam<bool> {
  TempDir dir;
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

  // Whether the area, looked at afresh as the next group or run would,
  // holds each of `ids`.
  std::vector<bool> held(const std::vector<std::string>& ids) {
    Area area = msgbase_testing::opened_area(path);
    AreaThreads threads = thread_links_start(dir.path, path, area, "gate.example");
    std::vector<bool> found;
    for (const std::string& id : ids) found.push_back(thread_links_holds_message_id(threads, id));
    EXPECT_TRUE(thread_links_finish(threads));
    area_close(area);
    return found;
  }
};

// Whatever lies between, however far back: the whole area is asked, not
// its last messages.
TEST_P(AreaIdentitiesTest, AnArticleAnywhereInTheAreaIsFound) {
  std::vector<std::string> ids = {"<first@x>", "<2@x>"};
  ids.resize(1500);
  ids.push_back("<last@x>");
  write_messages(ids);
  EXPECT_EQ(held({"<first@x>", "<2@x>", "<last@x>", "<never@x>", ""}),
            (std::vector<bool>{true, true, true, false, false}));
  write_messages({"", "<later@x>"});
  EXPECT_EQ(held({"<first@x>", "<later@x>", "<never@x>"}), (std::vector<bool>{true, true, false}));
}

// The index file only guides: one that says nothing of the area's
// messages, or is not an index at all, is built again from the area.
TEST_P(AreaIdentitiesTest, AnIndexThatLiesIsNotTrustedOverTheArea) {
  write_messages({"<a@x>", "<b@x>"});
  EXPECT_EQ(held({"<a@x>"}), std::vector<bool>{true});
  std::string index = dir.file(thread_index_file_name(path));
  std::string bytes = testing_support::read_file(index);
  testing_support::write_file(index, bytes.substr(0, kIndexHeaderSize));
  EXPECT_EQ(held({"<a@x>", "<b@x>"}), (std::vector<bool>{true, true}));
  testing_support::write_file(index, "not an index");
  EXPECT_EQ(held({"<a@x>", "<b@x>", "<c@x>"}), (std::vector<bool>{true, true, false}));
}

TEST_P(AreaIdentitiesTest, AMissingAreaHoldsNothing) {
  EXPECT_EQ(held({"<a@b>"}), std::vector<bool>{false});
}

INSTANTIATE_TEST_SUITE_P(BothKinds, AreaIdentitiesTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Squish" : "Msg"; });

}  // namespace
