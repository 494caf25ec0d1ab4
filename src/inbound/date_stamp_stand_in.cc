// Packs date stamps for the tests until the message-base code is built.
#include "msgbase/fido_address.h"

DateStamp pack_date_stamp(const std::tm& local) {
  unsigned year = local.tm_year >= 80 ? static_cast<unsigned>(local.tm_year - 80) : 0;
  return {static_cast<uint16_t>((local.tm_mday & 31) | ((local.tm_mon + 1) & 15) << 5 | (year & 127) << 9),
          static_cast<uint16_t>((local.tm_sec / 2 & 31) | (local.tm_min & 63) << 5 | (local.tm_hour & 31) << 11)};
}
