// A Message-ID as anyone who can post writes one, made into the MSGID and
// REPLY of an imported message, and a MSGID as any FidoNet editor writes
// one, made into a Message-ID: no MSGID holds a byte that would end its
// kludge, a MSGID_ form reads back only into the MSGID it is made from,
// and an imported MSGID gives its Message-ID back.
//
// Input: an echo tag up to the first LF, then the text, taken as a
// Message-ID, as a MSGID and as a message text with an origin line.
#include <string>

#include "fuzz_support.h"
#include "identity/gateway_id.h"

namespace {

bool holds_kludge_end(std::string_view text) {
  return text.find_first_of(std::string_view("\x01\r\n\0", 4)) != std::string_view::npos;
}

void check_import(std::string_view message_id, std::string_view echo_tag) {
  std::optional<std::string> msgid = msgid_of_message_id(message_id, echo_tag);
  if (message_id_is_unidentified(message_id)) {
    FUZZ_CHECK(!msgid, "a NOMSGID_ form never becomes a MSGID");
    return;
  }
  FUZZ_CHECK_TEXT(msgid.has_value(), "every other Message-ID gets a MSGID", message_id);
  std::optional<std::string> gated = msgid_of_gated(message_id);
  if (gated) {
    FUZZ_CHECK_TEXT(!holds_kludge_end(*gated), "a MSGID read back ends no kludge", *gated);
    std::string_view domain = message_id.substr(message_id.rfind('@') + 1);
    domain.remove_suffix(1);
    std::string again = message_id_of_msgid(*gated, domain);
    FUZZ_CHECK_TEXT(again == message_id || !again.starts_with("<MSGID_"),
                    "a MSGID_ form is made again from what it reads back into", message_id);
    return;
  }
  // The inbound job has replaced the bytes that end kludges; only what has
  // the shape of a msg-id is given back as one.
  bool shaped = message_id.size() >= 3 && message_id.front() == '<' && message_id.back() == '>' &&
                message_id.find('@') != std::string_view::npos;
  if (holds_kludge_end(message_id) || !shaped) return;
  FUZZ_CHECK_TEXT(message_id_of_msgid(*msgid, "x.y") == message_id,
                  "an imported MSGID gives its Message-ID back", *msgid);
}

void check_post(std::string_view msgid) {
  std::string id = message_id_of_msgid(msgid, "fidonet.org");
  if (id != "<MSGID_" + message_id_encode(msgid) + "@fidonet.org>") return;  // an Internet MSGID
  FUZZ_CHECK_TEXT(id.find_first_of(" \"\x01\r\n") == std::string::npos,
                  "a MSGID_ form holds no blank, quote or line control", id);
  // A MSGID that ends its kludge is read back as no MSGID at all.
  if (holds_kludge_end(msgid) || msgid.empty()) return;
  FUZZ_CHECK_TEXT(msgid_of_gated(id) == std::string(msgid), "a MSGID_ form reads back exactly",
                  id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in = fuzz_reader(data, size);
  std::string echo_tag(in.bytes(in.rest.find('\n')));
  in.byte();
  std::string_view text = in.take_rest();
  check_import(text, echo_tag);
  check_post(text);
  if (std::optional<std::string> next = msgid_serial_added(text, 1)) {
    size_t blank = text.rfind(' ');
    FUZZ_CHECK_TEXT(next->substr(0, blank + 1) == text.substr(0, blank + 1) && next->size() == blank + 9,
                    "a part's MSGID keeps the address and has 8 hex digits of serial", *next);
  }
  if (std::optional<NETADDR> sender = origin_line_sender(text)) {
    std::string id = message_id_without_msgid({*sender, echo_tag, text, text, {0x5821, 0x6000}}, "x.y");
    FUZZ_CHECK_TEXT(message_id_is_unidentified(id) && !msgid_of_message_id(id, echo_tag),
                    "a NOMSGID_ form is one and never becomes a MSGID", id);
  }
  return 0;
}
