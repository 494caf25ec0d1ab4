#include "identity/gateway_id.h"
#include "identity/message_id.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <string>

namespace {

constexpr const char* kFidoNet = "fidonet.org";

// The examples of the convention, both ways: an article's Message-ID and
// echo tag give the MSGID, and that MSGID gives the Message-ID back.
struct ImportCase {
  std::string message_id;
  std::string echo_tag;
  std::string msgid;
};

const ImportCase kImportCases[] = {
    {"<1991Aug9.034239.10837@bisun.nbg.sub.org>", "DE.COMM.GATEWAYS",
     "<1991Aug9.034239.10837@bisun.nbg.sub.org> 9dc743f7"},
    {"<IBNTXSD@methan.chemie.fu-berlin.de>", "GATEWAYS.GER",
     "<IBNTXSD@methan.chemie.fu-berlin.de> 22f000eb"},
    {"<junk\" id \"@illegal>", "JUNK", "\"<junk\"\" id \"\"@illegal>\" 22a75d09"},
    // The tag counts in upper case, whatever case kelvo.cfg wrote it in.
    {"<IBNTXSD@methan.chemie.fu-berlin.de>", "gateways.ger",
     "<IBNTXSD@methan.chemie.fu-berlin.de> 22f000eb"},
    {"<MSGID_2=3A2452=2F110.99_fedcba98@fidonet.org>", "ANY", "2:2452/110.99 fedcba98"},
};

TEST(GatewayConvention, ImportsTheExamples) {
  for (const ImportCase& c : kImportCases) {
    EXPECT_EQ(msgid_of_message_id(c.message_id, c.echo_tag), c.msgid) << c.message_id;
    EXPECT_EQ(message_id_of_msgid(c.msgid, kFidoNet), c.message_id) << c.msgid;
  }
}

struct PostCase {
  std::string msgid;
  std::string ftn_domain;
  std::string message_id;
};

const PostCase kPostCases[] = {
    {"2:2452/110.1@FIDONet abcd1234", "fidonet.org",
     "<MSGID_2=3A2452=2F110.1=40FIDONet_abcd1234@fidonet.org>"},
    {"242:1000/1.1 abcd1234", "fido.de", "<MSGID_242=3A1000=2F1.1_abcd1234@fido.de>"},
    {"\"some \"\" junk\" abcd1234", "fidonet.org",
     "<MSGID_=22some_=22=22_junk=22_abcd1234@fidonet.org>"},
    {"2:2452/110.99 fedcba98", "fidonet.org", "<MSGID_2=3A2452=2F110.99_fedcba98@fidonet.org>"},
    {"<x@y> 1a2b3c4d", "fidonet.org", "<x@y>"},
};

TEST(GatewayConvention, PostsTheExamples) {
  for (const PostCase& c : kPostCases) {
    EXPECT_EQ(message_id_of_msgid(c.msgid, c.ftn_domain), c.message_id) << c.msgid;
    if (c.message_id.starts_with("<MSGID_")) {
      EXPECT_EQ(msgid_of_message_id(c.message_id, "TAG"), c.msgid) << c.message_id;
    }
  }
}

TEST(GatewayConvention, AMessageWithoutMsgidIsNamedBySenderDateAndNames) {
  // 06 Dec 92 22:22:00 as the header's DOS stamp.
  DateStamp written{static_cast<uint16_t>(((1992 - 1980) << 9) | (12 << 5) | 6),
                    static_cast<uint16_t>((22 << 11) | (22 << 5) | 0)};
  UnidentifiedMessage message{{2, 242, 6, 1}, "Martin Junius", "Test User", "Nur ein Test", written};
  std::string id = message_id_without_msgid(message, kFidoNet);
  EXPECT_EQ(id, "<NOMSGID_2=3A242=2F6.1_921206_222200_08cfe072@fidonet.org>");
  EXPECT_TRUE(message_id_is_valid(id));
  EXPECT_TRUE(message_id_is_unidentified(id));
  // Never turned back into a MSGID or REPLY.
  EXPECT_FALSE(msgid_of_message_id(id, "TAG"));
  EXPECT_FALSE(msgid_of_gated(id));
  message.sender = {2, 242, 6, 0};
  EXPECT_EQ(message_id_without_msgid(message, "fido.de"),
            "<NOMSGID_2=3A242=2F6.0_921206_222200_08cfe072@fido.de>");
}

TEST(OriginLineSender, IsTheAddressAtTheEndOfTheLastOriginLine) {
  struct Case {
    std::string text;
    std::optional<NETADDR> sender;
  } cases[] = {
      {"Hi\r--- GoldED+\r * Origin: A point (2:242/6.1)\rSEEN-BY: 242/6\r", NETADDR{2, 242, 6, 1}},
      {" * Origin: (x) node (2:5020/1)", NETADDR{2, 5020, 1, 0}},
      {" * Origin: fsx (21:1/100@fsxnet)\r", NETADDR{21, 1, 100, 0}},
      {" * Origin: first (1:1/1)\r * Origin: last (1:1/2)\r", NETADDR{1, 1, 2, 0}},
      {"quoted * Origin: not one (1:1/1)\r", std::nullopt},
      {" * Origin: none\r", std::nullopt},
      {" * Origin: big (1:70000/1)\r", std::nullopt},
      {" * Origin: cut (1:1/\r", std::nullopt},
      {" * Origin: words (1:1/1 x)\r", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<NETADDR> sender = origin_line_sender(c.text);
    ASSERT_EQ(sender.has_value(), c.sender.has_value()) << c.text;
    if (!sender) continue;
    EXPECT_EQ(std::tie(sender->zone, sender->net, sender->node, sender->point),
              std::tie(c.sender->zone, c.sender->net, c.sender->node, c.sender->point))
        << c.text;
  }
}

TEST(GatewayConvention, EncodesWhatAMsgIdCannotHold) {
  EXPECT_EQ(message_id_encode("a b_c=d.e"), "a_b=5Fc=3Dd.e");
  EXPECT_EQ(message_id_encode("()<>@,;:\"[]/"), "=28=29=3C=3E=40=2C=3B=3A=22=5B=5D=2F");
  EXPECT_EQ(message_id_encode(std::string("\x01\x1f\x7f\x80\xff", 5)), "=01=1F=7F=80=FF");
  EXPECT_EQ(message_id_encode("!#$%&'*+-?^`{|}~\\"), "!#$%&'*+-?^`{|}~\\");
}

// A MSGID_ form is read back only when it is exactly what the encoding
// makes, and never into a MSGID that holds a kludge's end: any other gets
// a MSGID of its own.
TEST(GatewayConvention, ReadsBackOnlyWhatTheEncodingMakes) {
  const char* not_gated[] = {
      "<MSGID_2=3a5020=2F1_1a2b3c4d@fidonet.org>",  // small hex
      "<MSGID_=41_1@fidonet.org>",                  // 'A' escaped
      "<MSGID_2=3_1@fidonet.org>",                  // cut escape
      "<MSGID_2=ZZ_1@fidonet.org>",
      "<MSGID_=01_1@fidonet.org>",                  // a kludge's start
      "<MSGID_=0A_1@fidonet.org>",
      "<MSGID_=0D=01PATH=3A_1@fidonet.org>",
      "<MSGID_@fidonet.org>",
      "<MSGID_x>",
      "<MSGID_x@>",
      "MSGID_x@y",
      "<msgid_x_1@fidonet.org>",
  };
  for (const char* id : not_gated) {
    EXPECT_FALSE(msgid_of_gated(id)) << id;
    std::optional<std::string> msgid = msgid_of_message_id(id, "TAG");
    ASSERT_TRUE(msgid) << id;
    EXPECT_EQ(msgid->find_first_of("\x01\r"), std::string::npos) << id;
    EXPECT_EQ((*msgid)[msgid->size() - 9], ' ') << id;
  }
  // Any domain: another FTN's gateways use their own.
  EXPECT_EQ(msgid_of_gated("<MSGID_242=3A1000=2F1.1_abcd1234@fido.de>"), "242:1000/1.1 abcd1234");
}

TEST(GatewayConvention, OneArticleInTwoAreasGetsTwoMsgids) {
  std::string id = "<a@b.c>";
  EXPECT_NE(msgid_of_message_id(id, "ONE"), msgid_of_message_id(id, "TWO"));
  EXPECT_EQ(msgid_of_message_id(id, "ONE"), msgid_of_message_id(id, "one"));
}

TEST(MsgidSerialAdded, CountsThePartsOnFromTheFirstSerial) {
  EXPECT_EQ(msgid_serial_added("<a@b> 9dc743f7", 2), "<a@b> 9dc743f9");
  EXPECT_EQ(msgid_serial_added("\"<a b@c>\" ffffffff", 1), "\"<a b@c>\" 00000000");
  EXPECT_EQ(msgid_serial_added("2:250/10 1A", 0), "2:250/10 0000001a");
  EXPECT_FALSE(msgid_serial_added("2:250/10", 1));
  EXPECT_FALSE(msgid_serial_added("2:250/10 123456789", 1));
  EXPECT_FALSE(msgid_serial_added("2:250/10 xyz", 1));
  EXPECT_FALSE(msgid_serial_added("2:250/10 ", 1));
}

std::string random_text(std::mt19937& random, size_t most, std::string_view favoured) {
  std::string text;
  size_t length = 1 + random() % most;
  for (size_t i = 0; i < length; ++i) {
    // Half the bytes from the ones the encodings treat specially.
    if (random() % 2) {
      text += favoured[random() % favoured.size()];
    } else {
      text += static_cast<char>(0x20 + random() % (0x100 - 0x20));
    }
  }
  return text;
}

// Posting then importing gives the MSGID back, and importing then posting
// the Message-ID: for random MSGIDs of blanks, quotes, '=', '_' and 8-bit
// bytes, and for random Internet Message-IDs.
TEST(GatewayConvention, RoundTripsRandomIdentities) {
  std::mt19937 random(20270103);
  for (int i = 0; i < 10000; ++i) {
    std::string msgid = random_text(random, 40, " \"=_:/.@\xe9\xff" "0123456789abcdef");
    msgid += ' ';
    for (size_t digits = 1 + random() % 8; digits > 0; --digits) msgid += "0123456789abcdef"[random() % 16];
    std::string id = message_id_of_msgid(msgid, kFidoNet);
    if (!id.starts_with("<MSGID_")) continue;  // the address was itself a Message-ID
    EXPECT_EQ(msgid_of_message_id(id, "TAG"), msgid) << id;
  }
  for (int i = 0; i < 10000; ++i) {
    std::string id = "<" + random_text(random, 30, " \"=_.\xe9") + "@" +
                     random_text(random, 20, " \"=_.\xe9") + ">";
    if (id.starts_with("<MSGID_") || id.starts_with("<NOMSGID_")) continue;
    std::optional<std::string> msgid = msgid_of_message_id(id, "SOME.ECHO");
    ASSERT_TRUE(msgid) << id;
    EXPECT_EQ(message_id_of_msgid(*msgid, kFidoNet), id) << *msgid;
  }
}

}  // namespace
