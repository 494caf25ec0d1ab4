/*
 * Opens and locks one message area, writes messages into it and ends the program on any library
 * error it does not expect. The calls go open_area, any number of write_message, then close_area,
 * and they share the current area, message and header. When a missing area is to be made on first
 * write, open_area only notes it and closes the library again; the first write_message then opens
 * it for real. Message IDs made here draw on a serial that lasts for the whole run.
 */
#include "msgbase/area.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "msgapi/msgapi_info.h"
#include "mime/charset.h"
#include "msgbase/fido_address.h"
#include "settings/report.h"
#include "settings/run_options.h"

HAREA current_area = nullptr;
HMSG current_message = nullptr;
XMSG current_header;

namespace {

MINF api_settings;
// Not reset between areas, so IDs made here stay distinct when the run moves from one area to the
// next.
uint32_t last_msgid_serial = 0;
std::string current_area_path;  // as configured, while an area is open

// An area to be made by the first message written into it.
struct PendingArea {
  bool waiting = false;
  std::string address;
  std::string path;
  bool echo = false;
};
// Filled in by open_area, then either used up by the first write_message or dropped by close_area.
PendingArea pending_area;

std::string next_local_msgid() {
  last_msgid_serial = next_msgid_serial(msgid_serial(), last_msgid_serial);
  // Takes the origin from current_header, which must already describe the new message.
  return local_msgid(current_header.orig, last_msgid_serial);
}

}  // namespace

AreaLocation area_location(const std::string& path, bool echo) {
  // The dollar sign only marks the type and is cut off: "$/fido/ru" becomes the Squish base
  // "/fido/ru", for which `echo` makes no difference.
  if (!path.empty() && path[0] == '$') return AreaLocation{path.substr(1), MSGTYPE_SQUISH};
  return AreaLocation{path, static_cast<uint16_t>(echo ? MSGTYPE_SDM | MSGTYPE_ECHO : MSGTYPE_SDM)};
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

void report_msgapi_error(const char* operation) {
  // msgapierr is read before anything else is called. The error text ends in a newline, which puts
  // the place on a line of its own.
  std::string message = std::string(operation) + ":" + msgapi_error_text(msgapierr);
  if (!current_area_path.empty())
    message += area_failure_place(report_place().group, current_area_path, MsgLastFailure());
  report_error(message);
  std::exit(-1);
}

bool open_area(const std::string& address, const std::string& path, bool echo,
               AreaCreation creation) {
  api_settings = MINF{};
  api_settings.req_version = 1;
  api_settings.def_zone = parse_fido_address(address).zone;
  // Set before the first library call so that a failure in MsgOpenApi or MsgOpenArea already names
  // the area.
  current_area_path = path;
  if (MsgOpenApi(&api_settings) != 0) report_msgapi_error("MsgOpenApi");

  AreaLocation location = area_location(path, echo);
  uint16_t mode = creation == AreaCreation::kCreateWhenMissing ? MSGAREA_CREATE : MSGAREA_NORMAL;
  current_area = MsgOpenArea(location.path.c_str(), mode, location.type);
  // Only a missing area is let through here; a damaged or inaccessible one is fatal below.
  // kCreateWhenMissing opens with MSGAREA_CREATE and so never takes this branch.
  if (current_area == nullptr && mode == MSGAREA_NORMAL && msgapierr == MERR_NOENT) {
    current_area_path.clear();
    if (MsgCloseApi() != 0) report_msgapi_error("MsgCloseApi");
    // The arguments are copied, since the area may be opened long after the caller's strings are
    // gone. The library is already closed at this point.
    if (creation == AreaCreation::kCreateOnFirstWrite) pending_area = PendingArea{true, address, path, echo};
    return false;
  }
  if (current_area == nullptr) report_msgapi_error("MsgOpenArea");
  if (MsgLock(current_area) != 0) report_msgapi_error("MsgLock");
  return true;
}

void close_area() {
  // Nothing was written, so no area was made and the library is not open; forgetting the plan is
  // all that is needed.
  if (pending_area.waiting) {
    pending_area = PendingArea{};
    return;
  }
  // The order undoes open_area step by step. The path is cleared last so that a failure on the way
  // can still say which area it concerns.
  if (MsgUnlock(current_area) != 0) report_msgapi_error("MsgUnlock");
  if (MsgCloseArea(current_area) != 0) report_msgapi_error("MsgCloseArea");
  current_area = nullptr;
  if (MsgCloseApi() != 0) report_msgapi_error("MsgCloseApi");
  current_area_path.clear();
}

void write_message(bool echo, uint32_t attr, DateStamp date_written, const std::string& origin,
                   const std::string& destination, const std::string& from, const std::string& to,
                   const std::string& subject, const std::string& extra_control,
                   const std::string& text, std::string_view msgid, std::string_view charset) {
  // The text goes out with its zero byte, which the length counts.
  uint32_t text_len = static_cast<uint32_t>(text.size() + 1);

  if (pending_area.waiting) {
    // The plan is copied and cleared before opening: the copy keeps the strings alive for
    // open_area, and close_area will from now on unlock and close a real area.
    PendingArea area = pending_area;
    pending_area = PendingArea{};
    open_area(area.address, area.path, area.echo, AreaCreation::kCreateWhenMissing);
  }
  current_message = MsgOpenMsg(current_area, MOPEN_CREATE, 0);
  if (current_message == nullptr) report_msgapi_error("MsgOpenMsg");

  // Has to come before the control information, because next_local_msgid reads the origin from
  // this header.
  current_header = message_header(echo, attr, date_written, date_stamp_now(), origin,
                                   destination, from, to, subject);
  // A msgid given by the caller is used as it is and takes no serial.
  std::string control = message_control(msgid.empty() ? next_local_msgid() : std::string(msgid),
                                        charset_chrs_value(charset), extra_control);

  // This call announces the full text length along with header and control information; the text
  // itself follows in the second call.
  if (MsgWriteMsg(current_message, 0, &current_header, nullptr, 0, text_len,
                  static_cast<uint32_t>(control.size()), control.data()) != 0) {
    report_msgapi_error("MsgWriteMsg (header)");
  }
  if (MsgWriteMsg(current_message, 0, nullptr, text.c_str(), text_len, text_len, 0, nullptr) != 0) {
    report_msgapi_error("MsgWriteMsg");
  }
  if (MsgCloseMsg(current_message) != 0) report_msgapi_error("MsgCloseMsg");
  current_message = nullptr;
}
