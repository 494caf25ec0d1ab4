// kelvo-msgdump: an area as text, in the layout of the read fixtures'
// .expected.txt dumps (so that comparing an area with its expected dump is a
// plain text comparison), or as a short listing of one line per message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgapi/msgapi.h"

struct DumpedMessage {
  bool squish = false;
  uint32_t uid = 0;
  uint32_t idx_hash = 0;  // Squish only
  XMSG header = {};
  std::string ctrl;  // control information as stored
  std::string text;  // text as stored, with any NULs it ends with
};

// `type`: "squish", "msg" or "jam".
std::string dump_area_head(const char* type, uint32_t num_msg, uint32_t high_msg, uint32_t high_water);
std::string dump_message(uint32_t ordinal, const DumpedMessage& message);
std::string dump_area_end();

// "number  attr  from -> to  "subject"  date".
std::string dump_list_line(uint32_t number, const XMSG& header);

// Bytes below 0x20, 0x7F and 0x80-0xFF as \xNN, a backslash doubled; in a
// quoted field a double quote as \"; in a text a CR as a line break.
enum class EscapeContext { kQuoted, kControl, kText };
std::string dump_escape(const std::string& bytes, EscapeContext context);

// The program: arguments after the program name; writes the dump to `out`
// and complaints to `err`; gives the exit status.
int msgdump_run(const std::vector<std::string>& args, std::string* out, std::string* err);
