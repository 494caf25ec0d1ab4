/*
 * Checks the two-way conversion between packed stamps, field values and ASCII dates against values
 * worked out by hand. Reading is checked through stamp_to_iso, so a mismatch there can come from
 * the parser or from the ISO printer.
 */
#include "msgapi/ftsc_date.h"

#include <gtest/gtest.h>

TEST(FtscDate, WorkedStampsOfTheFormatNotes) {
  // The date word is (year - 1980) * 512 + month * 32 + day: 18 * 512 + 12 * 32 + 21 = 0x2595. The
  // time word is hour * 2048 + minute * 32 + second / 2: 10 * 2048 + 11 * 32 + 6 = 0x5166.
  DateStamp written = stamp_from_fields({1998, 12, 21, 10, 11, 12});
  EXPECT_EQ(0x2595, written.date);
  EXPECT_EQ(0x5166, written.time);
  DateStamp arrived = stamp_from_fields({2024, 1, 2, 3, 4, 6});
  EXPECT_EQ(0x5822, arrived.date);
  EXPECT_EQ(0x1883, arrived.time);
}

TEST(FtscDate, AsciiDateFromStampKeepsFullSecondsAndTwoSpaces) {
  EXPECT_EQ("21 Dec 98  10:11:12", ftsc_date_from_stamp({0x2595, 0x5166}));
  EXPECT_EQ("02 Jan 24  03:04:06", ftsc_date_from_stamp({0x5822, 0x1883}));
  EXPECT_EQ("01 Jan 80  00:00:00", ftsc_date_from_stamp({0, 0}));
}

TEST(FtscDate, ReadsTheAsciiForms) {
  struct Case {
    const char* text;
    const char* iso;
  };
  const Case cases[] = {
      {"21 Dec 98  10:11:12", "1998-12-21 10:11:12"},
      {"01 Mar 24  12:34:56", "2024-03-01 12:34:56"},
      {"5 Jun 79 08:30", "2079-06-05 08:30:00"},
      {"Mon  1 Jan 86 02:34", "1986-01-01 02:34:00"},
      {"12/24/99 23:59:58", "1999-12-24 23:59:58"},
      {"garbage", "1980-01-01 00:00:00"},
      {"", "1980-01-01 00:00:00"},
      {"32 Jan 99  10:00:00", "1980-01-01 00:00:00"},
      {"01 Xyz 99  10:00:00", "1980-01-01 00:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.iso, stamp_to_iso(stamp_from_ftsc_date(c.text))) << c.text;
}

TEST(FtscDate, PlausibleStampTellsDatesFromZoneAndPoint) {
  EXPECT_TRUE(stamp_plausible({0x2595, 0x5166}));
  EXPECT_FALSE(stamp_plausible({0, 0}));
  EXPECT_FALSE(stamp_plausible({2, 0}));        // zone 2, point 0 read as a date
  EXPECT_FALSE(stamp_plausible({0x0C21, 0}));   // 1986: before the cut-off year
  EXPECT_FALSE(stamp_plausible({0x2595 | 0x1E0, 0}));  // month 15
}
