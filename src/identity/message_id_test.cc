#include "identity/message_id.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr const char* kDomain = "gate.example.org";

// The Message-ID a parsed one is made from again, under the domain it
// names (which parsing compared without regard to case).
std::string made_again(const DerivedMessageId& parsed, const std::string& id) {
  std::string domain = id.substr(id.rfind('@') + 1);
  domain.pop_back();
  if (parsed.form != MessageIdForm::kFidoArea) return message_id_from_msgid(parsed.msgid, domain).value();
  char left[80];
  std::snprintf(left, sizeof left, "fidoa.%016llx.%u.%04x%04x",
                static_cast<unsigned long long>(parsed.area_hash), parsed.uid, parsed.date_written.date,
                parsed.date_written.time);
  return "<" + std::string(left) + "@" + domain + ">";
}

struct MsgidCase {
  std::string msgid;
  std::string message_id;
};

const MsgidCase kMsgidCases[] = {
    {"2:5020/1 1a2b3c4d", "<fido.1a2b3c4d.0.1.5020.2@gate.example.org>"},
    {"2:5020/1.7 1A2B3C4D", "<fido.1A2B3C4D.7.1.5020.2@gate.example.org>"},
    {"1:1/1@fidonet 00000001", "<fido.00000001.0.1.1.1.fidonet@gate.example.org>"},
    {"21:1/100.65535@fsxnet deadbeef", "<fido.deadbeef.65535.100.1.21.fsxnet@gate.example.org>"},
    {"0:0/0 0", "<fido.0.0.0.0.0@gate.example.org>"},
    // Not the plain form: each byte but letters, digits, '-' and '_' escaped.
    {"2:5020/1.0 1a2b3c4d", "<fidox.2=3A5020=2F1=2E0=201a2b3c4d@gate.example.org>"},
    {"2:5020/01 1a2b3c4d", "<fidox.2=3A5020=2F01=201a2b3c4d@gate.example.org>"},
    {"2:5020/1 1a2b3c4d0", "<fidox.2=3A5020=2F1=201a2b3c4d0@gate.example.org>"},
    {"2:5020/1  1a2b3c4d", "<fidox.2=3A5020=2F1=20=201a2b3c4d@gate.example.org>"},
    {"2:5020/1 xyz", "<fidox.2=3A5020=2F1=20xyz@gate.example.org>"},
    {"2:70000/1 1", "<fidox.2=3A70000=2F1=201@gate.example.org>"},
    {"2:5020/1@fido.net 1", "<fidox.2=3A5020=2F1=40fido=2Enet=201@gate.example.org>"},
    {"<abc.def@news.example> 1a2b3c4d", "<fidox.=3Cabc=2Edef=40news=2Eexample=3E=201a2b3c4d@gate.example.org>"},
    {"<something>", "<fidox.=3Csomething=3E@gate.example.org>"},
    {"fidonet#2:5020/1 1", "<fidox.fidonet=232=3A5020=2F1=201@gate.example.org>"},
    {"a=3Ab", "<fidox.a=3D3Ab@gate.example.org>"},
    {"caf\xe9 \x7f", "<fidox.caf=E9=20=7F@gate.example.org>"},
    {"under_score-dash", "<fidox.under_score-dash@gate.example.org>"},
};

TEST(MessageIdFromMsgid, FollowsTheDocumentedForms) {
  for (const MsgidCase& c : kMsgidCases) {
    std::optional<std::string> id = message_id_from_msgid(c.msgid, kDomain);
    ASSERT_TRUE(id) << c.msgid;
    EXPECT_EQ(*id, c.message_id) << c.msgid;
    EXPECT_TRUE(message_id_is_valid(*id)) << *id;
  }
}

// MSGIDs as they come: the forms above, and random texts of the bytes a
// MSGID may hold, near misses of the plain form among them.
std::vector<std::string> many_msgids() {
  std::vector<std::string> msgids;
  for (const MsgidCase& c : kMsgidCases) msgids.push_back(c.msgid);
  std::mt19937 random(20240611);
  const std::string pieces[] = {"2", ":", "5020", "/", "1", ".", "0", "@", "fidonet", " ",
                                "1a2b3c4d", "=", "3A", "<", ">", "x", "\xff", "\t", "00"};
  for (int i = 0; i < 20000; ++i) {
    std::string msgid;
    size_t count = 1 + random() % 9;
    for (size_t p = 0; p < count; ++p) msgid += pieces[random() % std::size(pieces)];
    msgids.push_back(msgid);
  }
  for (int i = 0; i < 5000; ++i) {
    char plain[64];
    std::snprintf(plain, sizeof plain, "%u:%u/%u.%u %08x", static_cast<unsigned>(random() % 40),
                  static_cast<unsigned>(random() % 70000), static_cast<unsigned>(random() % 300),
                  static_cast<unsigned>(random() % 3), static_cast<unsigned>(random()));
    msgids.push_back(plain);
  }
  return msgids;
}

// Each MSGID's Message-ID gives it back exactly: so no two MSGIDs can
// share one, and every one is a valid msg-id.
TEST(MessageIdFromMsgid, GivesTheMsgidBackSoNoTwoShareOne) {
  std::set<std::string> distinct_msgids, ids;
  for (const std::string& msgid : many_msgids()) {
    std::optional<std::string> id = message_id_from_msgid(msgid, kDomain);
    if (msgid.empty()) {
      EXPECT_FALSE(id);
      continue;
    }
    ASSERT_TRUE(id) << msgid;
    EXPECT_TRUE(message_id_is_valid(*id)) << msgid << " gave " << *id;
    std::optional<DerivedMessageId> parsed = message_id_parse(*id, kDomain);
    ASSERT_TRUE(parsed) << *id;
    EXPECT_EQ(parsed->msgid, msgid) << *id;
    distinct_msgids.insert(msgid);
    ids.insert(*id);
  }
  EXPECT_EQ(ids.size(), distinct_msgids.size());
}

TEST(MessageIdFromMsgid, AMsgidTooLongForAMessageIdHasNone) {
  std::string domain(200, 'd');
  std::string fits = "2:5020/1 " + std::string(8, 'f');
  EXPECT_LE(message_id_from_msgid(fits, domain).value().size(), kMessageIdMax);
  EXPECT_FALSE(message_id_from_msgid(std::string(100, ':'), kDomain));
  EXPECT_FALSE(message_id_from_msgid("", kDomain));
}

TEST(MessageIdFromArea, NamesAreaUidAndDate) {
  DateStamp date{0x226F, 0x6DAF};
  std::string id = message_id_from_area("$/var/fido/test", 42, date, kDomain);
  char expected[128];
  std::snprintf(expected, sizeof expected, "<fidoa.%016llx.42.226f6daf@gate.example.org>",
                static_cast<unsigned long long>(message_id_area_hash("$/var/fido/test")));
  EXPECT_EQ(id, expected);
  EXPECT_TRUE(message_id_is_valid(id));
  EXPECT_EQ(message_id_from_area("$/var/fido/misc", 42, date, "domain"),
            "<fidoa.e7dda244f1587967.42.226f6daf@domain>")
      << "the README's example";
  // FNV-1a's published test values.
  EXPECT_EQ(message_id_area_hash(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(message_id_area_hash("a"), 0xaf63dc4c8601ec8cULL);
  std::optional<DerivedMessageId> parsed = message_id_parse(id, kDomain);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->form, MessageIdForm::kFidoArea);
  EXPECT_EQ(parsed->uid, 42u);
  EXPECT_EQ(parsed->date_written.date, 0x226F);
  EXPECT_EQ(parsed->date_written.time, 0x6DAF);
  EXPECT_EQ(parsed->area_hash, message_id_area_hash("$/var/fido/test"));
}

TEST(MessageIdFromArea, EachPartTellsMessagesApart) {
  std::set<std::string> ids;
  const char* areas[] = {"$/fido/a", "$/fido/b", "/fido/a", "/fido/a/"};
  for (const char* area : areas)
    for (uint32_t uid : {0u, 1u, 2u, 4294967295u})
      for (uint16_t date : {0, 1, 0x226F})
        for (uint16_t time : {0, 1, 0x6DAF}) {
          std::string id = message_id_from_area(area, uid, DateStamp{date, time}, kDomain);
          EXPECT_TRUE(message_id_is_valid(id)) << id;
          EXPECT_TRUE(ids.insert(id).second) << id;
        }
}

TEST(MessageIdDerive, TakesTheMsgidWhenThereIsOneThatFits) {
  MessageOrigin origin{"2:5020/1 1a2b3c4d", "$/fido/a", 7, DateStamp{1, 2}};
  EXPECT_EQ(message_id_derive(origin, kDomain), "<fido.1a2b3c4d.0.1.5020.2@gate.example.org>");
  origin.area_path = "/elsewhere";
  origin.uid = 99;
  EXPECT_EQ(message_id_derive(origin, kDomain), "<fido.1a2b3c4d.0.1.5020.2@gate.example.org>")
      << "a MSGID's Message-ID does not depend on where the message lies";
  origin.msgid = "";
  EXPECT_EQ(message_id_derive(origin, kDomain), message_id_from_area("/elsewhere", 99, DateStamp{1, 2}, kDomain));
  std::string too_long(200, '<');
  origin.msgid = too_long;
  EXPECT_EQ(message_id_derive(origin, kDomain), message_id_from_area("/elsewhere", 99, DateStamp{1, 2}, kDomain));
}

TEST(MessageIdParse, ReadsOnlyWhatTheFormsMake) {
  const char* refused[] = {
      "<fido.1a2b3c4d.0.1.5020.2@other.example.org>",       // another domain
      "<fido.1a2b3c4d.0.1.5020.2@gate.example.org.>",
      "fido.1a2b3c4d.0.1.5020.2@gate.example.org",          // no angle brackets
      "<fido.1a2b3c4d.00.1.5020.2@gate.example.org>",       // leading zero
      "<fido.1a2b3c4d.0.1.05020.2@gate.example.org>",
      "<fido.1a2b3c4d.0.1.5020@gate.example.org>",          // a field missing
      "<fido.1a2b3c4d.0.1.5020.2.fidonet.x@gate.example.org>",
      "<fido.1a2b3c4d0.0.1.5020.2@gate.example.org>",       // nine hex digits
      "<fido.1a2b3c4g.0.1.5020.2@gate.example.org>",
      "<fido.1a2b3c4d.0.1.70000.2@gate.example.org>",       // beyond 65535
      "<fido.1a2b3c4d.0.1.5020.2.@gate.example.org>",       // empty FTN domain
      "<fido..0.1.5020.2@gate.example.org>",
      "<fidox.2=3a5020@gate.example.org>",                  // small hex letters
      "<fidox.=41@gate.example.org>",                       // 'A' stands for itself
      "<fidox.abc=3@gate.example.org>",                     // cut escape
      "<fidox.abc=@gate.example.org>",
      "<fidox.a.b@gate.example.org>",                       // a dot is escaped
      "<fidox.2=3A5020=2F1=20abc@gate.example.org>",        // a plain MSGID: fido form
      "<fidox.@gate.example.org>",
      "<fidox@gate.example.org>",
      "<fidoa.0123456789ABCDEF.1.00010002@gate.example.org>",  // capital hex
      "<fidoa.0123456789abcdef.01.00010002@gate.example.org>",
      "<fidoa.0123456789abcdef.4294967296.00010002@gate.example.org>",
      "<fidoa.0123456789abcdef.1.0001002@gate.example.org>",
      "<fidoa.0123456789abcdef.1@gate.example.org>",
      "<fidoz.1@gate.example.org>",
      "<1797940807.1.1234@gate.example.org>",               // what earlier versions made
      "<@gate.example.org>",
      "<>",
      "",
  };
  for (const char* id : refused) EXPECT_FALSE(message_id_parse(id, kDomain)) << id;
  EXPECT_TRUE(message_id_parse("<fido.1a2b3c4d.0.1.5020.2@GATE.Example.ORG>", kDomain))
      << "domains compare without regard to case";
}

// Any text that parses is exactly what the forms make of the result, so a
// Message-ID stands for one message only: tried on every single-byte
// change of Message-IDs of each form.
TEST(MessageIdParse, WhatParsesIsMadeAgainExactly) {
  std::vector<std::string> seeds;
  for (const MsgidCase& c : kMsgidCases) seeds.push_back(c.message_id);
  seeds.push_back(message_id_from_area("$/fido/a", 123456, DateStamp{0x226F, 0x6DAF}, kDomain));
  const std::string bytes = "0123456789abcdefABCDEF.=@<>:/ -_xz\xff";
  size_t parsed_count = 0;
  for (const std::string& seed : seeds) {
    for (size_t at = 0; at < seed.size(); ++at) {
      for (char replacement : bytes) {
        std::string changed = seed;
        changed[at] = replacement;
        std::optional<DerivedMessageId> parsed = message_id_parse(changed, kDomain);
        if (!parsed) continue;
        ++parsed_count;
        EXPECT_EQ(made_again(*parsed, changed), changed);
        EXPECT_TRUE(message_id_is_valid(changed)) << changed;
      }
    }
  }
  EXPECT_GT(parsed_count, 1000u) << "the changes reach into every form";
}

TEST(MessageIdIsValid, FollowsRfc5536) {
  const char* valid[] = {"<a@b>", "<a.b@c.d>", "<a!#$%&'*+-/=?^_`{|}~@b>", "<a@[127.0.0.1]>",
                         "<a@[x:y]>"};
  const char* invalid[] = {"<a..b@c>", "<.a@c>", "<a.@c>", "<a@c..d>", "<a@>", "<@b>", "<ab>",
                           "a@b", "<a b@c>", "<a@b c>", "<a\"b@c>", "<a(b@c>", "<a@[x]y]>",
                           "<a@[x\\y]>", "<a@b@c>", "<\xe9@b>", "<a\x01@b>"};
  for (const char* id : valid) EXPECT_TRUE(message_id_is_valid(id)) << id;
  for (const char* id : invalid) EXPECT_FALSE(message_id_is_valid(id)) << id;
  std::string longest = "<" + std::string(244, 'a') + "@b.c>";
  EXPECT_EQ(longest.size(), 250u);
  EXPECT_TRUE(message_id_is_valid(longest));
  EXPECT_FALSE(message_id_is_valid("<a" + longest.substr(1)));
}

}  // namespace
