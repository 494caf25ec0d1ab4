/*
 * Compares written buffers with literal bytes, because a round trip alone would also pass if both
 * directions used the wrong byte order.
 */
#include "msgapi/le_coding.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(LeCoding, IntegersAreStoredLowByteFirst) {
  uint8_t bytes[6] = {};
  put_u16(bytes, 0x1C00 | 0x00);
  put_u32(bytes + 2, 0xAFAE4453);
  const uint8_t expected[6] = {0x00, 0x1C, 0x53, 0x44, 0xAE, 0xAF};
  EXPECT_EQ(0, std::memcmp(bytes, expected, 6));
  EXPECT_EQ(0x1C00, get_u16(bytes));
  EXPECT_EQ(0xAFAE4453u, get_u32(bytes + 2));
}

TEST(LeCoding, HighBytesSurviveTheRoundTrip) {
  uint8_t bytes[4];
  // With the top bit set in each byte, a sign extension while widening or shifting would change
  // the value read back.
  put_u32(bytes, 0xFFFFFFFF);
  EXPECT_EQ(0xFFFFFFFFu, get_u32(bytes));
  put_u16(bytes, 0x8001);
  EXPECT_EQ(0x8001, get_u16(bytes));
}

TEST(LeCoding, TextFieldIsCutAndZeroFilled) {
  uint8_t field[8];
  // The filler exposes any byte put_text fails to write. The second call must likewise clear the
  // "cdefg" left by the first.
  std::memset(field, 0xAA, sizeof field);
  put_text(field, sizeof field, "abcdefghij");
  EXPECT_EQ(0, std::memcmp(field, "abcdefg\0", 8));
  put_text(field, sizeof field, "ab");
  EXPECT_EQ(0, std::memcmp(field, "ab\0\0\0\0\0\0", 8));
}

TEST(LeCoding, TextFieldStopsAtFirstNulAndIgnoresJunkAfterIt) {
  const uint8_t field[8] = {'A', 'l', 'l', 0, 'j', 'u', 'n', 'k'};
  char out[8];
  get_text(field, sizeof field, out);
  EXPECT_EQ(0, std::memcmp(out, "All\0\0\0\0\0", 8));

  const uint8_t full[4] = {'w', 'x', 'y', 'z'};  // no NUL at all
  char cut[4];
  // Without a NUL the field's last character is given up, so that the result is still terminated.
  get_text(full, sizeof full, cut);
  EXPECT_STREQ("wxy", cut);
}

TEST(LeCoding, StampIsTheDateWordThenTheTimeWord) {
  uint8_t bytes[kDateStampSize];
  put_stamp(bytes, DateStamp{0x2595, 0x5166});
  const uint8_t expected[kDateStampSize] = {0x95, 0x25, 0x66, 0x51};
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));
  DateStamp back = get_stamp(bytes);
  EXPECT_EQ(0x2595, back.date);
  EXPECT_EQ(0x5166, back.time);
}
