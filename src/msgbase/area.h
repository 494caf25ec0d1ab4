// The program's doorway to the message base. An open area is a value the
// job holds (Area); it is opened without the lock, which other programs on
// the node need as much as Kelvo does, and locked only for the moments
// Kelvo writes: one append of a batch of messages, one pass over the sent
// bits of what was posted. Every failure comes back as an AreaStatus that
// says what went wrong and where; the job decides what becomes of its
// group.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "msgapi/file_system.h"
#include "msgapi/msgapi.h"
#include "settings/config.h"
#include "settings/run_options.h"

// Whether opening an area may make it.
enum class AreaCreation {
  kCreateWhenMissing,   // now
  kCreateOnFirstWrite,  // a missing area is made by the first append, so
                        // that a group with nothing to store leaves no
                        // empty area behind
  kExistingOnly,        // for looking into it: a missing area stays missing
};

// How long an area held by another program is waited for, when the
// configuration says nothing (the lockwait key).
inline constexpr std::chrono::seconds kDefaultLockWait{kDefaultLockWaitSeconds};

// The serials of the MSGIDs one process writes: shared by the areas of a
// run, so that no two messages it writes get the same MSGID, whichever
// areas they go to.
struct MsgidSequence {
  uint32_t last_serial = 0;
};

struct Area {
  std::string path;   // as configured: "$base" a Squish base, "!base" a JAM area, else a *.MSG directory
  std::string group;  // the group the area serves, for messages; "" for none
  bool echo = true;   // an echo area (else netmail)
  uint16_t default_zone = 0;  // of *.MSG addresses, which store none
  std::chrono::milliseconds lock_wait = kDefaultLockWait;
  const FileSystem* files = &real_file_system();  // every file operation of the area
  HAREA handle = nullptr;      // while open; null for a missing area
  bool made_on_first_append = false;  // missing now, made by the first append
  bool locked = false;
  // Where the serials of new MSGIDs come from: the run's sequence, or
  // the area's own when null.
  MsgidSequence* msgids = nullptr;
  MsgidSequence own_msgids;
};

enum class AreaProblem {
  kNone,
  kBusy,    // another program held the lock for the whole wait
  kBroken,  // anything else: unreadable, damaged, full, not allowed
};

struct AreaStatus {
  AreaProblem problem = AreaProblem::kNone;
  // "<operation>: <library error text>\n<where>", as the error is reported.
  std::string message;
  bool ok() const { return problem == AreaProblem::kNone; }
};

// An area of the given path, for the gateway at `address`, not yet opened.
Area area_at(std::string_view path, std::string_view group, std::string_view address,
             std::chrono::milliseconds lock_wait = kDefaultLockWait);
// The area a job opens for `group`: the gateway's address and lockwait.
Area area_for_group(std::string_view path, std::string_view group, const GatewaySettings& gateway);

// Opens the area without locking it. A missing area opened with
// kCreateOnFirstWrite or kExistingOnly is no failure: the area then has no
// handle (area_exists is false).
AreaStatus area_open(Area& area, AreaCreation creation);
bool area_exists(const Area& area);

// Unlocks and closes; the area can be opened again.
void area_close(Area& area);

// Takes the lock other programs honour, waiting up to the area's
// lock_wait; an area still to be made is made now. Unlock gives it back.
AreaStatus area_lock(Area& area);
void area_unlock(Area& area);

// One message to store.
struct NewMessage {
  uint32_t attr = 0;
  DateStamp date_written{};
  std::string origin;       // address
  std::string destination;  // address, netmail only
  std::string from;
  std::string to;
  std::string subject;
  std::string extra_control;  // kludges after MSGID, PID, CHARSET and CHRS
  std::string text;
  // The MSGID's value; without one the message gets the origin address and
  // a serial of its own (next_msgid_serial).
  std::string msgid;
  std::string charset = kDefaultAreaCharset;  // of names, subject and text
};

// Stores the messages in order under one holding of the lock (taken here
// unless the caller holds it). `stored` tells how many are in the area
// when it returns, the failure included: those before it are stored
// whole, the rest not at all. `uids`, when given, gets the uid of each
// stored one (AreaMessage::uid: for *.MSG the number of its file).
AreaStatus area_append(Area& area, std::span<const NewMessage> messages, size_t* stored,
                       std::vector<uint32_t>* uids = nullptr);

// A message as the area holds it.
struct AreaMessage {
  uint32_t number = 0;
  uint32_t uid = 0;  // Squish UMSGID, *.MSG file number
  XMSG header{};
  std::string control;  // up to its first zero byte
  std::string text;     // as stored, its final zero byte included; only when asked for
};

enum class MessageParts { kHeaderAndControl, kWhole };

// Message `number`; none when there is no such message or it cannot be read
// (a message another program is writing right now, or a damaged one).
std::optional<AreaMessage> area_read(Area& area, uint32_t number, MessageParts parts);

// The highest message number (0 for an empty or missing area), the number
// after `after` that exists (0 when none).
AreaStatus area_high(Area& area, uint32_t* highest);
uint32_t area_next_number(Area& area, uint32_t after);

// Whether `now` is still the message that was read as `then`: same place,
// same identity, same control information. A tosser may have purged or
// renumbered the area between the two.
bool area_same_message(const AreaMessage& then, const AreaMessage& now);

// Sets the sent bit of message `read.number` under the lock (taken here
// unless the caller holds it), keeping whatever else other programs changed
// in its header since. `marked` is false, and the status ok, when the
// message there is no longer the one read: it is left as it is.
AreaStatus area_mark_sent(Area& area, const AreaMessage& read, bool* marked);

// The pure steps of the above, for the tests.

// Where an area path leads: "$base" is the Squish base "base" (type 2);
// "!base" the JAM area "base" (type 8, 0x88 for an echo area); any other
// path a *.MSG directory, type 1 or 0x81 for an echo area.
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
