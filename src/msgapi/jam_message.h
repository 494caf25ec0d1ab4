// A message as the library hands it out (XMSG, control information, text)
// and as a JAM area stores it (fixed header, subfields, .jdt text), each
// made from the other. Pure functions; the area kind does the files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgapi/jam_format.h"
#include "msgapi/msgapi.h"

// What the stored form of a message holds apart from its place: the area
// fills in the message number and the text's offset.
struct JamStoredMessage {
  JamMessageHeader header = {};  // subfield_len set
  std::vector<JamSubfield> subfields;
  std::string text;  // the .jdt bytes: no NUL, no SEEN-BY or PATH lines
};

// The stored form of a new message. The names and subject become subfields,
// nonzero addresses OADDRESS and DADDRESS; each kludge of `ctrl` its
// subfield (MSGID, REPLYID, PID, FLAGS, TZUTCINFO, else FTSKLUDGE, INTL,
// FMPT and TOPT left to the address subfields), data only, cut to what
// other readers take. The SEEN-BY and ^APATH lines that end `text` become
// SEENBY2D and PATH2D subfields. Zero bytes end `ctrl` and `text`. `echo`
// adds the echomail type bit.
JamStoredMessage jam_stored_from_parts(const XMSG& header, const std::string& ctrl, const std::string& text,
                                       bool echo);

struct JamParts {
  XMSG header = {};
  std::string ctrl;  // ^A kludges, no NUL
  std::string text;  // the .jdt text, then SEEN-BY and ^APATH lines, each ended by a CR
};

// The library's view of a stored message, from its fixed header, subfields
// and .jdt text. Names and subject are cut to their XMSG fields; the ASCII
// date is made from DateWritten.
JamParts jam_parts_from_stored(const JamMessageHeader& header, const std::vector<JamSubfield>& subfields,
                               const std::string& jdt_text);

// The attribute bits of XMSG and JAM that stand for each other; bits of
// either side without a counterpart are left out.
uint32_t jam_attribute_from_xmsg(uint32_t attr);
uint32_t jam_attribute_to_xmsg(uint32_t attribute);
// The JAM bits that jam_attribute_from_xmsg can set: a header rewrite
// replaces these and keeps the others.
uint32_t jam_mapped_attributes();

// UNIX seconds of the stamp's fields, read as UTC (JAM keeps local time as
// if it were UTC), and back; 0 stands for no date either way.
uint32_t jam_time_from_stamp(DateStamp stamp);
DateStamp jam_stamp_from_time(uint32_t seconds);

// "Z:N/F" with ".P" when the point is nonzero, and back; an address that
// does not parse (a domain after '@' is left out) is 0:0/0.0.
std::string jam_format_address(const NETADDR& address);
NETADDR jam_parse_address(const std::string& text);
