#include "msgbase/area.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "msgapi/msgapi_info.h"
#include "mime/charset.h"
#include "msgbase/fido_address.h"
#include "settings/report.h"
#include "settings/run_options.h"

namespace {

constexpr uint32_t kLengthUnknown = 0xFFFFFFFF;

std::string next_local_msgid(Area& area, const NETADDR& origin) {
  MsgidSequence& sequence = area.msgids != nullptr ? *area.msgids : area.own_msgids;
  sequence.last_serial = next_msgid_serial(msgid_serial(), sequence.last_serial);
  return local_msgid(origin, sequence.last_serial);
}

// The status of a library call that failed just now, as it is reported:
// the call, the library's text for msgapierr, and where.
AreaStatus failed(const Area& area, const char* operation) {
  AreaProblem problem = msgapierr == MERR_SHARE ? AreaProblem::kBusy : AreaProblem::kBroken;
  return AreaStatus{problem, std::string(operation) + ":" + msgapi_error_text(msgapierr) +
                                 area_failure_place(area.group, area.path, MsgLastFailure())};
}

AreaStatus open_handle(Area& area, uint16_t mode) {
  AreaLocation location = area_location(area.path, area.echo);
  MsgAreaOptions options{area.default_zone, area.lock_wait, area.files};
  area.handle = MsgOpenAreaWith(location.path.c_str(), mode, location.type, options);
  if (area.handle == nullptr) return failed(area, "MsgOpenArea");
  return AreaStatus{};
}

// Lock taken for one operation, when the caller does not hold it already.
struct LockForWrite {
  Area& area;
  bool taken = false;
  AreaStatus status;
  explicit LockForWrite(Area& a) : area(a) {
    if (area.locked) return;
    status = area_lock(area);
    taken = status.ok();
  }
  ~LockForWrite() {
    if (taken) area_unlock(area);
  }
  LockForWrite(const LockForWrite&) = delete;
  LockForWrite& operator=(const LockForWrite&) = delete;
};

// What the library is given of a message to store: its header and
// control information as the area writes them.
struct MessageToStore {
  XMSG header;
  std::string control;
};

MessageToStore message_to_store(Area& area, const NewMessage& m) {
  XMSG header = message_header(area.echo, m.attr, m.date_written, date_stamp_now(), m.origin,
                               m.destination, m.from, m.to, m.subject);
  std::string control =
      message_control(m.msgid.empty() ? next_local_msgid(area, header.orig) : m.msgid,
                      charset_chrs_value(m.charset), m.extra_control);
  return MessageToStore{header, std::move(control)};
}

std::string read_control(HMSG handle) {
  uint32_t length = MsgGetCtrlLen(handle);
  if (length == kLengthUnknown || length == 0) return "";
  std::string control(length, '\0');
  if (MsgReadMsg(handle, nullptr, 0, 0, nullptr, length, control.data()) < 0) return "";
  control.resize(strnlen(control.data(), control.size()));
  return control;
}

// The message open as `handle`; none when it cannot be read.
std::optional<AreaMessage> read_open_message(HMSG handle, uint32_t number, MessageParts parts) {
  AreaMessage message;
  message.number = number;
  message.uid = MsgGetUid(handle);
  if (MsgReadMsg(handle, &message.header, 0, 0, nullptr, 0, nullptr) < 0) return std::nullopt;
  message.control = read_control(handle);
  if (parts == MessageParts::kWhole) {
    uint32_t length = MsgGetTextLen(handle);
    if (length != kLengthUnknown) {
      message.text.resize(length);
      if (MsgReadMsg(handle, nullptr, 0, length, message.text.data(), 0, nullptr) < 0)
        return std::nullopt;
    }
  }
  return message;
}

}  // namespace

AreaLocation area_location(const std::string& path, bool echo) {
  uint16_t echo_bit = echo ? MSGTYPE_ECHO : 0;
  if (!path.empty() && path[0] == '$') return AreaLocation{path.substr(1), MSGTYPE_SQUISH};
  if (!path.empty() && path[0] == '!')
    return AreaLocation{path.substr(1), static_cast<uint16_t>(MSGTYPE_JAM | echo_bit)};
  return AreaLocation{path, static_cast<uint16_t>(MSGTYPE_SDM | echo_bit)};
}

XMSG message_header(bool echo, uint32_t attr, DateStamp date_written, DateStamp date_arrived,
                    const std::string& origin, const std::string& destination,
                    const std::string& from, const std::string& to, const std::string& subject) {
  XMSG header;
  std::memset(&header, 0, sizeof header);
  header.attr = attr;
  put_fixed_field(header.from, sizeof header.from, from);
  put_fixed_field(header.to, sizeof header.to, to);
  put_fixed_field(header.subj, sizeof header.subj, subject);
  header.orig = parse_fido_address(origin);
  // An echo message has no single addressee, so its destination stays zero whatever the caller
  // passed.
  if (!echo) header.dest = parse_fido_address(destination);
  header.date_written = date_written;
  header.date_arrived = date_arrived;
  return header;
}

std::string local_msgid(const NETADDR& origin, uint32_t serial) {
  char text[40];
  // The serial is padded to eight digits: 2:250/10 with serial 0xEBA820 gives "2:250/10 00eba820".
  std::snprintf(text, sizeof text, "%s %08" PRIx32, format_fido_address(origin).c_str(), serial);
  return text;
}

std::string message_control(std::string_view msgid, std::string_view chrs,
                            const std::string& extra_control) {
  std::string control = "\x01MSGID: ";
  control += msgid;
  control += "\x01PID: Kelvo ";
  control += kKelvoVersion;
  // The split literal keeps the C of CHARSET and CHRS from being read as a further digit of the
  // hex escape.
  control += "\x01" "CHARSET: ";
  control += chrs;
  control += "\x01" "CHRS: ";
  control += chrs;
  control += extra_control;
  // The byte becomes part of size(), which write_message passes on as the control length.
  control.push_back('\0');
  return control;
}

uint32_t next_msgid_serial(uint32_t clock_serial, uint32_t previous_serial) {
  // After serial 100, a clock at 105 gives 105, while a clock at 100 or set back to 90 gives 101.
  return clock_serial > previous_serial ? clock_serial : previous_serial + 1;
}

const char* msgapi_error_text(uint16_t error) {
  // Indexed by the error number, so the order of the entries must not change. They cover 0 to 12;
  // 13 and above get the text for unknown errors.
  static const char* const texts[] = {
      " Error\n",
      " Invalid handle passed to function\n",
      " Invalid or corrupted file\n",
      " Not enough memory for specified operation\n",
      " Maybe not enough disk space for operation\n",
      " File/message does not exist\n",
      " Bad argument passed to msgapi function\n",
      " Couldn't close - messages still open\n",
      " Base needs to be locked to perform operation\n",
      " Resource in use by other process\n",
      " Access denied (can't write to read-only, etc)\n",
      " Bad message frame (Squish)\n",
      " Too much text/ctrlinfo to fit in frame (Squish)\n",
  };
  if (error < sizeof texts / sizeof texts[0]) return texts[error];
  return " Unknown error\n";
}

std::string area_failure_place(const std::string& group, const std::string& area_path,
                               const std::string& detail) {
  std::string place = group.empty() ? "Area " + area_path : "Group " + group + ", area " + area_path;
  return detail.empty() ? place : place + ": " + detail;
}

Area area_at(std::string_view path, std::string_view group, std::string_view address,
             std::chrono::milliseconds lock_wait) {
  Area area;
  area.path = std::string(path);
  area.group = std::string(group);
  area.default_zone = parse_fido_address(std::string(address)).zone;
  area.lock_wait = lock_wait;
  return area;
}

Area area_for_group(std::string_view path, std::string_view group, const GatewaySettings& gateway) {
  return area_at(path, group, gateway.gateway_address, std::chrono::seconds(gateway.lock_wait_seconds));
}

AreaStatus area_open(Area& area, AreaCreation creation) {
  area_close(area);
  uint16_t mode = creation == AreaCreation::kCreateWhenMissing ? MSGAREA_CREATE : MSGAREA_NORMAL;
  AreaStatus opened = open_handle(area, mode);
  if (!opened.ok() && mode == MSGAREA_NORMAL && msgapierr == MERR_NOENT) {
    area.made_on_first_append = creation == AreaCreation::kCreateOnFirstWrite;
    return AreaStatus{};
  }
  return opened;
}

bool area_exists(const Area& area) { return area.handle != nullptr; }

void area_close(Area& area) {
  area_unlock(area);
  // Closing fails only for a handle with messages open, which this file
  // never leaves behind.
  if (area.handle != nullptr) MsgCloseArea(area.handle);
  area.handle = nullptr;
  area.made_on_first_append = false;
}

AreaStatus area_lock(Area& area) {
  if (area.locked) return AreaStatus{};
  if (area.handle == nullptr && area.made_on_first_append) {
    AreaStatus made = open_handle(area, MSGAREA_CREATE);
    if (!made.ok()) return made;
    area.made_on_first_append = false;
  }
  if (area.handle == nullptr) {
    msgapierr = MERR_BADH;
    return failed(area, "MsgLock");
  }
  if (MsgLock(area.handle) != 0) return failed(area, "MsgLock");
  area.locked = true;
  return AreaStatus{};
}

void area_unlock(Area& area) {
  if (!area.locked) return;
  // Unlocking an open handle cannot fail.
  MsgUnlock(area.handle);
  area.locked = false;
}

AreaStatus area_append(Area& area, std::span<const NewMessage> messages, size_t* stored,
                       std::vector<uint32_t>* uids) {
  *stored = 0;
  if (uids != nullptr) uids->clear();
  if (messages.empty()) return AreaStatus{};
  LockForWrite lock(area);
  if (!lock.status.ok()) return lock.status;
  std::vector<MessageToStore> composed;
  composed.reserve(messages.size());
  std::vector<MsgNewMsg> to_store;
  to_store.reserve(messages.size());
  for (const NewMessage& message : messages) {
    composed.push_back(message_to_store(area, message));
    // The text goes with its zero byte, which the length counts.
    to_store.push_back(MsgNewMsg{composed.back().header, composed.back().control,
                                 std::string_view(message.text.c_str(), message.text.size() + 1)});
  }
  std::vector<uint32_t> stored_uids(messages.size());
  *stored = MsgStoreNewMsgs(area.handle, to_store, stored_uids.data());
  if (uids != nullptr) uids->assign(stored_uids.begin(), stored_uids.begin() + static_cast<long>(*stored));
  if (*stored < messages.size()) return failed(area, "MsgStoreNewMsgs");
  return AreaStatus{};
}

std::optional<AreaMessage> area_read(Area& area, uint32_t number, MessageParts parts) {
  if (area.handle == nullptr) return std::nullopt;
  HMSG handle = MsgOpenMsg(area.handle, MOPEN_READ, number);
  if (handle == nullptr) return std::nullopt;
  std::optional<AreaMessage> message = read_open_message(handle, number, parts);
  MsgCloseMsg(handle);
  return message;
}

AreaStatus area_high(Area& area, uint32_t* highest) {
  *highest = 0;
  if (area.handle == nullptr) return AreaStatus{};
  *highest = MsgHighMsg(area.handle);
  if (*highest != kLengthUnknown) return AreaStatus{};
  *highest = 0;
  return failed(area, "MsgHighMsg");
}

uint32_t area_next_number(Area& area, uint32_t after) {
  return area.handle == nullptr ? 0 : MsgNextNumber(area.handle, after);
}

bool area_same_message(const AreaMessage& then, const AreaMessage& now) {
  const XMSG& a = then.header;
  const XMSG& b = now.header;
  return then.number == now.number && then.uid == now.uid && then.control == now.control &&
         std::memcmp(a.from, b.from, sizeof a.from) == 0 &&
         std::memcmp(a.to, b.to, sizeof a.to) == 0 &&
         std::memcmp(a.subj, b.subj, sizeof a.subj) == 0 &&
         a.date_written.date == b.date_written.date && a.date_written.time == b.date_written.time;
}

AreaStatus area_mark_sent(Area& area, const AreaMessage& read, bool* marked) {
  *marked = false;
  LockForWrite lock(area);
  if (!lock.status.ok()) return lock.status;
  HMSG handle = MsgOpenMsg(area.handle, MOPEN_RW, read.number);
  if (handle == nullptr) return AreaStatus{};
  std::optional<AreaMessage> now = read_open_message(handle, read.number, MessageParts::kHeaderAndControl);
  AreaStatus status;
  if (now && area_same_message(read, *now)) {
    // The header as it is now: a reader may have set its own bits since.
    now->header.attr |= MSGSENT;
    if (MsgWriteMsg(handle, 0, &now->header, nullptr, 0, 0, 0, nullptr) != 0)
      status = failed(area, "MsgWriteMsg");
    else
      *marked = true;
  }
  MsgCloseMsg(handle);
  return status;
}
