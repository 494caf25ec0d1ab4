#include "msgapi/msgdump.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "msgapi/ftsc_date.h"
#include "msgapi/msgapi_info.h"

namespace {

const char kUsage[] =
    "usage: kelvo-msgdump [-l] [-z zone] [-n] area\n"
    "  area     $path for a Squish base, !path for a JAM area (paths without extension),\n"
    "           else a *.MSG directory\n"
    "  -l       one line per message instead of the full dump\n"
    "  -z zone  zone to show for *.MSG addresses, which store none (default 0)\n"
    "  -n       the *.MSG directory is a netmail area, not an echo area\n";

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  // Output beyond 255 characters is cut, so format is for numbers and short fixed words; strings
  // of open length, such as paths and escaped fields, are joined with + instead.
  char line[256];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(line, sizeof line, pattern, args);
  va_end(args);
  return line;
}

std::string quoted(const char* field) {
  return "\"" + dump_escape(field, EscapeContext::kQuoted) + "\"";
}

std::string address(const NETADDR& a) {
  return format("%u:%u/%u.%u", a.zone, a.net, a.node, a.point);
}

// Counts from the end: "one\rtwo" and two NULs are 9 bytes with the last other byte at 6, so 9 - 6
// - 1 = 2. Bytes that are all NUL count in full, and an empty string gives 0.
uint32_t trailing_nuls(const std::string& bytes) {
  size_t last = bytes.find_last_not_of('\0');
  return static_cast<uint32_t>(last == std::string::npos ? bytes.size() : bytes.size() - last - 1);
}

std::string up_to_nul(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

std::string control_lines(const std::string& ctrl) {
  std::string shown = up_to_nul(ctrl);
  std::string lines;
  size_t pos = 0;
  // Bytes before the first ^A get a line of their own without the ^A mark. If there is no ^A at
  // all, min turns npos into the size and the loop below does nothing.
  if (!shown.empty() && shown[0] != '\x01') {
    pos = std::min(shown.find('\x01'), shown.size());
    lines += dump_escape(shown.substr(0, pos), EscapeContext::kControl) + "\n";
  }
  while (pos < shown.size()) {
    size_t next = std::min(shown.find('\x01', pos + 1), shown.size());
    lines += "^A" + dump_escape(shown.substr(pos + 1, next - pos - 1), EscapeContext::kControl) + "\n";
    pos = next;
  }
  return lines;
}

std::string text_lines(const std::string& text) {
  std::string shown = up_to_nul(text);
  std::string lines = dump_escape(shown, EscapeContext::kText);
  // The marker starts with a line break because a text without a final CR leaves the output in
  // mid-line. An empty text gets neither.
  if (!shown.empty() && shown.back() != '\r') lines += "\n[no CR at end of text]\n";
  return lines;
}

struct Options {
  bool listing = false;
  bool netmail = false;
  uint16_t zone = 0;
  std::string area;
};

bool parse_options(const std::vector<std::string>& args, Options* options) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-l") {
      options->listing = true;
    } else if (arg == "-n") {
      options->netmail = true;
    } else if (arg == "-z" && i + 1 < args.size()) {
      char* end = nullptr;
      unsigned long zone = std::strtoul(args[++i].c_str(), &end, 10);
      // Refuses anything left after the digits, so both "x" and "2x" fail, and a value that the
      // 16-bit zone can't hold.
      if (*end != '\0' || zone > 0xFFFF) return false;
      options->zone = static_cast<uint16_t>(zone);
    } else if (!arg.empty() && arg[0] == '-') {
      return false;
    } else if (options->area.empty()) {
      options->area = arg;
    } else {
      return false;
    }
  }
  return !options->area.empty();
}

bool read_message(HMSG m, bool squish, DumpedMessage* d) {
  d->squish = squish;
  d->uid = MsgGetUid(m);
  // False for *.MSG, which needs no handling here: dump_message prints the hash for Squish only.
  MsgGetIndexHash(m, &d->idx_hash);
  std::string ctrl(MsgGetCtrlLen(m), '\0');
  std::string text(MsgGetTextLen(m), '\0');
  if (MsgReadMsg(m, &d->header, 0, static_cast<uint32_t>(text.size()), text.data(),
                 static_cast<uint32_t>(ctrl.size()), ctrl.data()) < 0)
    return false;
  // MsgGetCtrlLen counts a NUL that a *.MSG file doesn't store, so its 61 bytes for the test
  // example are cut to the stored 60; for Squish the stored 61 stay.
  d->ctrl = ctrl.substr(0, MsgGetStoredCtrlLen(m));
  d->text = text;
  return true;
}

std::string error_text(uint16_t error) {
  // Indexed by msgapierr, so the order must follow the MERR_ values; a new text goes in at its
  // value. Higher values fall to the unknown text.
  static const char* const kTexts[] = {
      "error", "invalid handle", "invalid or corrupted file", "not enough memory",
      "not enough disk space", "file or message does not exist", "bad argument",
      "messages still open", "base needs to be locked", "resource in use by other process",
      "access denied", "bad message frame", "too much text or control information"};
  return error < sizeof kTexts / sizeof kTexts[0] ? kTexts[error] : "unknown error";
}

int dump_open_area(HAREA area, const Options& options, std::string* out, std::string* err) {
  uint16_t type = MsgAreaType(area);
  bool squish = type == MSGTYPE_SQUISH;
  const char* type_name = squish ? "squish" : (type & ~MSGTYPE_ECHO) == MSGTYPE_JAM ? "jam" : "msg";
  if (!options.listing)
    *out += dump_area_head(type_name, MsgNumMsg(area), MsgHighMsg(area), MsgGetHighWater(area));
  int status = 0;
  uint32_t ordinal = 0;
  for (uint32_t n = MsgNextNumber(area, 0); n != 0; n = MsgNextNumber(area, n)) {
    HMSG m = MsgOpenMsg(area, MOPEN_READ, n);
    DumpedMessage d;
    if (m == nullptr || !read_message(m, squish, &d)) {
      *err += format("kelvo-msgdump: message %u: %s\n", n, error_text(msgapierr).c_str());
      status = 1;
    } else if (options.listing) {
      *out += dump_list_line(n, d.header);
    } else {
      *out += dump_message(++ordinal, d);
    }
    if (m != nullptr) MsgCloseMsg(m);
  }
  if (!options.listing) *out += dump_area_end();
  return status;
}

}  // namespace

std::string dump_escape(const std::string& bytes, EscapeContext context) {
  std::string out;
  for (char ch : bytes) {
    // Without the cast a signed char of 0xFF would be negative, pass the c < 0x20 test and print
    // as \xFFFFFFFF.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\r' && context == EscapeContext::kText)
      out += '\n';
    else if (c == '\\')
      out += "\\\\";
    else if (c == '"' && context == EscapeContext::kQuoted)
      out += "\\\"";
    else if (c < 0x20 || c >= 0x7F)
      out += format("\\x%02X", c);
    else
      out += ch;
  }
  return out;
}

std::string dump_area_head(const char* type, uint32_t num_msg, uint32_t high_msg, uint32_t high_water) {
  return format("type: %s\nnum_msg: %u\nhigh_msg: %u\nhigh_water: %u\n\n", type,
                num_msg, high_msg, high_water);
}

std::string dump_message(uint32_t ordinal, const DumpedMessage& d) {
  const XMSG& x = d.header;
  std::string s = format("=== message %u\nuid: %u\n", ordinal, d.uid);
  if (d.squish) s += format("idx_hash: 0x%08X\n", d.idx_hash);
  s += format("attr: 0x%08X\n", x.attr);
  s += "from: " + quoted(x.from) + "\nto: " + quoted(x.to) + "\nsubj: " + quoted(x.subj) + "\n";
  s += "orig: " + address(x.orig) + "\ndest: " + address(x.dest) + "\n";
  s += "date_written: " + stamp_to_iso(x.date_written) + "\n";
  s += "date_arrived: " + stamp_to_iso(x.date_arrived) + "\n";
  s += "ascii_date: " + quoted(x.ftsc_date) + "\n";
  s += format("utc_ofs: %d\nreplyto: %u\nreplies:", x.utc_ofs, x.replyto);
  for (uint32_t reply : x.replies) s += format(" %u", reply);
  s += "\n";
  if (d.squish) s += format("umsgid: %u\n", x.umsgid);
  s += format("ctrl_len: %zu\nctrl_trailing_nul: %u\nctrl:\n", d.ctrl.size(), trailing_nuls(d.ctrl));
  s += control_lines(d.ctrl) + "end ctrl\n";
  s += format("text_len: %zu\ntext_trailing_nul: %u\ntext:\n", d.text.size(), trailing_nuls(d.text));
  s += text_lines(d.text) + "end text\n\n";
  return s;
}

std::string dump_area_end() { return "=== end of area\n"; }

std::string dump_list_line(uint32_t number, const XMSG& x) {
  return format("%6u  0x%08X  ", number, x.attr) + dump_escape(x.from, EscapeContext::kControl) +
         " -> " + dump_escape(x.to, EscapeContext::kControl) + "  " + quoted(x.subj) + "  " +
         stamp_to_iso(x.date_written) + "\n";
}

int msgdump_run(const std::vector<std::string>& args, std::string* out, std::string* err) {
  Options options;
  if (!parse_options(args, &options)) {
    *err += kUsage;
    return 2;
  }
  bool squish = options.area[0] == '$';
  bool jam = options.area[0] == '!';
  std::string path = squish || jam ? options.area.substr(1) : options.area;
  uint16_t echo = options.netmail ? 0 : MSGTYPE_ECHO;
  uint16_t type = squish ? MSGTYPE_SQUISH : static_cast<uint16_t>((jam ? MSGTYPE_JAM : MSGTYPE_SDM) | echo);
  MINF minf = {1, options.zone, 0};
  MsgOpenApi(&minf);
  HAREA area = MsgOpenArea(path.c_str(), MSGAREA_NORMAL | MSGAREA_READ_ONLY, type);
  if (area == nullptr) {
    *err += "kelvo-msgdump: " + path + ": " + error_text(msgapierr) + "\n";
    MsgCloseApi();
    return 1;
  }
  int status = dump_open_area(area, options, out, err);
  MsgCloseArea(area);
  MsgCloseApi();
  return status;
}
