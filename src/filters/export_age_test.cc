#include "filters/export_age.h"

#include <gtest/gtest.h>

#include "msgapi/ftsc_date.h"

namespace {

DateStamp stamp(int year, int month, int day, int hour = 12) {
  return stamp_from_fields(StampFields{year, month, day, hour, 0, 0});
}

std::tm local(int year, int month, int day, int hour = 12) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  return tm;
}

TEST(ExportAge, MoreThanTheDaysHoldsAMessageBack) {
  const std::tm now = local(2027, 1, 3);
  struct Case {
    int32_t days;
    DateStamp written;
    bool held;
  };
  const Case cases[] = {
      {0, stamp(1990, 1, 1), false},          // no limit
      {30, stamp(2026, 12, 4), false},        // 30 days ago to the hour
      {30, stamp(2026, 12, 4, 11), true},     // an hour more
      {30, stamp(2019, 4, 1), true},
      {30, stamp(2027, 1, 3), false},
      {30, stamp(2027, 6, 1), false},         // ahead of now
      {1, DateStamp{0, 0}, false},            // no date at all
      {2147483647, stamp(1987, 1, 1), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(export_age_exceeded(c.days, c.written, now), c.held)
        << c.days << " days, written " << stamp_to_iso(c.written);
}

TEST(ExportAge, TheLogNamesTheRuleAndTheDate) {
  EXPECT_EQ(export_age_rule_text(30, stamp(2019, 4, 1)), "exportage 30: written 2019-04-01");
}

}  // namespace
