/*
 * Drives one laid-out area through reading, writing and reading again, and compares the results.
 * Each full read copies the messages into a map keyed by message number, so the snapshots from
 * before the writes, under the lock and after the writes can be compared when their handles are
 * long closed. Between the outer snapshots a single writable handle takes the lock, marks the
 * lowest-numbered message and appends another. An area that refuses to open, lock or take the
 * append shortens the run without failing it.
 */
#include "area_fuzz.h"

#include <cstring>
#include <map>
#include <vector>

#include "fuzz_support.h"
#include "msgapi/msgapi.h"
#include "msgapi/msgapi_info.h"

namespace {

// Numbers gone through per area: a hostile header may count a million.
constexpr uint32_t kScanLimit = 256;

// The names and subject stop at their first zero byte, while ctrl and text keep the full length
// the library stated, zero bytes included.
struct ReadMessage {
  uint32_t attr = 0;
  std::string from, to, subject;
  std::string ctrl, text;
};

// A field filled to its last byte has no zero byte to end it, so the search stops at size.
std::string field(const char* bytes, size_t size) { return std::string(bytes, strnlen(bytes, size)); }

// Reads the open message whole, checking the lengths against the files
// they came from and a read from an offset against the whole text.
ReadMessage read_message(HMSG message, uint64_t stored_bytes) {
  uint32_t text_length = MsgGetTextLen(message);
  uint32_t ctrl_length = MsgGetCtrlLen(message);
  // A length a hostile file states is checked before memory is taken for
  // it: what comes back is no more than the files hold (and a zero byte).
  FUZZ_CHECK(text_length <= stored_bytes + 1, "the text is no longer than the files");
  FUZZ_CHECK(ctrl_length <= stored_bytes + 1, "the control information is no longer than the files");
  ReadMessage read;
  read.text.resize(text_length);
  read.ctrl.resize(ctrl_length);
  XMSG header;
  int32_t got = MsgReadMsg(message, &header, 0, text_length, read.text.data(), ctrl_length, read.ctrl.data());
  FUZZ_CHECK(got == static_cast<int32_t>(text_length), "the whole text is read");
  // The second read asks for text_length bytes again although fewer are left, so the library has
  // to stop at the end of the text. For 7 bytes, middle is 3 and got must be 4, which is all that
  // tail has room for.
  uint32_t middle = text_length / 2;
  std::string tail(text_length - middle, '\0');
  got = MsgReadMsg(message, nullptr, middle, text_length, tail.data(), 0, nullptr);
  FUZZ_CHECK(got == static_cast<int32_t>(tail.size()), "a read from an offset gets the rest");
  FUZZ_CHECK(read.text.compare(middle, std::string::npos, tail) == 0, "a read from an offset gets the same bytes");
  read.attr = header.attr;
  read.from = field(header.from, sizeof header.from);
  read.to = field(header.to, sizeof header.to);
  read.subject = field(header.subj, sizeof header.subj);
  return read;
}

// Every message that opens, by number, within the scan limit.
std::map<uint32_t, ReadMessage> read_all(HAREA area, uint64_t stored_bytes) {
  std::map<uint32_t, ReadMessage> messages;
  uint32_t high = MsgHighMsg(area);
  uint32_t count = MsgNumMsg(area);
  // All bits set is the library's error return seen as unsigned. It has to be caught here, or it
  // would pass as a very high message number.
  if (high == 0xFFFFFFFF) return messages;
  FUZZ_CHECK(count <= high || count == 0xFFFFFFFF, "no more messages than the highest number");
  uint32_t scanned = 0;
  // Starting from 0 gives the first number, and 0 coming back ends the walk. Numbers that will not
  // open count towards the limit too, so an area full of broken entries still ends the loop.
  for (uint32_t n = MsgNextNumber(area, 0); n != 0 && scanned < kScanLimit; n = MsgNextNumber(area, n)) {
    FUZZ_CHECK(n <= high, "numbers stay at or below the highest");
    ++scanned;
    HMSG message = MsgOpenMsg(area, MOPEN_READ, n);
    if (message == nullptr) continue;
    messages[n] = read_message(message, stored_bytes);
    FUZZ_CHECK(MsgCloseMsg(message) == 0, "a read message closes");
  }
  return messages;
}

// What the writes below add to the files at most.
constexpr uint64_t kWrittenBytesMax = 4096;

// An area that will not open gives an empty map, just like one without a readable message. The
// handle is closed before returning, so it never overlaps the writable one in area_fuzz_run.
std::map<uint32_t, ReadMessage> read_area(const HostileArea& hostile, uint64_t stored_bytes) {
  HAREA area = MsgOpenArea(hostile.path.c_str(), MSGAREA_NORMAL | MSGAREA_READ_ONLY, hostile.type);
  if (area == nullptr) return {};
  std::map<uint32_t, ReadMessage> messages = read_all(area, stored_bytes);
  FUZZ_CHECK(MsgCloseArea(area) == 0, "the area closes");
  return messages;
}

// The header rewrite of the outbound job: the message's sent bit, text kept.
void mark_sent(HAREA area, uint32_t number) {
  // Zero lengths and null buffers limit both calls to the header. Failures are not reported from
  // here: the sent bit is looked for in the later reread.
  HMSG message = MsgOpenMsg(area, MOPEN_RW, number);
  if (message == nullptr) return;
  XMSG header;
  if (MsgReadMsg(message, &header, 0, 0, nullptr, 0, nullptr) >= 0) {
    header.attr |= MSGSENT;
    MsgWriteMsg(message, 0, &header, nullptr, 0, 0, 0, nullptr);
  }
  MsgCloseMsg(message);
}

// The letter after each \x01 must not be a hexadecimal digit, or the compiler would read it as
// part of the escape: M and P are not, but a kludge starting with A to F would need its literal
// split.
const char kNewControl[] = "\x01MSGID: 2:250/10 0badcafe\x01PID: Kelvo fuzz";
const char kNewText[] = "Written into a hostile area.\r---\r * Origin: Fuzz (2:250/10)";

// Clearing the whole structure first leaves no stray stack bytes behind the short names or in the
// fields not set below.
XMSG new_header() {
  XMSG header;
  std::memset(&header, 0, sizeof header);
  header.attr = MSGLOCAL | MSGSENT;
  std::strcpy(header.from, "Fuzz Writer");
  std::strcpy(header.to, "All");
  std::strcpy(header.subj, "appended");
  header.orig = NETADDR{2, 250, 10, 0};
  header.date_written = DateStamp{0x5821, 0x6000};
  header.date_arrived = header.date_written;
  return header;
}

// The inbound job's append; the new message's number, 0 when the library
// refused (a hostile area may well be refused).
uint32_t append_message(HAREA area) {
  HMSG message = MsgOpenMsg(area, MOPEN_CREATE, 0);
  if (message == nullptr) return 0;
  XMSG header = new_header();
  uint32_t text_length = sizeof kNewText;  // with its zero byte, as Kelvo writes
  // The text length is given twice, as the size of this piece and as the total, because the whole
  // text goes in with one call.
  int16_t written = MsgWriteMsg(message, 0, &header, kNewText, text_length, text_length,
                                sizeof kNewControl - 1, kNewControl);
  // The number has to be asked for while the handle is open. A failed close then takes it back to
  // 0, so the message is not expected on the reread.
  uint32_t number = written == 0 ? MsgMsgNumber(message) : 0;
  if (MsgCloseMsg(message) != 0) number = 0;
  return number;
}

// The view of kNewText ends before its zero byte, so the comparison is of a prefix and zero bytes
// after the text do no harm.
void check_appended(const ReadMessage& read) {
  FUZZ_CHECK_TEXT(read.from == "Fuzz Writer" && read.to == "All" && read.subject == "appended",
                  "the appended message's header reads back", read.from);
  FUZZ_CHECK_TEXT(read.text.starts_with(std::string_view(kNewText)), "the appended text reads back", read.text);
  FUZZ_CHECK_TEXT(read.ctrl.find("\x01MSGID: 2:250/10 0badcafe") != std::string::npos,
                  "the appended control information reads back", read.ctrl);
}

// The attributes are left out on purpose: mark_sent changes them, and check_marked_sent uses this
// comparison as well.
void check_same(const ReadMessage& was, const ReadMessage& is) {
  FUZZ_CHECK_TEXT(is.text == was.text && is.ctrl == was.ctrl, "a message reads the same after the writes",
                  was.text);
  FUZZ_CHECK(is.from == was.from && is.to == was.to && is.subject == was.subject,
             "a message's names and subject stay after the writes");
}

// Goes one way only: a number found just in the later map, such as the appended message, is no
// fault.
void check_unchanged(const std::map<uint32_t, ReadMessage>& before,
                     const std::map<uint32_t, ReadMessage>& after) {
  for (const auto& [number, was] : before) {
    auto now = after.find(number);
    FUZZ_CHECK(now != after.end(), "a message read before the writes still reads");
    check_same(was, now->second);
  }
}

void check_marked_sent(const std::map<uint32_t, ReadMessage>& before,
                       const std::map<uint32_t, ReadMessage>& after, uint32_t marked) {
  auto now = after.find(marked);
  FUZZ_CHECK(now != after.end(), "the message marked sent still reads");
  FUZZ_CHECK((now->second.attr & MSGSENT) != 0, "the message marked sent shows the sent bit");
  check_same(before.at(marked), now->second);
}

}  // namespace

void area_fuzz_run(const HostileArea& hostile) {
  // A static local is set once per process, so the library is opened on the first input and later
  // inputs reuse the result.
  static const bool opened = [] {
    MINF settings{1, 2, 0};
    return MsgOpenApi(&settings) == 0;
  }();
  FUZZ_CHECK(opened, "the library opens");

  std::map<uint32_t, ReadMessage> before = read_area(hostile, hostile.stored_bytes);
  HAREA area = MsgOpenArea(hostile.path.c_str(), MSGAREA_NORMAL, hostile.type);
  if (area == nullptr) return;
  if (MsgLock(area) != 0) {
    FUZZ_CHECK(MsgCloseArea(area) == 0, "an area that takes no lock closes");
    return;
  }
  // Taking the lock may tidy the files (the last frame's dangling link).
  std::map<uint32_t, ReadMessage> locked;
  if (hostile.scan_locked) locked = read_all(area, hostile.stored_bytes);
  if (hostile.scan_locked && hostile.messages_apart) check_unchanged(before, locked);
  // The map is sorted, so its first key is the lowest number that could be read. 0 can stand for
  // "none" because read_all stops at 0 and never stores it.
  uint32_t marked = before.empty() ? 0 : before.begin()->first;
  if (marked != 0) mark_sent(area, marked);
  uint32_t appended = append_message(area);
  FUZZ_CHECK(MsgCloseArea(area) == 0, "the area closes after the writes");

  // The files have grown, so the length checks get the extra allowance. Longer texts in
  // new_header's message must stay within kWrittenBytesMax.
  std::map<uint32_t, ReadMessage> after = read_area(hostile, hostile.stored_bytes + kWrittenBytesMax);
  if (hostile.messages_apart) {
    if (marked != 0) check_marked_sent(before, after, marked);
    check_unchanged(before, after);
  }
  if (appended == 0) return;
  auto found = after.find(appended);
  HAREA reopened = MsgOpenArea(hostile.path.c_str(), MSGAREA_NORMAL | MSGAREA_READ_ONLY, hostile.type);
  FUZZ_CHECK(reopened != nullptr, "the area opens after an append");
  HMSG message = MsgOpenMsg(reopened, MOPEN_READ, appended);
  FUZZ_CHECK(message != nullptr, "the appended message opens");
  // The appended message can lie beyond the scan limit: with 300 messages already there, the
  // reread stops after 256 numbers and never reaches the new one. It is then read here through its
  // own handle.
  check_appended(found != after.end() ? found->second : read_message(message, hostile.stored_bytes + kWrittenBytesMax));
  MsgCloseMsg(message);
  MsgCloseArea(reopened);
}
