#include "msgapi/jam_message.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "msgapi/ftsc_date.h"

namespace {

// Squish attribute bits that msgapi.h does not name, for the table below.
constexpr uint32_t kXmsgHold = 0x0200;
constexpr uint32_t kXmsgFileRequest = 0x0800;

struct AttributePair {
  uint32_t xmsg;
  uint32_t jam;
};

constexpr AttributePair kAttributes[] = {
    {MSGPRIVATE, kJamPrivate}, {MSGCRASH, kJamCrash},     {MSGREAD, kJamRead},
    {MSGSENT, kJamSent},       {MSGFILE, kJamFileAttach}, {MSGFWD, kJamInTransit},
    {MSGORPHAN, kJamOrphan},   {MSGKILL, kJamKillSent},   {MSGLOCAL, kJamLocal},
    {kXmsgHold, kJamHold},     {kXmsgFileRequest, kJamFileRequest},
};

constexpr std::string_view kBlanks = " \t\r\n";

std::string_view trimmed(std::string_view s) {
  size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

std::string_view up_to_nul(const std::string& s) { return std::string_view(s).substr(0, s.find('\0')); }

std::string cut(std::string_view data, size_t most) { return std::string(data.substr(0, most)); }

// A kludge's data when it starts with `name`: what follows, trimmed.
bool kludge_data(std::string_view kludge, std::string_view name, std::string_view* data) {
  if (!kludge.starts_with(name)) return false;
  *data = trimmed(kludge.substr(name.size()));
  return true;
}

bool is_utc_offset(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  return s.size() == 4 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The subfield one kludge of the control information becomes; false for
// one that is left out.
bool kludge_subfield(std::string_view kludge, JamSubfield* out) {
  std::string_view data;
  if (kludge_data(kludge, "INTL ", &data) || kludge_data(kludge, "FMPT ", &data) ||
      kludge_data(kludge, "TOPT ", &data))
    return false;  // the format keeps these in the address subfields only
  if (kludge_data(kludge, "MSGID:", &data) && data.size() <= kJamNameDataMax) {
    *out = {kJamMsgid, std::string(data)};
  } else if (kludge_data(kludge, "REPLY:", &data) && data.size() <= kJamNameDataMax) {
    *out = {kJamReplyId, std::string(data)};
  } else if (kludge_data(kludge, "PID:", &data) && data.size() <= kJamPidDataMax) {
    *out = {kJamPid, std::string(data)};
  } else if (kludge_data(kludge, "FLAGS ", &data)) {
    *out = {kJamFlags, cut(data, kJamKludgeDataMax)};
  } else if (kludge_data(kludge, "TZUTC:", &data) && is_utc_offset(data)) {
    *out = {kJamTzUtcInfo, std::string(data)};
  } else {
    *out = {kJamFtsKludge, cut(kludge, kJamKludgeDataMax)};
  }
  return true;
}

void add_kludges(const std::string& ctrl, std::vector<JamSubfield>* subfields) {
  std::string_view rest = up_to_nul(ctrl);
  while (!rest.empty()) {
    size_t end = rest.find_first_of("\x01\r\n");
    std::string_view kludge = trimmed(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    JamSubfield subfield;
    if (!kludge.empty() && kludge_subfield(kludge, &subfield)) subfields->push_back(std::move(subfield));
  }
}

// The subfield of a line that may end the text of an echomail message.
bool tail_line_subfield(std::string_view line, JamSubfield* out) {
  std::string_view data;
  if (kludge_data(line, "SEEN-BY:", &data)) {
    *out = {kJamSeenBy2D, std::string(data)};
    return true;
  }
  if (kludge_data(line, "\x01PATH:", &data)) {
    *out = {kJamPath2D, std::string(data)};
    return true;
  }
  return false;
}

// Moves the SEEN-BY and PATH lines that end the text (each ended by a CR)
// into subfields; what is left of the text is the .jdt text.
std::string split_text_tail(std::string_view text, std::vector<JamSubfield>* subfields) {
  std::vector<JamSubfield> tail;
  size_t block = text.size();  // where the lines moved so far start
  while (block > 0 && text[block - 1] == '\r') {
    size_t line_end = block - 1;
    size_t previous_cr = line_end == 0 ? std::string_view::npos : text.rfind('\r', line_end - 1);
    size_t start = previous_cr == std::string_view::npos ? 0 : previous_cr + 1;
    JamSubfield subfield;
    if (!tail_line_subfield(text.substr(start, line_end - start), &subfield)) break;
    tail.insert(tail.begin(), std::move(subfield));
    block = start;
  }
  for (JamSubfield& s : tail) subfields->push_back(std::move(s));
  return std::string(text.substr(0, block));
}

std::string field_text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

void put_field(char* field, size_t size, const std::string& data) {
  std::memset(field, 0, size);
  std::memcpy(field, data.data(), std::min(data.size(), size - 1));
}

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

StampFields civil_from_seconds(uint32_t seconds) {
  int64_t z = seconds / 86400 + 719468;
  int64_t secs = seconds % 86400;
  const int64_t era = z / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  StampFields f;
  f.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  f.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  f.year = static_cast<int>(yoe + era * 400 + (f.month <= 2));
  f.hour = static_cast<int>(secs / 3600);
  f.minute = static_cast<int>(secs / 60 % 60);
  f.second = static_cast<int>(secs % 60);
  return f;
}

}  // namespace

uint32_t jam_attribute_from_xmsg(uint32_t attr) {
  uint32_t attribute = 0;
  for (const AttributePair& pair : kAttributes)
    if (attr & pair.xmsg) attribute |= pair.jam;
  return attribute;
}

uint32_t jam_attribute_to_xmsg(uint32_t attribute) {
  uint32_t attr = 0;
  for (const AttributePair& pair : kAttributes)
    if (attribute & pair.jam) attr |= pair.xmsg;
  return attr;
}

uint32_t jam_mapped_attributes() { return jam_attribute_from_xmsg(0xFFFFFFFF); }

uint32_t jam_time_from_stamp(DateStamp stamp) {
  if (stamp.date == 0 && stamp.time == 0) return 0;
  StampFields f = stamp_fields(stamp);
  if (f.month < 1 || f.month > 12 || f.day < 1) return 0;
  int64_t seconds = days_from_civil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) * 86400 +
                    f.hour * 3600 + f.minute * 60 + f.second;
  return seconds < 0 || seconds > 0xFFFFFFFFll ? 0 : static_cast<uint32_t>(seconds);
}

DateStamp jam_stamp_from_time(uint32_t seconds) {
  if (seconds == 0) return DateStamp{0, 0};
  StampFields f = civil_from_seconds(seconds);
  // A DOS stamp holds the years 1980 to 2107.
  if (f.year < 1980) return DateStamp{0, 0};
  return stamp_from_fields(f);
}

std::string jam_format_address(const NETADDR& a) {
  char text[48];
  if (a.point != 0)
    std::snprintf(text, sizeof text, "%u:%u/%u.%u", a.zone, a.net, a.node, a.point);
  else
    std::snprintf(text, sizeof text, "%u:%u/%u", a.zone, a.net, a.node);
  return text;
}

NETADDR jam_parse_address(const std::string& text) {
  unsigned zone = 0, net = 0, node = 0, point = 0;
  int used = 0;
  std::string address = text.substr(0, text.find('@'));
  if (std::sscanf(address.c_str(), "%u:%u/%u%n", &zone, &net, &node, &used) != 3) return NETADDR{0, 0, 0, 0};
  if (address[used] == '.' && std::sscanf(address.c_str() + used, ".%u", &point) != 1) point = 0;
  if (zone > 0xFFFF || net > 0xFFFF || node > 0xFFFF || point > 0xFFFF) return NETADDR{0, 0, 0, 0};
  return NETADDR{static_cast<uint16_t>(zone), static_cast<uint16_t>(net), static_cast<uint16_t>(node),
                 static_cast<uint16_t>(point)};
}

JamStoredMessage jam_stored_from_parts(const XMSG& x, const std::string& ctrl, const std::string& text,
                                       bool echo) {
  JamStoredMessage m;
  std::vector<JamSubfield>& subfields = m.subfields;
  constexpr NETADDR kNone = {0, 0, 0, 0};
  if (std::memcmp(&x.orig, &kNone, sizeof kNone) != 0) subfields.push_back({kJamOAddress, jam_format_address(x.orig)});
  if (std::memcmp(&x.dest, &kNone, sizeof kNone) != 0) subfields.push_back({kJamDAddress, jam_format_address(x.dest)});
  subfields.push_back({kJamSenderName, field_text(x.from, sizeof x.from)});
  subfields.push_back({kJamReceiverName, field_text(x.to, sizeof x.to)});
  subfields.push_back({kJamSubject, field_text(x.subj, sizeof x.subj)});
  add_kludges(ctrl, &subfields);
  std::string jdt = split_text_tail(up_to_nul(text), &subfields);

  JamMessageHeader& h = m.header;
  h.revision = kJamRevision;
  h.subfield_len = static_cast<uint32_t>(jam_subfields_size(subfields));
  h.msgid_crc = h.reply_crc = kJamNoCrc;
  for (const JamSubfield& s : subfields) {
    if (s.id == kJamMsgid && h.msgid_crc == kJamNoCrc) h.msgid_crc = jam_crc32(s.data);
    if (s.id == kJamReplyId && h.reply_crc == kJamNoCrc) h.reply_crc = jam_crc32(s.data);
  }
  h.reply_to = x.replyto;
  h.reply_1st = x.replies[0];
  h.cost = x.replies[6];
  h.times_read = x.replies[7];
  h.reply_next = x.replies[8];
  h.date_written = jam_time_from_stamp(x.date_written);
  h.date_processed = jam_time_from_stamp(x.date_arrived);
  h.attribute = jam_attribute_from_xmsg(x.attr) | (echo ? kJamTypeEcho : 0);
  h.text_len = static_cast<uint32_t>(jdt.size());
  h.password_crc = kJamNoCrc;
  m.text = std::move(jdt);
  return m;
}

JamParts jam_parts_from_stored(const JamMessageHeader& h, const std::vector<JamSubfield>& subfields,
                               const std::string& jdt_text) {
  JamParts parts;
  XMSG& x = parts.header;
  bool from_seen = false, to_seen = false, subject_seen = false, orig_seen = false, dest_seen = false;
  std::string tail;
  for (const JamSubfield& s : subfields) {
    switch (s.id) {
      case kJamOAddress:
        if (!orig_seen) x.orig = jam_parse_address(s.data);
        orig_seen = true;
        break;
      case kJamDAddress:
        if (!dest_seen) x.dest = jam_parse_address(s.data);
        dest_seen = true;
        break;
      case kJamSenderName:
        if (!from_seen) put_field(x.from, sizeof x.from, s.data);
        from_seen = true;
        break;
      case kJamReceiverName:
        if (!to_seen) put_field(x.to, sizeof x.to, s.data);
        to_seen = true;
        break;
      case kJamSubject:
        if (!subject_seen) put_field(x.subj, sizeof x.subj, s.data);
        subject_seen = true;
        break;
      case kJamMsgid: parts.ctrl += "\x01MSGID: " + s.data; break;
      case kJamReplyId: parts.ctrl += "\x01REPLY: " + s.data; break;
      case kJamPid: parts.ctrl += "\x01PID: " + s.data; break;
      case kJamFlags: parts.ctrl += "\x01" "FLAGS " + s.data; break;
      case kJamTzUtcInfo: parts.ctrl += "\x01TZUTC: " + s.data; break;
      case kJamFtsKludge: parts.ctrl += "\x01" + s.data; break;
      case kJamSeenBy2D: tail += "SEEN-BY: " + s.data + "\r"; break;
      case kJamPath2D: tail += "\x01PATH: " + s.data + "\r"; break;
      default: break;  // traces, enclosed files and ids to come: nothing the library hands out
    }
  }
  x.attr = jam_attribute_to_xmsg(h.attribute);
  x.date_written = jam_stamp_from_time(h.date_written);
  x.date_arrived = jam_stamp_from_time(h.date_processed);
  x.replyto = h.reply_to;
  x.replies[0] = h.reply_1st;
  x.replies[6] = h.cost;
  x.replies[7] = h.times_read;
  x.replies[8] = h.reply_next;
  if (h.date_written != 0) {
    std::string date = ftsc_date_from_stamp(x.date_written);
    put_field(x.ftsc_date, sizeof x.ftsc_date, date);
  }
  parts.text = jdt_text + tail;
  return parts;
}
