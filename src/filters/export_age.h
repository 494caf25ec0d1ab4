// The age limit of export (exportage): an old area switched to export must
// not flood its group with its past.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "msgapi/msgapi.h"

// True when the limit is set and the message was written more than `days`
// days (of 24 hours) before `now`, both in local time as FidoNet dates
// are. A stamp that is no date (stamp_plausible) tells no age and holds
// nothing back; nor does a date ahead of now.
bool export_age_exceeded(int32_t days, DateStamp written, const std::tm& now);

// How the log names the rule that held a message back:
// "exportage 30: written 2019-04-01".
std::string export_age_rule_text(int32_t days, DateStamp written);
