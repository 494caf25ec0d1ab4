/*
 * Converts *.MSG headers between their 190 stored bytes, MsgFileHeader and XMSG, and moves kludge
 * lines between the head of the text and a control string whose items each start with ^A. Reading
 * runs from msg_decode_header to msg_header_to_xmsg, while msg_split_kludges takes the control
 * string from the body. msg_take_addressing comes after both, because it compares INTL with the
 * nets and nodes already in the XMSG. Writing goes the other way through msg_header_from_xmsg and
 * msg_encode_header, with msg_addressing_lines and msg_kludge_lines making the lines that precede
 * the text. The functions share no mutable state.
 */
#include "msgapi/msg_format.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "msgapi/ftsc_date.h"
#include "msgapi/le_coding.h"

namespace {

// The cast matters where char is signed: 0x8D would then be negative and never equal the int 0x8D.
bool line_break(char c) { return c == '\r' || c == '\n' || static_cast<unsigned char>(c) == 0x8D; }

// The bytes that end a kludge line, the line breaks and NUL, as a table: a
// scan of every message's head tests each byte of its kludges.
constexpr std::array<bool, 256> kEndsKludgeLine = [] {
  std::array<bool, 256> ends{};
  // Going through unsigned char turns '\x8D' into index 141 even where char is signed; a negative
  // index would fall outside the table.
  for (unsigned char c : {'\0', '\r', '\n', '\x8D'}) ends[c] = true;
  return ends;
}();

const char* skip_line_breaks(const char* p, const char* limit) {
  while (p < limit && line_break(*p)) ++p;
  return p;
}

constexpr char kAreaLine[] = "AREA:";
// sizeof counts the closing NUL, so one is taken off to leave the 5 bytes compared.
constexpr size_t kAreaLineSize = sizeof kAreaLine - 1;

// A kludge line: ^A first, or an AREA line, which goes without one.
bool kludge_line_start(const char* p, const char* limit) {
  // Reads *p unchecked, so the caller must have made sure that p is below limit.
  if (*p == '\x01') return true;
  // The length test comes first to keep memcmp inside the body: a body that ends in "ARE" is plain
  // text.
  return static_cast<size_t>(limit - p) >= kAreaLineSize && std::memcmp(p, kAreaLine, kAreaLineSize) == 0;
}

// The items of control information, without their ^A.
template <typename Visit>
void for_each_kludge(const std::string& ctrl, Visit visit) {
  // Control information ends at its first NUL, or at the end of the string when it has none.
  size_t end = ctrl.find('\0');
  if (end == std::string::npos) end = ctrl.size();
  size_t pos = 0;
  while (pos < end) {
    // Steps over each ^A singly, so two in a row give no empty item. Text before the first ^A is
    // visited as an item too.
    if (ctrl[pos] == '\x01') {
      ++pos;
      continue;
    }
    size_t next = ctrl.find('\x01', pos);
    // The search can run past the NUL, so its result is cut back: for "^A A NUL ^A B" the end is
    // 2, the next ^A is at 3, and the item is just "A".
    if (next == std::string::npos || next > end) next = end;
    visit(ctrl.substr(pos, next - pos));
    pos = next;
  }
}

bool starts_with(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// "zone:net/node" of an INTL line.
bool parse_intl_address(const char* text, unsigned* zone, unsigned* net, unsigned* node, int* used) {
  // %n does not count towards the result, so 3 means all three numbers were read and *used was
  // set. The leading blank in the format skips the space before the second address.
  return std::sscanf(text, " %u:%u/%u%n", zone, net, node, used) == 3;
}

}  // namespace

void msg_encode_header(const MsgFileHeader& h, uint8_t* out) {
  // Clears all kMsgHeaderSize bytes, which the caller must provide, so that nothing left in the
  // buffer can reach the file.
  std::memset(out, 0, kMsgHeaderSize);
  put_text(out + kMsgFromOffset, kXmsgFromSize, h.from);
  put_text(out + kMsgToOffset, kXmsgToSize, h.to);
  put_text(out + kMsgSubjOffset, kXmsgSubjSize, h.subj);
  put_text(out + kMsgDateOffset, kMsgDateSize, h.date);
  put_u16(out + kMsgTimesReadOffset, h.times_read);
  put_u16(out + kMsgDestNodeOffset, h.dest_node);
  put_u16(out + kMsgOrigNodeOffset, h.orig_node);
  put_u16(out + kMsgCostOffset, h.cost);
  put_u16(out + kMsgOrigNetOffset, h.orig_net);
  put_u16(out + kMsgDestNetOffset, h.dest_net);
  // The stamps go through as raw bytes because they have two uses; only msg_header_to_xmsg
  // interprets them.
  std::memcpy(out + kMsgStampsOffset, h.stamps, kMsgStampsSize);
  put_u16(out + kMsgReplyToOffset, h.reply_to);
  put_u16(out + kMsgAttrOffset, h.attr);
  put_u16(out + kMsgNextReplyOffset, h.next_reply);
}

MsgApiStatus msg_decode_header(const uint8_t* p, const uint8_t* limit, MsgFileHeader* out) {
  size_t have = bytes_until(p, limit);
  // This one check covers every read below, since all the offsets lie within the 190 bytes. It
  // must stay ahead of the first write to keep *out untouched on failure.
  if (have < kMsgHeaderSize) return status_truncated("message header", have, kMsgHeaderSize);
  const uint8_t* in = p;
  MsgFileHeader& h = *out;
  get_text(in + kMsgFromOffset, kXmsgFromSize, h.from);
  get_text(in + kMsgToOffset, kXmsgToSize, h.to);
  get_text(in + kMsgSubjOffset, kXmsgSubjSize, h.subj);
  get_text(in + kMsgDateOffset, kMsgDateSize, h.date);
  h.times_read = get_u16(in + kMsgTimesReadOffset);
  h.dest_node = get_u16(in + kMsgDestNodeOffset);
  h.orig_node = get_u16(in + kMsgOrigNodeOffset);
  h.cost = get_u16(in + kMsgCostOffset);
  h.orig_net = get_u16(in + kMsgOrigNetOffset);
  h.dest_net = get_u16(in + kMsgDestNetOffset);
  std::memcpy(h.stamps, in + kMsgStampsOffset, kMsgStampsSize);
  h.reply_to = get_u16(in + kMsgReplyToOffset);
  h.attr = get_u16(in + kMsgAttrOffset);
  h.next_reply = get_u16(in + kMsgNextReplyOffset);
  return status_ok();
}

XMSG msg_header_to_xmsg(const MsgFileHeader& h, uint16_t def_zone) {
  XMSG x = {};
  x.attr = h.attr;
  std::memcpy(x.from, h.from, sizeof x.from);
  std::memcpy(x.to, h.to, sizeof x.to);
  std::memcpy(x.subj, h.subj, sizeof x.subj);
  std::memcpy(x.ftsc_date, h.date, sizeof x.ftsc_date);
  // The points start at 0 and the zones at the default; msg_take_addressing can replace them later
  // from the kludges.
  x.orig = NETADDR{def_zone, h.orig_net, h.orig_node, 0};
  x.dest = NETADDR{def_zone, h.dest_net, h.dest_node, 0};
  DateStamp written = get_stamp(h.stamps + kMsgWrittenStampOffset);
  DateStamp arrived = get_stamp(h.stamps + kMsgArrivedStampOffset);
  // One implausible stamp discards both, as the eight bytes may then be zones and points. Both
  // dates are then the same value, made from the ASCII date.
  if (stamp_plausible(written) && stamp_plausible(arrived)) {
    x.date_written = written;
    x.date_arrived = arrived;
  } else {
    x.date_written = x.date_arrived = stamp_from_ftsc_date(h.date);
  }
  x.replyto = h.reply_to;
  x.replies[0] = h.next_reply;
  return x;
}

void msg_header_from_xmsg(const XMSG& x, MsgFileHeader& h) {
  get_text(reinterpret_cast<const uint8_t*>(x.from), sizeof h.from, h.from);
  get_text(reinterpret_cast<const uint8_t*>(x.to), sizeof h.to, h.to);
  get_text(reinterpret_cast<const uint8_t*>(x.subj), sizeof h.subj, h.subj);
  get_text(reinterpret_cast<const uint8_t*>(x.ftsc_date), sizeof h.date, h.date);
  if (h.date[0] == '\0') {
    std::string date = ftsc_date_from_stamp(x.date_written);
    std::snprintf(h.date, sizeof h.date, "%s", date.c_str());
  }
  h.dest_node = x.dest.node;
  h.orig_node = x.orig.node;
  h.orig_net = x.orig.net;
  h.dest_net = x.dest.net;
  put_stamp(h.stamps + kMsgWrittenStampOffset, x.date_written);
  put_stamp(h.stamps + kMsgArrivedStampOffset, x.date_arrived);
  h.reply_to = static_cast<uint16_t>(x.replyto);
  // XMSG holds 32 bits here and the header 16, so the upper bits are dropped, MSGUID (0x00020000)
  // among them. Of the replies only the first is kept.
  h.attr = static_cast<uint16_t>(x.attr);
  h.next_reply = static_cast<uint16_t>(x.replies[0]);
}

KludgeSplit msg_split_kludges(const char* body, const char* limit) {
  KludgeSplit split;
  // Line breaks skipped here count as consumed even when no kludge follows: "\r\ntext" gives an
  // empty ctrl and consumed 2.
  const char* p = skip_line_breaks(body, limit);
  while (p < limit && kludge_line_start(p, limit)) {
    // Drops the ^A if there is one, so that the append below gives every item exactly one, AREA
    // lines included.
    if (*p == '\x01') ++p;
    const char* end = p;
    while (end < limit && !kEndsKludgeLine[static_cast<unsigned char>(*end)]) ++end;
    split.ctrl += '\x01';
    split.ctrl.append(p, static_cast<size_t>(end - p));
    // A NUL ends a kludge but is no line break, so p stays on it and the loop stops there, leaving
    // the NUL and what follows to the text.
    p = skip_line_breaks(end, limit);
  }
  split.consumed = static_cast<size_t>(p - body);
  return split;
}

// Undoes msg_split_kludges except for the line ends: whatever run of breaks followed a kludge
// comes back as a single CR.
std::string msg_kludge_lines(const std::string& ctrl) {
  std::string lines;
  for_each_kludge(ctrl, [&](const std::string& item) {
    if (!starts_with(item, kAreaLine)) lines += '\x01';
    lines += item;
    lines += '\r';
  });
  return lines;
}

void msg_take_addressing(std::string& ctrl, XMSG& x) {
  std::string kept;
  for_each_kludge(ctrl, [&](const std::string& item) {
    if (starts_with(item, "FMPT ")) {
      // The 5 skips the prefix and its blank. strtoul stops at the first character that is no
      // digit and gives 0 when there is none.
      x.orig.point = static_cast<uint16_t>(std::strtoul(item.c_str() + 5, nullptr, 10));
      return;
    }
    if (starts_with(item, "TOPT ")) {
      x.dest.point = static_cast<uint16_t>(std::strtoul(item.c_str() + 5, nullptr, 10));
      return;
    }
    unsigned dz, dn, dd, oz, on, od;
    int used = 0, used2 = 0;
    // INTL names the destination first, then the origin. For "1:2/3 3:250/10" the first parse sets
    // used to 5, where the second begins. If nets or nodes differ from the header, the item is
    // kept and the zones stay as they were.
    if (starts_with(item, "INTL ") && parse_intl_address(item.c_str() + 5, &dz, &dn, &dd, &used) &&
        parse_intl_address(item.c_str() + 5 + used, &oz, &on, &od, &used2) &&
        dn == x.dest.net && dd == x.dest.node && on == x.orig.net && od == x.orig.node) {
      x.dest.zone = static_cast<uint16_t>(dz);
      x.orig.zone = static_cast<uint16_t>(oz);
      return;
    }
    kept += '\x01';
    kept += item;
  });
  // Assigned only after the walk, which reads ctrl by reference. Anything from the first NUL on is
  // dropped here.
  ctrl = kept;
}

std::string msg_addressing_lines(const XMSG& x, uint16_t def_zone, const std::string& ctrl) {
  bool has_intl = false, has_fmpt = false, has_topt = false;
  for_each_kludge(ctrl, [&](const std::string& item) {
    // Only the first four letters count, so an item that msg_take_addressing left in place still
    // prevents a second one.
    has_intl = has_intl || starts_with(item, "INTL");
    has_fmpt = has_fmpt || starts_with(item, "FMPT");
    has_topt = has_topt || starts_with(item, "TOPT");
  });
  std::string lines;
  char line[96];
  // One foreign zone is enough, since the line always carries both addresses. With 16-bit numbers
  // it takes at most 42 characters, well within the buffer.
  if (!has_intl && (x.orig.zone != def_zone || x.dest.zone != def_zone)) {
    std::snprintf(line, sizeof line, "\x01INTL %u:%u/%u %u:%u/%u\r", x.dest.zone, x.dest.net,
                  x.dest.node, x.orig.zone, x.orig.net, x.orig.node);
    lines += line;
  }
  if (!has_fmpt && x.orig.point != 0) {
    // The literal is split because F is a hex digit and would otherwise become part of the \x01
    // escape.
    std::snprintf(line, sizeof line, "\x01" "FMPT %u\r", x.orig.point);
    lines += line;
  }
  if (!has_topt && x.dest.point != 0) {
    std::snprintf(line, sizeof line, "\x01TOPT %u\r", x.dest.point);
    lines += line;
  }
  return lines;
}

bool msg_is_high_water_mark(const MsgFileHeader& h) {
  static const char kSquishName[] = "-=|\xFFSquishMail\xFF|=-";
  static const char kSmapiName[] = "-=|smapi internal|=-";
  // strcmp needs a NUL within each field and matches it whole, case included, so a subject that
  // merely contains these words is no mark.
  return std::strcmp(h.from, kSquishName) == 0 || std::strcmp(h.from, kSmapiName) == 0 ||
         std::strcmp(h.subj, "High wadda' mark") == 0 || std::strcmp(h.subj, "HighWater mark") == 0;
}
