// What the Squish, *.MSG and JAM targets do with the hostile area they laid
// out: everything Kelvo does to an area, through the MSGAPI calls, with
// what must hold after each step.
#pragma once

#include <cstdint>
#include <string>

struct HostileArea {
  std::string path;          // as MsgOpenArea takes it
  uint16_t type;             // MSGTYPE_SQUISH, MSGTYPE_SDM or MSGTYPE_JAM (| MSGTYPE_ECHO)
  uint64_t stored_bytes;     // all the files of the area together
  bool scan_locked = false;  // read under MsgLock, as the outbound scan does
  // No two messages share bytes of the files: only then must the writes
  // for one leave every other as it was. (A hostile Squish index may point
  // two messages into one another's frames.)
  bool messages_apart = true;
};

// Opens the area read-only and reads every message (header, control
// information, text, in one piece and from an offset); then, when it
// opens for writing, marks the first message sent and appends a message,
// as the outbound and inbound jobs do. The marked message keeps its text
// and shows the sent bit, the messages read before read the same
// afterwards, and the new one reads back as written.
void area_fuzz_run(const HostileArea& area);
