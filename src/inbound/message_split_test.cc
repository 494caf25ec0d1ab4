#include "inbound/message_split.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr std::string_view kOriginPair = "---\r * Origin: Usenet gateway (2:250/10) (Usenet)";

SplitStamp stamp_of_the_note() {
  std::tm at{};
  at.tm_mday = 30;
  at.tm_mon = 2;
  at.tm_year = 90;
  at.tm_hour = 11;
  at.tm_min = 12;
  at.tm_sec = 34;
  return SplitStamp{at, "2:494/4", 0};
}

TEST(SplitKludge, IsFsc0047s) {
  EXPECT_EQ(split_kludge(stamp_of_the_note(), 2, 3),
            "\x01SPLIT: 30 Mar 90 11:12:34 @494/4       00000 02/03 +++++++++++");
  SplitStamp later = stamp_of_the_note();
  later.split_at.tm_year = 127;
  later.gateway_address = "2:5020/1234.5";
  later.number = 1234567;
  EXPECT_EQ(split_kludge(later, 1, 12),
            "\x01SPLIT: 30 Mar 27 11:12:34 @5020/1234   34567 01/12 +++++++++++");
}

NewMessage long_message(size_t body_bytes) {
  NewMessage message;
  message.subject = "A long article";
  message.msgid = "<long@news.example> 9dc743f7";
  message.extra_control = "\x01REPLY: <parent@news.example> 1a2b3c4d\x01RFC-Message-ID: <long@news.example>";
  std::string line = "A line of the long article, seventy bytes or so with its line end.\r";
  while (message.text.size() + line.size() <= body_bytes) message.text += line;
  message.text += std::string(kOriginPair);
  return message;
}

// A 40 KB article at 14000 bytes a message: parts of whole lines that a
// reader puts together again by their SPLIT kludges.
TEST(MessageSplit, A40KilobyteArticleAt14000BytesComesApartAndTogether) {
  NewMessage whole = long_message(40 * 1024);
  std::vector<NewMessage> parts = message_split(whole, kOriginPair, 14000, stamp_of_the_note());
  ASSERT_EQ(parts.size(), 3u);
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(i);
    const NewMessage& part = parts[i];
    EXPECT_LE(part.text.size(), 14000u);
    ASSERT_TRUE(part.text.ends_with(kOriginPair));
    std::string piece = part.text.substr(0, part.text.size() - kOriginPair.size());
    EXPECT_TRUE(piece.ends_with("\r")) << "whole lines";
    joined += piece;
    std::string number = "0" + std::to_string(i + 1);
    EXPECT_EQ(part.subject, i == 0 ? "A long article" : number + ": A long article");
    EXPECT_EQ(part.extra_control, split_kludge(stamp_of_the_note(), i + 1, 3) + whole.extra_control)
        << "the same REPLY in every part";
    const char* msgids[] = {"<long@news.example> 9dc743f7", "<long@news.example> 9dc743f8",
                            "<long@news.example> 9dc743f9"};
    EXPECT_EQ(part.msgid, msgids[i]);
  }
  EXPECT_EQ(joined + std::string(kOriginPair), whole.text);
}

TEST(MessageSplit, WhatFitsStaysWhole) {
  NewMessage whole = long_message(13000);
  for (size_t most : {size_t{0}, size_t{14000}, whole.text.size()}) {
    std::vector<NewMessage> parts = message_split(whole, kOriginPair, most, stamp_of_the_note());
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].text, whole.text);
    EXPECT_EQ(parts[0].extra_control, whole.extra_control);
    EXPECT_EQ(parts[0].subject, whole.subject);
  }
}

// A line longer than a part is cut between two characters; more than 99
// parts would be needed, so the parts grow; a message without MSGID has
// parts without one, for the writer to give each its own.
TEST(MessageSplit, LongLinesManyPartsAndNoMsgid) {
  NewMessage whole;
  whole.charset = "UTF-8";
  for (int i = 0; i < 30000; ++i) whole.text += "\xc3\xa4";  // 60000 bytes on one line
  whole.text += "\r" + std::string(kOriginPair);
  std::vector<NewMessage> parts = message_split(whole, kOriginPair, 1024, stamp_of_the_note());
  EXPECT_LE(parts.size(), kMostSplitParts);
  EXPECT_GT(parts.size(), 50u);
  std::string joined;
  for (const NewMessage& part : parts) {
    std::string piece = part.text.substr(0, part.text.size() - kOriginPair.size());
    EXPECT_EQ(piece.size() % 2 == 0, piece.back() != '\r') << "cut between characters";
    joined += piece;
    EXPECT_EQ(part.msgid, "");
  }
  EXPECT_EQ(joined + std::string(kOriginPair), whole.text);
}

}  // namespace
