// The MSGAPI calls: handles, argument checks and msgapierr, over the two
// area kinds.
#include "msgapi/msgapi.h"

#include <algorithm>
#include <new>

#include "msgapi/area_handle.h"
#include "msgapi/msg_area.h"
#include "msgapi/msgapi_info.h"
#include "msgapi/squish_area.h"

uint16_t msgapierr = MERR_NONE;

namespace {

constexpr uint32_t kNoValue = 0xFFFFFFFF;

MINF api_settings = {};

int16_t fail(uint16_t error) {
  msgapierr = error;
  return -1;
}

int16_t status(const MsgApiStatus& result) { return result.ok() ? 0 : fail(result.error); }

bool squish_type(uint16_t type) { return type == MSGTYPE_SQUISH; }

bool valid_type(uint16_t type) {
  return type == MSGTYPE_SQUISH || (type & ~MSGTYPE_ECHO) == MSGTYPE_SDM;
}

MsgApiStatus open_message(HAREA area, uint32_t number, MsgMessage& m) {
  return squish_type(area->type) ? squish_message_open(*area, number, m)
                                 : msg_message_open(*area, number, m);
}

MsgApiStatus store_message(MsgMessage& m) {
  MsgApiStatus stored = squish_type(m.area->type) ? squish_message_store(m) : msg_message_store(m);
  if (stored.ok()) m.created = false;
  return stored;
}

MsgApiStatus rewrite_header(MsgMessage& m, const XMSG& header) {
  return squish_type(m.area->type) ? squish_message_rewrite_header(m, header)
                                   : msg_message_rewrite_header(m, header);
}

// The calls that fill a message not yet stored. It is stored, in one piece,
// once its text is complete.
MsgApiStatus fill_new_message(MsgMessage& m, uint16_t append, const XMSG* header, const char* text,
                          uint32_t text_len, uint32_t total_len, uint32_t ctrl_len,
                          const char* ctrl) {
  if (header == nullptr && !m.header_given) return status_error(MERR_BADA, "a new message needs its header first");
  if (header != nullptr) {
    m.header = *header;
    m.header_given = true;
  }
  // Control information belongs to the first write only.
  if (ctrl != nullptr && ctrl_len > 0 && m.ctrl.empty()) m.ctrl.assign(ctrl, ctrl_len);
  m.total_len = std::max(m.total_len, total_len);
  if (text != nullptr && text_len > 0) {
    if (m.total_len == 0) m.total_len = text_len;
    if (!append) m.text.clear();
    m.text.append(text, text_len);
    if (m.text.size() > m.total_len) m.text.resize(m.total_len);
  }
  if (m.text.size() < m.total_len) return status_ok();
  return store_message(m);
}

}  // namespace

int16_t MsgOpenApi(const MINF* minf) {
  if (minf == nullptr) return fail(MERR_BADA);
  api_settings = *minf;
  return 0;
}

int16_t MsgCloseApi() { return 0; }

HAREA MsgOpenArea(const char* path, uint16_t mode, uint16_t type) {
  if (path == nullptr || *path == '\0' || !valid_type(type)) {
    msgapierr = MERR_BADA;
    return nullptr;
  }
  HAREA area = new (std::nothrow) MsgArea;
  if (area == nullptr) {
    msgapierr = MERR_NOMEM;
    return nullptr;
  }
  area->type = type;
  area->def_zone = api_settings.def_zone;
  area->read_only = (mode & MSGAREA_READ_ONLY) != 0;
  if (area->read_only) mode = MSGAREA_NORMAL;
  MsgApiStatus opened = squish_type(type) ? squish_area_open(*area, path, mode)
                                          : msg_area_open(*area, path, mode);
  if (!opened.ok()) {
    delete area;
    msgapierr = opened.error;
    return nullptr;
  }
  return area;
}

int16_t MsgCloseArea(HAREA area) {
  if (area == nullptr) return fail(MERR_BADH);
  if (area->open_messages > 0) return fail(MERR_EOPEN);
  if (area->locked) MsgUnlock(area);
  if (squish_type(area->type)) squish_area_close(*area);
  delete area;
  return 0;
}

int16_t MsgLock(HAREA area) {
  if (area == nullptr) return fail(MERR_BADH);
  if (area->locked) return 0;
  if (area->read_only) return fail(MERR_EACCES);
  // *.MSG directories have no lock other programs honour; the listing is
  // taken afresh instead.
  MsgApiStatus locked = squish_type(area->type) ? squish_area_lock(*area) : msg_area_rescan(*area);
  if (!locked.ok()) return fail(locked.error);
  area->locked = true;
  ++area->locks_taken;
  return 0;
}

int16_t MsgUnlock(HAREA area) {
  if (area == nullptr) return fail(MERR_BADH);
  if (!area->locked) return 0;
  if (squish_type(area->type)) squish_area_unlock(*area);
  area->locked = false;
  return 0;
}

HMSG MsgOpenMsg(HAREA area, uint16_t mode, uint32_t number) {
  if (area == nullptr) {
    msgapierr = MERR_BADH;
    return nullptr;
  }
  if (mode > MOPEN_RW || (mode == MOPEN_CREATE && number != 0)) {
    msgapierr = MERR_BADA;
    return nullptr;
  }
  bool writable = !area->read_only && (!squish_type(area->type) || area->squish.writable);
  if (mode == MOPEN_CREATE && !writable) {
    msgapierr = MERR_EACCES;
    return nullptr;
  }
  HMSG m = new (std::nothrow) MsgMessage;
  if (m == nullptr) {
    msgapierr = MERR_NOMEM;
    return nullptr;
  }
  m->area = area;
  m->mode = mode;
  m->created = mode == MOPEN_CREATE;
  if (!m->created) {
    MsgApiStatus opened = open_message(area, number, *m);
    if (!opened.ok()) {
      delete m;
      msgapierr = opened.error;
      return nullptr;
    }
  }
  ++area->open_messages;
  return m;
}

int16_t MsgCloseMsg(HMSG message) {
  if (message == nullptr) return fail(MERR_BADH);
  MsgApiStatus stored;
  // A new message whose text never came in full is stored as it stands.
  if (message->created && message->header_given) stored = store_message(*message);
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
  if (text != nullptr && offset < message->text.size()) {
    copied = std::min<uint32_t>(text_len, static_cast<uint32_t>(message->text.size() - offset));
    message->text.copy(text, copied, offset);
  }
  if (ctrl != nullptr) {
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
  if (new_text) return fail(MERR_BADA);
  if (header == nullptr) return 0;
  return status(rewrite_header(*message, *header));
}

uint32_t MsgGetTextLen(HMSG message) {
  if (message == nullptr) {
    msgapierr = MERR_BADH;
    return kNoValue;
  }
  return static_cast<uint32_t>(message->text.size());
}

uint32_t MsgGetCtrlLen(HMSG message) {
  if (message == nullptr) {
    msgapierr = MERR_BADH;
    return kNoValue;
  }
  return static_cast<uint32_t>(message->ctrl.size());
}

uint32_t MsgHighMsg(HAREA area) {
  if (area == nullptr) {
    msgapierr = MERR_BADH;
    return kNoValue;
  }
  if (!squish_type(area->type)) return msg_area_high(*area);
  MsgApiStatus refreshed = squish_area_refresh(*area);
  if (!refreshed.ok()) {
    msgapierr = refreshed.error;
    return kNoValue;
  }
  return area->squish.header.num_msg;
}

uint32_t MsgNumMsg(HAREA area) {
  if (area == nullptr) {
    msgapierr = MERR_BADH;
    return kNoValue;
  }
  if (!squish_type(area->type)) return static_cast<uint32_t>(area->dir.numbers.size());
  return MsgHighMsg(area);
}

uint32_t MsgGetHighWater(HAREA area) {
  if (area == nullptr) {
    msgapierr = MERR_BADH;
    return kNoValue;
  }
  if (!squish_type(area->type)) return area->dir.high_water;
  return squish_area_high_water(*area);
}

uint16_t MsgAreaType(HAREA area) { return area == nullptr ? 0 : area->type; }

uint32_t MsgNextNumber(HAREA area, uint32_t after) {
  if (area == nullptr) return 0;
  if (squish_type(area->type)) return after < MsgHighMsg(area) ? after + 1 : 0;
  const auto& numbers = area->dir.numbers;
  auto next = std::upper_bound(numbers.begin(), numbers.end(), after);
  return next == numbers.end() ? 0 : *next;
}

uint32_t MsgMsgNumber(HMSG message) { return message == nullptr ? 0 : message->number; }

uint32_t MsgGetUid(HMSG message) {
  if (message == nullptr) return 0;
  return squish_type(message->area->type) ? message->index.umsgid : message->number;
}

bool MsgGetIndexHash(HMSG message, uint32_t* hash) {
  if (message == nullptr || !squish_type(message->area->type)) return false;
  *hash = message->index.hash;
  return true;
}

uint32_t MsgGetStoredCtrlLen(HMSG message) {
  return message == nullptr ? 0 : message->stored_ctrl_len;
}
