/*
 * Converts between packed 16-bit date and time words, their separate fields, and text. Reading
 * text tries three layouts in turn, completes a short year, checks the ranges and only then packs;
 * whatever fails on the way becomes the 1980 epoch stamp. Writing text unpacks the stamp first.
 */
#include "msgapi/ftsc_date.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 1 Jan 1980 00:00:00, what an unreadable ASCII date stands for.
constexpr DateStamp kEpochStamp = {0x0021, 0x0000};

int month_from_name(const char* name) {
  for (int i = 0; i < 12; ++i) {
    if (strncasecmp(name, kMonths[i], 3) == 0) return i + 1;
  }
  return 0;
}

int full_year(int year) {
  if (year >= 100) return year;
  // 94 becomes 1994 and 5 becomes 2005.
  return year >= 80 ? 1900 + year : 2000 + year;
}

bool fields_in_range(const StampFields& f) {
  // The year has seven bits counted from 1980, so 2107 is the last that fits.
  return f.year >= 1980 && f.year <= 2107 && f.month >= 1 && f.month <= 12 && f.day >= 1 &&
         f.day <= 31 && f.hour >= 0 && f.hour <= 23 && f.minute >= 0 && f.minute <= 59 &&
         f.second >= 0 && f.second <= 59;
}

bool parse_day_month_year(const char* text, StampFields* f) {
  char month[4] = {};
  int n = 0;
  // %n is not counted in the result, so five means day to minute were all read. A blank in the
  // format matches any run of blanks, including none.
  if (std::sscanf(text, "%d %3s %d %d:%d%n", &f->day, month, &f->year, &f->hour, &f->minute, &n) <
      5)
    return false;
  f->month = month_from_name(month);
  f->second = 0;
  // Seconds are optional: in "01 Jan 86  02:34:56" `n` points just after "02:34", and without
  // ":56" the 0 stays.
  std::sscanf(text + n, ":%d", &f->second);
  return f->month != 0;
}

bool parse_weekday_form(const char* text, StampFields* f) {
  char weekday[4] = {};
  int n = 0;
  // The letter check keeps numeric dates out of this form.
  if (std::sscanf(text, "%3s%n", weekday, &n) != 1 || !std::isalpha(static_cast<unsigned char>(weekday[0])))
    return false;
  return parse_day_month_year(text + n, f);
}

bool parse_numeric_form(const char* text, StampFields* f) {
  // The scan accepts five values, so a text without seconds must find 0 here. Month comes first:
  // 1/15/94 is 15 January.
  f->second = 0;
  return std::sscanf(text, "%d/%d/%d %d:%d:%d", &f->month, &f->day, &f->year, &f->hour,
                     &f->minute, &f->second) >= 5;
}

}  // namespace

StampFields stamp_fields(DateStamp stamp) {
  StampFields f;
  f.day = stamp.date & 0x1F;
  f.month = (stamp.date >> 5) & 0x0F;
  f.year = 1980 + (stamp.date >> 9);
  f.second = (stamp.time & 0x1F) * 2;
  f.minute = (stamp.time >> 5) & 0x3F;
  f.hour = stamp.time >> 11;
  return f;
}

DateStamp stamp_from_fields(const StampFields& f) {
  DateStamp stamp;
  // 15 Mar 1994 gives 14<<9 | 3<<5 | 15 = 0x1C6F. The time word holds seconds in steps of two, so
  // 57 comes back as 56.
  stamp.date = static_cast<uint16_t>((((f.year - 1980) & 0x7F) << 9) | ((f.month & 0x0F) << 5) |
                                     (f.day & 0x1F));
  stamp.time = static_cast<uint16_t>(((f.hour & 0x1F) << 11) | ((f.minute & 0x3F) << 5) |
                                     ((f.second / 2) & 0x1F));
  return stamp;
}

bool stamp_plausible(DateStamp stamp) {
  if (stamp.date == 0 && stamp.time == 0) return false;
  StampFields f = stamp_fields(stamp);
  // Day and year need no upper limit, as their bits cannot exceed 31 and 2107.
  return f.day >= 1 && f.month >= 1 && f.month <= 12 && f.year >= 1987 && f.hour <= 23 &&
         f.minute <= 59;
}

std::string ftsc_date_from_stamp(DateStamp stamp) {
  StampFields f = stamp_fields(stamp);
  // The month indexes kMonths below, and four bits can also hold 0 and 13 to 15.
  if (f.month < 1 || f.month > 12) return "01 Jan 80  00:00:00";
  char text[32];
  std::snprintf(text, sizeof text, "%02d %s %02d  %02d:%02d:%02d", f.day, kMonths[f.month - 1],
                f.year % 100, f.hour, f.minute, f.second);
  return text;
}

DateStamp stamp_from_ftsc_date(const char* text) {
  StampFields f = {};
  // Each form that succeeds sets all six fields, so leftovers of a failed attempt do not matter.
  bool parsed = parse_day_month_year(text, &f) || parse_weekday_form(text, &f) ||
                parse_numeric_form(text, &f);
  if (!parsed) return kEpochStamp;
  f.year = full_year(f.year);
  if (!fields_in_range(f)) return kEpochStamp;
  return stamp_from_fields(f);
}

// Prints the fields unchecked: an all-zero stamp gives "1980-00-00 00:00:00".
std::string stamp_to_iso(DateStamp stamp) {
  StampFields f = stamp_fields(stamp);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour,
                f.minute, f.second);
  return text;
}
