// The two date forms of a stored message: the packed DOS stamp (DateStamp)
// and the FidoNet ASCII date "DD Mon YY  HH:MM:SS".
#pragma once

#include <string>

#include "msgapi/msgapi.h"

struct StampFields {
  int year;  // full year, 1980..2107
  int month;  // 1..12
  int day;
  int hour;
  int minute;
  int second;  // always even: the stamp keeps seconds / 2
};

StampFields stamp_fields(DateStamp stamp);
DateStamp stamp_from_fields(const StampFields& fields);

// A stamp that the *.MSG reader accepts as a date rather than as zone and
// point numbers: day 1-31, month 1-12, year 1987 or later, a valid time.
bool stamp_plausible(DateStamp stamp);

// "DD Mon YY  HH:MM:SS" from a stamp (full seconds as stored); a stamp with
// a month outside 1-12 gives "01 Jan 80  00:00:00".
std::string ftsc_date_from_stamp(DateStamp stamp);

// Reads the ASCII date forms found in stored messages: "DD Mon YY HH:MM:SS",
// "DD Mon YY HH:MM", "Www DD Mon YY HH:MM" and "MM/DD/YY HH:MM:SS".
// Two-digit years 80-99 are 19xx, 00-79 20xx. What does not parse is
// 1 Jan 1980 00:00:00.
DateStamp stamp_from_ftsc_date(const char* text);

// "YYYY-MM-DD HH:MM:SS".
std::string stamp_to_iso(DateStamp stamp);
