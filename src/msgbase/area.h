// The program's doorway to the message base: one area open and locked at a
// time, messages written into it, and every library failure reported and
// fatal (exit status -1).
#pragma once

#include <string>
#include <string_view>

#include "msgapi/msgapi.h"
#include "settings/config.h"

// The single area, message and header record of the run. The outbound scan
// works through them too while an area is open.
extern HAREA current_area;
extern HMSG current_message;
extern XMSG current_header;

// Whether opening an area may make it.
enum class AreaCreation {
  kCreateWhenMissing,   // now
  kCreateOnFirstWrite,  // a missing area is made (and locked) by the first
                        // write_message, so that a group with nothing to
                        // store leaves no empty area behind
  kExistingOnly,        // for looking into it: a missing area stays missing
};

// Opens the library with the address's zone as default zone, opens the area
// ("$path" is a Squish base, anything else a *.MSG directory, an echo area
// when `echo` is set) and locks it. True when the area is open; false for
// an area that does not exist (kCreateOnFirstWrite, kExistingOnly), which
// leaves current_area null and nothing made. close_area ends either.
bool open_area(const std::string& address, const std::string& path, bool echo,
               AreaCreation creation = AreaCreation::kCreateWhenMissing);

// Unlocks and closes the current area and closes the library.
void close_area();

// Creates one message in the current area: header, control information
// (MSGID, PID, CHARSET and CHRS lines, then `extra_control`) and text.
// `msgid` is the MSGID's value; without one the message gets the origin
// address and a serial of its own (next_msgid_serial). `charset` is the set
// the names, subject and text are in.
void write_message(bool echo, uint32_t attr, DateStamp date_written, const std::string& origin,
                   const std::string& destination, const std::string& from, const std::string& to,
                   const std::string& subject, const std::string& extra_control,
                   const std::string& text, std::string_view msgid = {},
                   std::string_view charset = kDefaultAreaCharset);

// "<operation>: <library error text>" on standard error and in the log,
// then, while an area is open, a line that says where (area_failure_place),
// then exit(-1).
[[noreturn]] void report_msgapi_error(const char* operation);

// The pure steps of the above, for the tests.

// Where an area path leads: "$base" is the Squish base "base" (type 2);
// any other path a *.MSG directory, type 1 or 0x81 for an echo area.
struct AreaLocation {
  std::string path;
  uint16_t type;
};
AreaLocation area_location(const std::string& path, bool echo);

// The header of a new message: the caller's fields, names and subject cut
// to their fixed fields and zero-padded, every other field zero.
XMSG message_header(bool echo, uint32_t attr, DateStamp date_written, DateStamp date_arrived,
                    const std::string& origin, const std::string& destination,
                    const std::string& from, const std::string& to, const std::string& subject);

// The control information of a new message, its final zero byte included:
// "\x01MSGID: <msgid>", "\x01PID: Kelvo <version>", "\x01CHARSET: <chrs>",
// "\x01CHRS: <chrs>", then `extra_control` unchanged. `chrs` is the
// identifier and level of the message's set ("LATIN-1 2",
// charset_chrs_value). CHRS is the kludge FTS-5003 defines; CHARSET, which
// says the same, stays where messages always had it for the readers and
// tools that look for it.
std::string message_control(std::string_view msgid, std::string_view chrs,
                            const std::string& extra_control);

// The MSGID value of a message written on this system: "<origin> <serial
// as 8 hex digits>".
std::string local_msgid(const NETADDR& origin, uint32_t serial);

// The serial for the next MSGID of this run: the clock's serial, or one
// more than the previous serial when the clock has not moved past it, so
// that messages written within one hundredth of a second still differ.
uint32_t next_msgid_serial(uint32_t clock_serial, uint32_t previous_serial);

// The text after "<operation>:" for a library error number.
const char* msgapi_error_text(uint16_t error);

// The line under a library error that says where it happened: "Group G,
// area PATH: DETAIL", with the group the job works on (when there is one),
// the area's path as configured, and what the library found wrong
// (MsgLastFailure; left out when it says nothing).
std::string area_failure_place(const std::string& group, const std::string& area_path,
                               const std::string& detail);
