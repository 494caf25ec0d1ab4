// The program's doorway to the message base: one area open and locked at a
// time, messages written into it, and every library failure reported and
// fatal (exit status -1).
#pragma once

#include <string>

#include "msgapi/msgapi.h"

// The single area, message and header record of the run. The outbound scan
// works through them too while an area is open.
extern HAREA current_area;
extern HMSG current_message;
extern XMSG current_header;

// Opens the library with the address's zone as default zone, opens the area
// ("$path" is a Squish base, anything else a *.MSG directory, an echo area
// when `echo` is set), creating it when missing, and locks it.
void open_area(const std::string& address, const std::string& path, bool echo);

// Unlocks and closes the current area and closes the library.
void close_area();

// Creates one message in the current area: header, control information
// (MSGID, PID and CHARSET lines, then `extra_control`) and text.
void write_message(bool echo, uint32_t attr, DateStamp date_written, const std::string& origin,
                   const std::string& destination, const std::string& from, const std::string& to,
                   const std::string& subject, const std::string& extra_control,
                   const std::string& text);

// "<operation>: <library error text>" on standard error, then exit(-1).
[[noreturn]] void report_msgapi_error(const char* operation);
