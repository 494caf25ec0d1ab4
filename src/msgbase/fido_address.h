// FidoNet addresses in text form, header date stamps, fixed header fields
// and MSGID serials.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "msgapi/msgapi.h"

// "zone:net/node" or "zone:net/node.point"; missing parts read as 0.
NETADDR parse_fido_address(std::string_view text);

// "%u:%u/%u", with ".%u" when the point is not 0; at most 23 characters.
std::string format_fido_address(const NETADDR& address);

// Packs a broken-down local time (tm_sec, tm_min, tm_hour, tm_mday, tm_mon
// from 0, tm_year since 1900).
DateStamp pack_date_stamp(const std::tm& local);

// The stamp of the current local time.
DateStamp date_stamp_now();

// Copies at most size - 1 bytes of `value` into a field of `size` bytes
// and fills the rest with zero bytes.
void put_fixed_field(char* field, size_t size, std::string_view value);

// The MSGID serial for a time of day with hundredths and a date: hundredths
// since midnight plus 144000 per day of the year's running day count.
uint32_t msgid_serial_at(int hours, int minutes, int seconds, int hundredths, int day, int month);

// The serial of the current local time.
uint32_t msgid_serial();
