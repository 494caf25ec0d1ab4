// The MSGAPI calls: handles, argument checks and msgapierr, over the table
// of operations of each area kind.
#include "msgapi/msgapi.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "msgapi/area_handle.h"
#include "msgapi/jam_area.h"
#include "msgapi/msg_area.h"
#include "msgapi/msgapi_info.h"
#include "msgapi/squish_area.h"

namespace {

thread_local uint16_t thread_msgapierr = MERR_NONE;

constexpr uint32_t kNoValue = 0xFFFFFFFF;

// A copy of the MsgOpenApi record; all zero until that call, which gives areas opened earlier a
// default zone of 0.
MINF api_settings = {};

// What the thread's last failure found wrong and where; empty when it said
// no more than its msgapierr value.
thread_local std::string last_failure;

int16_t fail(uint16_t error) {
  msgapierr = error;
  // Clears the text so that MsgLastFailure cannot describe an earlier failure beside the new error
  // value.
  last_failure.clear();
  return -1;
}

int16_t fail(const MsgApiStatus& failure) {
  msgapierr = failure.error;
  last_failure = failure.message();
  return -1;
}

int16_t status(const MsgApiStatus& result) { return result.ok() ? 0 : fail(result); }

// The kind of area a MsgOpenArea type names; nullptr for none.
const AreaKind* kind_of_type(uint16_t type) {
  if (type == MSGTYPE_SQUISH) return &kSquishAreaKind;
  if ((type & ~MSGTYPE_ECHO) == MSGTYPE_SDM) return &kMsgAreaKind;
  if ((type & ~MSGTYPE_ECHO) == MSGTYPE_JAM) return &kJamAreaKind;
  return nullptr;
}

MsgApiStatus store_message(MsgMessage& m) {
  MsgApiStatus stored = m.area->kind->message_store(m);
  // From here on the message counts as stored: MsgCloseMsg will not store it again and MsgWriteMsg
  // accepts only a new header. After a failure the flag stays set, so closing tries once more.
  if (stored.ok()) m.created = false;
  return stored;
}

// Stores the messages one after the other; how many in `stored`.
MsgApiStatus store_each(std::span<MsgMessage> messages, size_t* stored) {
  for (MsgMessage& m : messages) {
    MsgApiStatus status = store_message(m);
    if (!status.ok()) return status;
    ++*stored;
  }
  return status_ok();
}

// A count of the area as other programs may have changed it; kNoValue, with
// msgapierr set, when the area cannot tell.
uint32_t current_count(HAREA area, uint32_t (*AreaKind::*count)(const MsgArea&)) {
  if (area == nullptr) {
    fail(MERR_BADH);
    return kNoValue;
  }
  // The refresh must come before the count, which would otherwise miss what other programs
  // changed.
  MsgApiStatus refreshed = area->kind->refresh(*area);
  if (!refreshed.ok()) {
    fail(refreshed);
    return kNoValue;
  }
  // `count` selects which function pointer of the kind to call, so MsgHighMsg and MsgNumMsg share
  // these checks.
  return (area->kind->*count)(*area);
}

// The calls that fill a message not yet stored. It is stored, in one piece,
// once its text is complete.
MsgApiStatus fill_new_message(MsgMessage& m, uint16_t append, const XMSG* header, const char* text,
                              uint32_t text_len, uint32_t total_len, uint32_t ctrl_len,
                              const char* ctrl) {
  if (header == nullptr && !m.header_given)
    return status_error(MERR_BADA, "a new message needs its header first");
  if (header != nullptr) {
    m.header = *header;
    m.header_given = true;
  }
  // Control information belongs to the first write only.
  if (ctrl != nullptr && ctrl_len > 0 && m.ctrl.empty()) m.ctrl.assign(ctrl, ctrl_len);
  // The total never shrinks, so a second call may pass 0 and still keep the length announced by
  // the first.
  m.total_len = std::max(m.total_len, total_len);
  if (text != nullptr && text_len > 0) {
    // Without an announced total this text is taken as the whole, and the message is stored in
    // this same call.
    if (m.total_len == 0) m.total_len = text_len;
    if (!append) m.text.clear();
    m.text.append(text, text_len);
    // Text beyond the total is cut. With a total of 100, a first part of 60 waits; appending 60
    // more makes 120, which is cut to 100 and stored.
    if (m.text.size() > m.total_len) m.text.resize(m.total_len);
  }
  // A header with a total of 0 and no text gets past this test as well and is stored at once as an
  // empty message.
  if (m.text.size() < m.total_len) return status_ok();
  return store_message(m);
}

}  // namespace

uint16_t* msgapi_error_location() { return &thread_msgapierr; }

int16_t MsgOpenApi(const MINF* minf) {
  if (minf == nullptr) return fail(MERR_BADA);
  // Copied, so the caller need not keep its record.
  api_settings = *minf;
  return 0;
}

int16_t MsgCloseApi() { return 0; }

MsgAreaOptions MsgDefaultAreaOptions() {
  MsgAreaOptions options;
  options.def_zone = api_settings.def_zone;
  return options;
}

HAREA MsgOpenArea(const char* path, uint16_t mode, uint16_t type) {
  return MsgOpenAreaWith(path, mode, type, MsgDefaultAreaOptions());
}

HAREA MsgOpenAreaWith(const char* path, uint16_t mode, uint16_t type, const MsgAreaOptions& options) {
  const AreaKind* kind = kind_of_type(type);
  if (path == nullptr || *path == '\0' || kind == nullptr || options.files == nullptr ||
      options.lock_wait.count() < 0) {
    fail(MERR_BADA);
    return nullptr;
  }
  HAREA area = new (std::nothrow) MsgArea;
  if (area == nullptr) {
    fail(MERR_NOMEM);
    return nullptr;
  }
  area->kind = kind;
  area->type = type;
  area->def_zone = options.def_zone;
  area->files = options.files;
  area->lock_wait = options.lock_wait;
  area->read_only = (mode & MSGAREA_READ_ONLY) != 0;
  if (area->read_only) mode = MSGAREA_NORMAL;
  MsgApiStatus opened = kind->open(*area, path, mode);
  if (!opened.ok()) {
    delete area;
    fail(opened);
    return nullptr;
  }
  return area;
}

int16_t MsgCloseArea(HAREA area) {
  if (area == nullptr) return fail(MERR_BADH);
  // Open messages point to their area, so it must outlive them. The handle stays valid after this
  // failure and can be closed later.
  if (area->open_messages > 0) return fail(MERR_EOPEN);
  // The lock is released while the area is still open, since unlocking works on the same area that
  // close takes down.
  if (area->locked) MsgUnlock(area);
  area->kind->close(*area);
  delete area;
  return 0;
}

int16_t MsgLock(HAREA area) {
  if (area == nullptr) return fail(MERR_BADH);
  // Locks do not nest: a second MsgLock succeeds without effect, and a single MsgUnlock releases
  // the area.
  if (area->locked) return 0;
  if (area->read_only) return fail(MERR_EACCES);
  MsgApiStatus locked = area->kind->lock(*area);
  if (!locked.ok()) return fail(locked);
  area->locked = true;
  // Counts locks really taken, not calls that found the area already locked.
  ++area->locks_taken;
  return 0;
}

int16_t MsgUnlock(HAREA area) {
  if (area == nullptr) return fail(MERR_BADH);
  if (!area->locked) return 0;
  area->kind->unlock(*area);
  area->locked = false;
  return 0;
}

HMSG MsgOpenMsg(HAREA area, uint16_t mode, uint32_t number) {
  if (area == nullptr) {
    fail(MERR_BADH);
    return nullptr;
  }
  if (mode > MOPEN_RW || (mode == MOPEN_CREATE && number != 0)) {
    fail(MERR_BADA);
    return nullptr;
  }
  // Refused here, before the caller composes a message that could not be stored.
  if (mode == MOPEN_CREATE && (area->read_only || !area->kind->writable(*area))) {
    fail(MERR_EACCES);
    return nullptr;
  }
  HMSG m = new (std::nothrow) MsgMessage;
  if (m == nullptr) {
    fail(MERR_NOMEM);
    return nullptr;
  }
  m->area = area;
  m->mode = mode;
  m->created = mode == MOPEN_CREATE;
  // A new message only exists in memory at this point; the number and the stored data are left to
  // message_store.
  if (!m->created) {
    MsgApiStatus opened = area->kind->message_open(*area, number, *m);
    if (!opened.ok()) {
      delete m;
      fail(opened);
      return nullptr;
    }
  }
  // Counted only once the open has succeeded, as a failed one would otherwise block MsgCloseArea
  // for good.
  ++area->open_messages;
  return m;
}

int16_t MsgCloseMsg(HMSG message) {
  if (message == nullptr) return fail(MERR_BADH);
  MsgApiStatus stored;
  // A new message whose text never came in full is stored as it stands.
  if (message->created && message->header_given) stored = store_message(*message);
  // The message is released even when storing it failed, so the handle is gone whatever the
  // result. The count comes first because it is reached through the message.
  --message->area->open_messages;
  delete message;
  return status(stored);
}

int32_t MsgReadMsg(HMSG message, XMSG* header, uint32_t offset, uint32_t text_len, char* text,
                   uint32_t ctrl_len, char* ctrl) {
  if (message == nullptr) return fail(MERR_BADH);
  if (message->mode == MOPEN_WRITE) return fail(MERR_EACCES);
  if (header != nullptr) *header = message->header;
  uint32_t copied = 0;
  // An offset at or past the end reads 0 bytes, which is no failure; the test also keeps the
  // subtraction below from wrapping.
  if (text != nullptr && offset < message->text.size()) {
    // With 10 bytes of text, offset 8 and text_len 5, this gives 2. No NUL is added after the
    // copied bytes.
    copied = std::min<uint32_t>(text_len, static_cast<uint32_t>(message->text.size() - offset));
    message->text.copy(text, copied, offset);
  }
  if (ctrl != nullptr) {
    // The result counts text only, so the caller learns the length of the control information from
    // MsgGetCtrlLen.
    message->ctrl.copy(ctrl, std::min<size_t>(ctrl_len, message->ctrl.size()));
  }
  return static_cast<int32_t>(copied);
}

int16_t MsgWriteMsg(HMSG message, uint16_t append, const XMSG* header, const char* text,
                    uint32_t text_len, uint32_t total_len, uint32_t ctrl_len, const char* ctrl) {
  if (message == nullptr) return fail(MERR_BADH);
  if (message->mode == MOPEN_READ || message->area->read_only) return fail(MERR_EACCES);
  if (message->created) {
    return status(
        fill_new_message(*message, append, header, text, text_len, total_len, ctrl_len, ctrl));
  }
  // A stored message takes a new header only; its text stays as it is.
  bool new_text = (text != nullptr && text_len > 0) || total_len > 0 ||
                  (ctrl != nullptr && ctrl_len > 0);
  // Refused as a whole: a header passed along with new text is not written either.
  if (new_text) return fail(MERR_BADA);
  if (header == nullptr) return 0;
  return status(message->area->kind->message_rewrite_header(*message, *header));
}

size_t MsgStoreNewMsgs(HAREA area, std::span<const MsgNewMsg> messages, uint32_t* uids) {
  if (area == nullptr) {
    fail(MERR_BADH);
    return 0;
  }
  if (area->read_only || !area->kind->writable(*area)) {
    fail(MERR_EACCES);
    return 0;
  }
  std::vector<MsgMessage> created(messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    MsgMessage& m = created[i];
    m.area = area;
    m.mode = MOPEN_CREATE;
    m.created = true;
    m.header = messages[i].header;
    m.header_given = true;
    m.ctrl.assign(messages[i].ctrl);
    m.text.assign(messages[i].text);
    m.total_len = static_cast<uint32_t>(m.text.size());
  }
  size_t stored = 0;
  // A single message has none to be written ahead of.
  MsgApiStatus status = area->kind->messages_store != nullptr && created.size() > 1
                            ? area->kind->messages_store(created, &stored)
                            : store_each(created, &stored);
  for (size_t i = 0; i < stored; ++i) uids[i] = area->kind->message_uid(created[i]);
  if (!status.ok()) fail(status);
  return stored;
}

uint32_t MsgGetTextLen(HMSG message) {
  if (message == nullptr) {
    fail(MERR_BADH);
    return kNoValue;
  }
  return static_cast<uint32_t>(message->text.size());
}

uint32_t MsgGetCtrlLen(HMSG message) {
  if (message == nullptr) {
    fail(MERR_BADH);
    return kNoValue;
  }
  return static_cast<uint32_t>(message->ctrl.size());
}

uint32_t MsgHighMsg(HAREA area) { return current_count(area, &AreaKind::high_msg); }

uint32_t MsgNumMsg(HAREA area) { return current_count(area, &AreaKind::num_msg); }

uint32_t MsgGetHighWater(HAREA area) {
  if (area == nullptr) {
    fail(MERR_BADH);
    return kNoValue;
  }
  // Unlike the two counts above, this asks the area directly, with no refresh here.
  return area->kind->high_water(*area);
}

uint16_t MsgAreaType(HAREA area) { return area == nullptr ? 0 : area->type; }

uint32_t MsgNextNumber(HAREA area, uint32_t after) {
  // A null handle gives 0 without touching msgapierr.
  if (area == nullptr) return 0;
  MsgApiStatus refreshed = area->kind->refresh(*area);
  // An area that cannot tell its count leaves the next number to the open,
  // which fails and says why.
  if (!refreshed.ok()) {
    fail(refreshed);
    // For example, after 7 the caller gets 8, although msgapierr has already been set.
    return after + 1;
  }
  return area->kind->next_number(*area, after);
}

uint32_t MsgMsgNumber(HMSG message) { return message == nullptr ? 0 : message->number; }

uint32_t MsgGetUid(HMSG message) {
  if (message == nullptr) return 0;
  return message->area->kind->message_uid(*message);
}

bool MsgGetIndexHash(HMSG message, uint32_t* hash) {
  // For a null message *hash is left as it was, so it may be used only when the result is true.
  return message != nullptr && message->area->kind->message_index_hash(*message, hash);
}

uint32_t MsgGetStoredCtrlLen(HMSG message) {
  return message == nullptr ? 0 : message->stored_ctrl_len;
}

// The pointer leads into last_failure and the next failing call changes that text, so copy it if
// it has to last.
const char* MsgLastFailure() { return last_failure.c_str(); }
