// The message-base library: Squish bases, *.MSG directories and JAM areas
// in their real on-disk formats, shared with the tossers and readers on the same
// machine. Plain records and free functions; a failing call returns its
// failure value and leaves the reason in msgapierr.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "msgapi/file_system.h"

// FidoNet address.
struct NETADDR {
  uint16_t zone;
  uint16_t net;
  uint16_t node;
  uint16_t point;
};

// Packed DOS date and time: date word bits 0-4 day, 5-8 month, 9-15 years
// since 1980; time word bits 0-4 seconds/2, 5-10 minutes, 11-15 hours.
struct DateStamp {
  uint16_t date;
  uint16_t time;
};

// Message header, as the library hands it out. The Squish form stores all
// of it; *.MSG stores what its 190-byte header has room for.
inline constexpr int kXmsgFromSize = 36;
inline constexpr int kXmsgToSize = 36;
inline constexpr int kXmsgSubjSize = 72;
inline constexpr int kXmsgReplies = 9;
inline constexpr int kXmsgFtscDateSize = 20;

struct XMSG {
  uint32_t attr;
  char from[kXmsgFromSize];
  char to[kXmsgToSize];
  char subj[kXmsgSubjSize];
  NETADDR orig;
  NETADDR dest;
  DateStamp date_written;
  DateStamp date_arrived;
  int16_t utc_ofs;
  uint32_t replyto;
  uint32_t replies[kXmsgReplies];
  uint32_t umsgid;
  char ftsc_date[kXmsgFtscDateSize];  // "DD Mon YY  HH:MM:SS", NUL-padded
};

// Attribute bits.
inline constexpr uint32_t MSGPRIVATE = 0x0001;
inline constexpr uint32_t MSGCRASH = 0x0002;
inline constexpr uint32_t MSGREAD = 0x0004;
inline constexpr uint32_t MSGSENT = 0x0008;
inline constexpr uint32_t MSGFILE = 0x0010;
inline constexpr uint32_t MSGFWD = 0x0020;
inline constexpr uint32_t MSGORPHAN = 0x0040;
inline constexpr uint32_t MSGKILL = 0x0080;
inline constexpr uint32_t MSGLOCAL = 0x0100;
inline constexpr uint32_t MSGUID = 0x00020000;  // Squish: umsgid is valid

// Start-up record of MsgOpenApi.
struct MINF {
  uint16_t req_version;
  uint16_t def_zone;  // zone given to *.MSG addresses, which store none
  uint16_t haveshare;
};

// Area types of MsgOpenArea.
inline constexpr uint16_t MSGTYPE_SDM = 0x01;     // *.MSG directory
inline constexpr uint16_t MSGTYPE_SQUISH = 0x02;  // Squish base
inline constexpr uint16_t MSGTYPE_JAM = 0x08;     // JAM area (with MSGTYPE_ECHO: an echo area)
inline constexpr uint16_t MSGTYPE_ECHO = 0x80;    // added to MSGTYPE_SDM: echo area

// Area modes of MsgOpenArea.
inline constexpr uint16_t MSGAREA_NORMAL = 0;   // the area must exist
inline constexpr uint16_t MSGAREA_CRIFNEC = 1;  // create when missing
inline constexpr uint16_t MSGAREA_CREATE = 2;   // create when missing

// Message modes of MsgOpenMsg.
inline constexpr uint16_t MOPEN_CREATE = 0;  // with number 0: a new message
inline constexpr uint16_t MOPEN_READ = 1;
inline constexpr uint16_t MOPEN_WRITE = 2;
inline constexpr uint16_t MOPEN_RW = 3;

// Values of msgapierr.
enum MsgApiError : uint16_t {
  MERR_NONE = 0,
  MERR_BADH = 1,     // invalid handle
  MERR_BADF = 2,     // invalid or corrupted file
  MERR_NOMEM = 3,    // not enough memory
  MERR_NODS = 4,     // not enough disk space
  MERR_NOENT = 5,    // file or message does not exist
  MERR_BADA = 6,     // bad argument
  MERR_EOPEN = 7,    // messages still open
  MERR_NOLOCK = 8,   // base needs to be locked
  MERR_SHARE = 9,    // resource in use by another process
  MERR_EACCES = 10,  // access denied
  MERR_BADMSG = 11,  // bad message frame
  MERR_TOOBIG = 12,  // too much text or control information for the frame
};

// Like errno, each thread has its own: two threads may work on two handles
// at once.
uint16_t* msgapi_error_location();
#define msgapierr (*msgapi_error_location())

struct MsgArea;
struct MsgMessage;
using HAREA = MsgArea*;
using HMSG = MsgMessage*;

// Status results are 0 for success and -1 for failure.
int16_t MsgOpenApi(const MINF* minf);
int16_t MsgCloseApi();

// How long MsgLock waits for another holder of an area's lock by default,
// as other implementations do.
inline constexpr std::chrono::milliseconds kMsgDefaultLockWait{5000};

// What an area is opened with, beyond its path, mode and type.
struct MsgAreaOptions {
  uint16_t def_zone = 0;  // zone given to *.MSG addresses, which store none
  std::chrono::milliseconds lock_wait = kMsgDefaultLockWait;  // of MsgLock
  // Every file operation of the area goes through it; tests hand in faults.
  const FileSystem* files = &real_file_system();
};

// What MsgOpenArea opens with: the zone of MsgOpenApi, the default lock
// wait and the real file system.
MsgAreaOptions MsgDefaultAreaOptions();

// nullptr on failure.
HAREA MsgOpenArea(const char* path, uint16_t mode, uint16_t type);
// The same with the options given (a null file system or a negative wait
// is MERR_BADA).
HAREA MsgOpenAreaWith(const char* path, uint16_t mode, uint16_t type, const MsgAreaOptions& options);
int16_t MsgCloseArea(HAREA area);

// Takes the lock other software on the machine honours for the area,
// waiting up to the area's lock_wait for another holder before failing
// with MERR_SHARE (any other failure to lock is not MERR_SHARE).
int16_t MsgLock(HAREA area);
int16_t MsgUnlock(HAREA area);

// Message numbers run from 1 to MsgHighMsg. MOPEN_CREATE with number 0
// makes a new message after the last; nullptr on failure.
HMSG MsgOpenMsg(HAREA area, uint16_t mode, uint32_t number);
int16_t MsgCloseMsg(HMSG message);

// Reads the header (when `header` is not null), up to `text_len` bytes of
// text from `offset`, and up to `ctrl_len` bytes of control information.
// The number of text bytes read, or -1.
int32_t MsgReadMsg(HMSG message, XMSG* header, uint32_t offset, uint32_t text_len, char* text,
                   uint32_t ctrl_len, char* ctrl);

// Writes the header (when not null) with the control information, and the
// text. A new message is written in two calls: header, control
// information and the total text length first, then the text. A header
// alone rewrites the header of an existing message, leaving its text.
int16_t MsgWriteMsg(HMSG message, uint16_t append, const XMSG* header, const char* text,
                    uint32_t text_len, uint32_t total_len, uint32_t ctrl_len, const char* ctrl);

// A new message for MsgStoreNewMsgs: what MsgWriteMsg is given of one.
struct MsgNewMsg {
  XMSG header = {};
  std::string_view ctrl;  // its control information
  std::string_view text;  // its whole text, with the zero byte that ends it
};

// Stores the messages in order after the last of the area, under the lock
// the caller holds, each as MsgOpenMsg (MOPEN_CREATE), MsgWriteMsg and
// MsgCloseMsg would store it; `uids` (as many as there are messages) gets
// the UID of each one stored. Returns how many were stored: those before a
// failure, whole, and none after it, msgapierr then telling why. A *.MSG
// directory writes the files of the later messages while it gives the
// earlier ones their numbers.
size_t MsgStoreNewMsgs(HAREA area, std::span<const MsgNewMsg> messages, uint32_t* uids);

// Lengths in bytes, counting a final zero byte where the message has one;
// 0xFFFFFFFF on failure.
uint32_t MsgGetTextLen(HMSG message);
uint32_t MsgGetCtrlLen(HMSG message);

// The highest message number of the area (0 when it is empty), the number
// of messages, and the high-water mark; 0xFFFFFFFF on failure.
uint32_t MsgHighMsg(HAREA area);
uint32_t MsgNumMsg(HAREA area);
uint32_t MsgGetHighWater(HAREA area);
