// What stands behind an area handle and a message handle, and the table of
// operations each area kind fills in. Shared by the dispatch (msgapi.cc)
// and the area kinds below it; not part of the interface.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "msgapi/file_io.h"
#include "msgapi/file_system.h"
#include "msgapi/jam_state.h"
#include "msgapi/msg_format.h"
#include "msgapi/msgapi.h"
#include "msgapi/squish_format.h"
#include "msgapi/status.h"

struct SquishState {
  std::string base;        // path without extension
  std::string data_path;   // the .sqd opened, in the case found
  std::string index_path;  // the .sqi
  FileDescriptor sqd;
  FileDescriptor sqi;
  bool writable = false;
  SquishBaseHeader header = {};  // as last read; authoritative while locked
  // Index records read ahead for a scan in message order, from message
  // `cached_first` on: valid only under the lock holding `cached_in_lock`
  // (no other program writes the index meanwhile) and emptied whenever this
  // process writes the index or reads the header again.
  std::vector<uint8_t> cached_index;
  uint32_t cached_first = 0;
  uint32_t cached_in_lock = 0;
  // The message opened last: only an open of the one after it is taken for
  // a scan and reads ahead; an open elsewhere (a lookup) reads its record.
  uint32_t last_opened = 0;
  // Frame header and the start of the message after it, read together.
  std::vector<uint8_t> frame_buffer;
  // Set under the lock once the files are known to end where `header` says,
  // with a last frame that is whole and links nowhere: what an append checks
  // and tidies first. Each append of this process leaves the files so, and
  // no other program writes while the lock is held, so appends under one
  // lock check the files once. Cleared by a failed append (the files may
  // then hold part of it), the unlock and the close.
  bool tail_checked = false;
};

// What stat(2) tells of a directory that changes with every name added or
// removed in it.
struct DirStamp {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t changed_seconds = 0;
  int64_t changed_nanoseconds = 0;
  int64_t modified_seconds = 0;
  int64_t modified_nanoseconds = 0;
  bool operator==(const DirStamp&) const = default;
};

struct MsgDirState {
  std::string dir;
  bool echo = false;
  std::vector<uint32_t> numbers;  // file numbers of the messages, ascending
  // The directory as it was when `numbers` were last known to be all it
  // held, the writes of this handle since included; none when unknown.
  std::optional<DirStamp> listed_as;
  bool has_high_water_mark = false;
  uint32_t high_water = 0;  // replyTo of the high-water mark message
};

// The operations of one area kind, which msgapi.cc calls through, as Redis
// calls a rio through its table of functions: squish_area, msg_area and jam_area
// each define one, and an area keeps a pointer to its kind from the open on.
// msgapi.cc checks handles and arguments before any call; the kinds turn
// failures into statuses and never set msgapierr.
struct AreaKind {
  MsgApiStatus (*open)(MsgArea& area, const std::string& path, uint16_t mode);
  void (*close)(MsgArea& area);
  // The lock other programs honour (or what stands in for one), for the
  // operations until unlock.
  MsgApiStatus (*lock)(MsgArea& area);
  void (*unlock)(MsgArea& area);
  // Takes in what other programs changed in the counts, where that is cheap;
  // done before every count is read.
  MsgApiStatus (*refresh)(MsgArea& area);
  bool (*writable)(const MsgArea& area);  // new messages can be stored
  uint32_t (*high_msg)(const MsgArea& area);
  uint32_t (*num_msg)(const MsgArea& area);
  uint32_t (*high_water)(MsgArea& area);
  // The number after `after` that exists, 0 when none.
  uint32_t (*next_number)(const MsgArea& area, uint32_t after);

  MsgApiStatus (*message_open)(MsgArea& area, uint32_t number, MsgMessage& message);
  // Stores a created message whole, giving it its number.
  MsgApiStatus (*message_store)(MsgMessage& message);
  // Stores two or more created messages in order, as message_store each,
  // counting those stored in `stored`; null where that is all there is to
  // it.
  MsgApiStatus (*messages_store)(std::span<MsgMessage> messages, size_t* stored);
  // Puts a new header on a stored message, leaving its text.
  MsgApiStatus (*message_rewrite_header)(MsgMessage& message, const XMSG& header);
  uint32_t (*message_uid)(const MsgMessage& message);
  // False for a kind without an index.
  bool (*message_index_hash)(const MsgMessage& message, uint32_t* hash);
};

struct MsgArea {
  const AreaKind* kind = nullptr;
  uint16_t type = 0;
  uint16_t def_zone = 0;
  const FileSystem* files = &real_file_system();  // every file operation of the area
  std::chrono::milliseconds lock_wait = kMsgDefaultLockWait;  // for another holder of the lock
  bool read_only = false;  // opened with MSGAREA_READ_ONLY
  bool locked = false;
  uint32_t locks_taken = 0;  // tells one holding of the lock from the next
  int open_messages = 0;
  SquishState squish;
  MsgDirState dir;
  JamState jam;
};

struct MsgMessage {
  MsgArea* area = nullptr;
  uint16_t mode = 0;
  bool created = false;   // made by MOPEN_CREATE and not yet stored
  bool header_given = false;
  uint32_t number = 0;    // message number (Squish) or file number (*.MSG)
  XMSG header = {};
  // Control information as MsgReadMsg hands it out: the stored bytes in a
  // Squish base, the ^A form plus its NUL for *.MSG.
  std::string ctrl;
  uint32_t stored_ctrl_len = 0;
  std::string text;
  uint32_t total_len = 0;  // text bytes announced for a new message

  // Squish
  uint32_t frame_ofs = 0;
  SquishIndexRecord index = {};
  // The area's locks_taken when the message was read under the area's
  // lock, else 0: while that lock is held the base is as the message saw it.
  uint32_t read_in_lock = 0;

  // *.MSG
  std::string path;
  MsgFileHeader file_header = {};

  JamMessageState jam;
};
