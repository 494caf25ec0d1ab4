// What the message-base library tells beyond the MSGAPI calls, for tools
// that show an area as it is stored (kelvo-msgdump).
#pragma once

#include <cstdint>

#include "msgapi/msgapi.h"

// Added to the mode of MsgOpenArea: open an existing area for reading only,
// creating and changing nothing (what a tool that only shows areas wants).
inline constexpr uint16_t MSGAREA_READ_ONLY = 0x8000;

// The type the area was opened with (MSGTYPE_SQUISH, MSGTYPE_SDM, with
// MSGTYPE_ECHO for an echo directory); 0 for no area.
uint16_t MsgAreaType(HAREA area);

// The message number after `after` that exists in the area, 0 when none.
// Squish numbers are dense; *.MSG numbers have gaps.
uint32_t MsgNextNumber(HAREA area, uint32_t after);

// The message's number in the area (for *.MSG its file number).
uint32_t MsgMsgNumber(HMSG message);

// The Squish UMSGID of a message, or the *.MSG file number.
uint32_t MsgGetUid(HMSG message);

// The to-name hash from the Squish index (bit 31: received). False for
// *.MSG, which has no index.
bool MsgGetIndexHash(HMSG message, uint32_t* hash);

// Bytes of control information as the area stores them: a Squish frame's
// clen; for *.MSG the kludge lines in the ^A-separated form, without their
// CRs and without the NUL that MsgGetCtrlLen counts.
uint32_t MsgGetStoredCtrlLen(HMSG message);

// What the library found wrong at its last failure, and where: the file,
// and for a damaged base the offset and the record, e.g.
// "/fido/linux.sqd at 256: frame header: 20 bytes, needs 28". Empty when
// the failure said no more than its msgapierr value (a bad handle, say).
// Like msgapierr, it keeps its value over later calls that succeed, and
// each thread has its own.
const char* MsgLastFailure();
