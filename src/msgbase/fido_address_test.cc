/*
 * Checks address parsing and formatting, date stamps, MSGID serials and fixed fields against
 * literal expected values. Parsed addresses are also fed back through the formatter, which shows
 * what a round trip keeps and what it normalises. Results depend on the arguments alone, except
 * for the serial of the current time, which can only be held to a range.
 */
#include "msgbase/fido_address.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/test_support.h"

namespace {

using testing_support::local_time;

struct AddressCase {
  const char* text;
  uint16_t zone, net, node, point;
};

TEST(ParseFidoAddress, ReadsEveryForm) {
  const AddressCase cases[] = {
      {"2:250/10", 2, 250, 10, 0},
      {"2:250/10.3", 2, 250, 10, 3},
      {"250/10", 0, 250, 10, 0},
      {"10", 0, 0, 10, 0},
      {"", 0, 0, 0, 0},
      {"2:250.5", 2, 0, 250, 5},          // no slash: the node takes the net's place
      {"70000:1/2", 4464, 1, 2, 0},       // low 16 bits of the zone
      {"2:250/10.0", 2, 250, 10, 0},
      {" 2: 250/ 10. 3", 2, 250, 10, 3},  // blanks before each number
      {"+2:250/10", 2, 250, 10, 0},
      {"-1:250/10", 65535, 250, 10, 0},
      {"x:y/z.w", 0, 0, 0, 0},            // no digits read as 0
      {"2:250/10@fidonet", 2, 250, 10, 0},
  };
  // Each check prints the input text on failure, since all rows share these four lines.
  for (const AddressCase& c : cases) {
    NETADDR a = parse_fido_address(c.text);
    EXPECT_EQ(a.zone, c.zone) << c.text;
    EXPECT_EQ(a.net, c.net) << c.text;
    EXPECT_EQ(a.node, c.node) << c.text;
    EXPECT_EQ(a.point, c.point) << c.text;
  }
}

TEST(FormatFidoAddress, WritesThePointOnlyWhenSet) {
  EXPECT_EQ(format_fido_address(NETADDR{1, 2, 3, 0}), "1:2/3");
  EXPECT_EQ(format_fido_address(NETADDR{1, 2, 3, 4}), "1:2/3.4");
  // A written point of 0 parses to the same value as a missing one, so it does not survive the
  // round trip.
  EXPECT_EQ(format_fido_address(parse_fido_address("2:250/10.0")), "2:250/10");
  EXPECT_EQ(format_fido_address(parse_fido_address("250/10")), "0:250/10");
  // Four numbers of five digits and three separators give 23 characters, which with the terminator
  // just fill the formatter's 24-byte buffer.
  std::string longest = format_fido_address(NETADDR{65535, 65535, 65535, 65535});
  EXPECT_EQ(longest, "65535:65535/65535.65535");
  EXPECT_EQ(longest.size(), 23u);
}

TEST(PackDateStamp, PacksTheWorkedValues) {
  // Date: year 17 << 9 is 0x2200, month 3 << 5 is 0x60, day 15 is 0x0F. Time: 13 << 11 is 0x6800,
  // 45 << 5 is 0x5A0, and 31 / 2 drops the odd second to give 15.
  DateStamp s = pack_date_stamp(local_time(1997, 3, 15, 13, 45, 31));
  EXPECT_EQ(s.date, 0x226F);
  EXPECT_EQ(s.time, 0x6DAF);
  // Stored date word first, each word least significant byte first.
  const uint8_t stored[4] = {static_cast<uint8_t>(s.date), static_cast<uint8_t>(s.date >> 8),
                             static_cast<uint8_t>(s.time), static_cast<uint8_t>(s.time >> 8)};
  EXPECT_EQ(stored[0], 0x6F);
  EXPECT_EQ(stored[1], 0x22);
  EXPECT_EQ(stored[2], 0xAF);
  EXPECT_EQ(stored[3], 0x6D);

  EXPECT_EQ(pack_date_stamp(local_time(2025, 1, 1, 0, 0, 0)).date, 0x5A21);
  EXPECT_EQ(pack_date_stamp(local_time(2025, 1, 1, 0, 0, 0)).time, 0);
  // 2107 is year 127, the last that seven bits can hold.
  EXPECT_EQ(pack_date_stamp(local_time(2107, 12, 31, 23, 59, 59)).date, 0xFF9F);
  EXPECT_EQ(pack_date_stamp(local_time(2107, 12, 31, 23, 59, 59)).time, 0xBF7D);
}

TEST(PackDateStamp, YearsBefore1980PackAsYearZero) {
  // Without the clamp to 0, 1979 would be -1 and mask to 127, reading back as 2107. Month and day,
  // the low nine bits, are still packed as given.
  for (int year : {1979, 1970, 1900, 1801}) {
    DateStamp s = pack_date_stamp(local_time(year, 12, 31, 23, 59, 58));
    EXPECT_EQ(s.date >> 9, 0) << year;
    EXPECT_EQ(s.date & 0x1FF, (12 << 5) | 31) << year;
  }
  EXPECT_EQ(pack_date_stamp(local_time(1980, 1, 1, 0, 0, 0)).date, 0x0021);
}

TEST(PackDateStamp, CutsEachValueToItsField) {
  // A leap second (60) halves to 30, which still fits five bits; values that
  // do not fit lose their high bits instead of spilling over.
  EXPECT_EQ(pack_date_stamp(local_time(2000, 1, 1, 0, 0, 60)).time, 30);
  // 64 has its six low bits clear; unmasked, it would add 1 to the hour.
  EXPECT_EQ(pack_date_stamp(local_time(2000, 1, 1, 0, 64, 0)).time, 0);
  // Year 128 wraps to 0, so 2108 packs like 1980.
  EXPECT_EQ(pack_date_stamp(local_time(2108, 1, 1, 0, 0, 0)).date >> 9, 0);
}

TEST(MsgidSerial, CountsHundredthsAndDays) {
  // 12:30 is 4,500,000 hundredths; day 15 plus 61 for March is 76 days of 144,000, or 10,944,000.
  EXPECT_EQ(msgid_serial_at(12, 30, 0, 0, 15, 3), 15444000u);
  EXPECT_EQ(msgid_serial_at(0, 0, 0, 0, 1, 1), 144000u);
  EXPECT_EQ(msgid_serial_at(23, 59, 59, 99, 31, 12), 61487999u);
  const uint32_t month_days[12] = {0, 31, 61, 92, 122, 153, 183, 214, 245, 275, 306, 336};
  // Day 0 and midnight leave only the month's share, so each value of the integer formula is
  // tested by itself.
  for (int month = 1; month <= 12; ++month) {
    EXPECT_EQ(msgid_serial_at(0, 0, 0, 0, 0, month), 144000u * month_days[month - 1]) << month;
  }
}

TEST(MsgidSerial, FollowsTheClock) {
  // The clock's serial lies between the smallest and largest of the year.
  uint32_t serial = msgid_serial();
  EXPECT_GE(serial, 144000u);
  EXPECT_LE(serial, 61487999u);
}

}  // namespace

namespace {

TEST(PutFixedField, CopiesWhatFitsAndZeroFillsTheRest) {
  struct Case {
    const char* value;
    const char* kept;
  };
  const Case cases[] = {{"", ""}, {"abc", "abc"}, {"abcd", "abc"}, {"abcdefgh", "abc"}};
  for (const Case& c : cases) {
    char field[4];
    // Filling with a non-zero byte first makes any byte the function leaves untouched show up
    // below.
    std::memset(field, 'X', sizeof field);
    put_fixed_field(field, sizeof field, c.value);
    EXPECT_STREQ(field, c.kept) << c.value;
    for (size_t i = std::strlen(c.kept); i < sizeof field; ++i) EXPECT_EQ(field[i], '\0') << c.value;
  }
}

}  // namespace
