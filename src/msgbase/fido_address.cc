#include "msgbase/fido_address.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <time.h>

#include "settings/ascii.h"

namespace {

// Reads a decimal number from the start of `text` the way atoi does (blanks,
// an optional sign, digits up to the first other character), keeping only
// the low 16 bits. Unsigned arithmetic keeps the low bits right however many
// digits follow.
uint16_t read_address_number(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && is_c_space(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  uint32_t value = 0;
  for (; at < text.size() && is_ascii_digit(text[at]); ++at) {
    value = value * 10u + static_cast<uint32_t>(text[at] - '0');
  }
  if (negative) value = 0u - value;
  return static_cast<uint16_t>(value);
}

// The text after the first `separator`, or nothing when there is none.
bool split_after(std::string_view text, char separator, std::string_view* rest) {
  size_t at = text.find(separator);
  if (at == std::string_view::npos) return false;
  *rest = text.substr(at + 1);
  return true;
}

}  // namespace

NETADDR parse_fido_address(std::string_view text) {
  NETADDR address{0, 0, 0, 0};
  std::string_view rest = text;
  if (split_after(text, ':', &rest)) address.zone = read_address_number(text);
  std::string_view after_net;
  if (split_after(rest, '/', &after_net)) {
    address.net = read_address_number(rest);
    rest = after_net;
  }
  address.node = read_address_number(rest);
  std::string_view point;
  if (split_after(rest, '.', &point)) address.point = read_address_number(point);
  return address;
}

std::string format_fido_address(const NETADDR& address) {
  char text[24];  // 65535:65535/65535.65535 is 23 characters
  int length;
  if (address.point != 0) {
    length = std::snprintf(text, sizeof text, "%u:%u/%u.%u", unsigned{address.zone},
                           unsigned{address.net}, unsigned{address.node}, unsigned{address.point});
  } else {
    length = std::snprintf(text, sizeof text, "%u:%u/%u", unsigned{address.zone},
                           unsigned{address.net}, unsigned{address.node});
  }
  return std::string(text, static_cast<size_t>(length));
}

DateStamp pack_date_stamp(const std::tm& local) {
  // Every field is masked to its width, so out-of-range values cannot spill
  // into a neighbouring field.
  auto field = [](int value, unsigned width) {
    return static_cast<unsigned>(value) & ((1u << width) - 1u);
  };
  unsigned years = local.tm_year >= 80 ? field(local.tm_year - 80, 7) : 0u;
  unsigned date = field(local.tm_mday, 5) | field(local.tm_mon + 1, 4) << 5 | years << 9;
  unsigned time = field(local.tm_sec / 2, 5) | field(local.tm_min, 6) << 5 |
                  field(local.tm_hour, 5) << 11;
  return DateStamp{static_cast<uint16_t>(date), static_cast<uint16_t>(time)};
}

DateStamp date_stamp_now() {
  std::time_t now = std::time(nullptr);
  std::tm local;
  localtime_r(&now, &local);
  return pack_date_stamp(local);
}

void put_fixed_field(char* field, size_t size, std::string_view value) {
  std::memset(field, 0, size);
  std::memcpy(field, value.data(), std::min(value.size(), size - 1));
}

uint32_t msgid_serial_at(int hours, int minutes, int seconds, int hundredths, int day, int month) {
  // Days of the year before the month, as a running count that ignores
  // February's length: 0, 31, 61, 92, ... 336.
  int month_days = (3057 * month - 3007) / 100;
  uint32_t time_of_day = static_cast<uint32_t>(hours) * 360000u +
                         static_cast<uint32_t>(minutes) * 6000u +
                         static_cast<uint32_t>(seconds) * 100u + static_cast<uint32_t>(hundredths);
  return time_of_day + 144000u * static_cast<uint32_t>(day + month_days);
}

uint32_t msgid_serial() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local;
  localtime_r(&now.tv_sec, &local);
  return msgid_serial_at(local.tm_hour, local.tm_min, local.tm_sec,
                         static_cast<int>(now.tv_nsec / 10000000), local.tm_mday, local.tm_mon + 1);
}
