#include "filters/export_age.h"

#include "msgapi/ftsc_date.h"
#include "settings/text_format.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Seconds from the epoch of a local date and time taken as if it were UTC:
// two such figures differ by the time between them, whatever the zone.
int64_t local_seconds(std::tm fields) { return static_cast<int64_t>(timegm(&fields)); }

std::tm stamp_tm(DateStamp stamp) {
  StampFields fields = stamp_fields(stamp);
  std::tm tm{};
  tm.tm_year = fields.year - 1900;
  tm.tm_mon = fields.month - 1;
  tm.tm_mday = fields.day;
  tm.tm_hour = fields.hour;
  tm.tm_min = fields.minute;
  tm.tm_sec = fields.second;
  return tm;
}

}  // namespace

bool export_age_exceeded(int32_t days, DateStamp written, const std::tm& now) {
  if (days <= 0 || !stamp_plausible(written)) return false;
  return local_seconds(now) - local_seconds(stamp_tm(written)) > int64_t{days} * kSecondsPerDay;
}

std::string export_age_rule_text(int32_t days, DateStamp written) {
  StampFields fields = stamp_fields(written);
  return text_printf("exportage %d: written %04d-%02d-%02d", days, fields.year, fields.month,
                     fields.day);
}
