// A message's identity on both sides of the gateway, by the convention the
// field's gateways share (M. Junius, "MSGID / Message-ID Conversion for
// Fido-Internet Gateways", 1997): the same FidoNet message gets the same
// Message-ID, and the same article the same MSGID, whichever gateway
// carries it, so that dupe checkers on both sides catch a message that
// arrives twice and a reply threads to its precursor without an index.
//
//   FidoNet message with MSGID   <MSGID_ADDRESS_SERIAL@ftn.domain>
//   FidoNet message without one  <NOMSGID_Z=3AN=2FF.P_YYMMDD_HHMMSS_CRC@ftn.domain>
//   Internet article             MSGID "<id@do.main> CRC", CRC-32 of the
//                                Message-ID and the echo tag
//
// A MSGID whose address is itself a Message-ID (it came from the Internet)
// gives that Message-ID back; REPLY and the last entry of References
// convert by the same rules. Every function here is pure: what it gives
// depends on its arguments alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "msgapi/msgapi.h"

// FTN to RFC. The Message-ID of a MSGID value (what follows "MSGID: "): the
// Message-ID it holds when its address is one ("<id@do.main>", quoted or
// not), else "<MSGID_" + the MSGID encoded (message_id_encode) + "@" +
// `ftn_domain` + ">". Exactly as the convention writes it, whether or not
// a news server takes it (message_id_is_valid tells).
std::string message_id_of_msgid(std::string_view msgid, std::string_view ftn_domain);

// What the Message-ID of a FidoNet message without MSGID is made of.
struct UnidentifiedMessage {
  NETADDR sender;  // from the origin line of echomail, else the header's
  std::string_view from_name;
  std::string_view to_name;
  std::string_view subject;
  DateStamp date_written;
};

// The address at the end of an echomail text's origin line (the last line
// that begins " * Origin:"), "(Z:N/F)" or "(Z:N/F.P)", an "@domain" after
// it ignored; none when the text has no such line or it names no address
// of numbers up to 65535.
std::optional<NETADDR> origin_line_sender(std::string_view text);

// "<NOMSGID_" + the sender "Z:N/F.P" encoded + "_YYMMDD_HHMMSS_" + CRC-32
// of from-name, to-name and subject + "@" + `ftn_domain` + ">".
std::string message_id_without_msgid(const UnidentifiedMessage& message,
                                     std::string_view ftn_domain);

// The Message-ID a FidoNet message is posted under: its MSGID's
// (message_id_of_msgid) when it has one and that is a msg-id a news server
// takes, else the NOMSGID_ form of its header (names, subject, date
// written) and sender (origin_line_sender of `text`, else the header's
// origin address).
std::string message_id_to_post(std::string_view msgid, const XMSG& header, std::string_view text,
                               std::string_view ftn_domain);

// The encoding of the MSGID_ and NOMSGID_ forms: a blank becomes '_'; a byte
// below 0x20 or from 0x7F up, and each of ()<>@,;:"[]/=_, becomes '=' and
// two capital hex digits; every other byte stays.
std::string message_id_encode(std::string_view text);

// RFC to FTN. The MSGID value of the article `message_id` in the area of
// echo tag `echo_tag`: the MSGID a MSGID_ form was made from
// (msgid_of_gated); none for a NOMSGID_ form; else the Message-ID, quoted
// "..." with its '"' doubled when it holds a blank or '"', a blank, and the
// CRC-32 of the Message-ID and the echo tag in upper case as 8 lower-case
// hex digits.
std::optional<std::string> msgid_of_message_id(std::string_view message_id,
                                               std::string_view echo_tag);

// The MSGID a Message-ID of the MSGID_ form, under any domain, was made
// from; none for any other text, and for one that message_id_of_msgid
// would not make again byte for byte (an escape in small letters, or of a
// byte that stands for itself) or whose MSGID would hold NUL, 0x01, CR or
// LF, which would end its kludge.
std::optional<std::string> msgid_of_gated(std::string_view message_id);

// True for a Message-ID of the NOMSGID_ form under any domain.
bool message_id_is_unidentified(std::string_view message_id);

// True for a MSGID_ or NOMSGID_ form under `ftn_domain` (in any case): a
// FidoNet message of the gateway's FTN, come back from news.
bool message_id_is_ftn(std::string_view message_id, std::string_view ftn_domain);

// The MSGID of part n + 1 of a split message whose first part has
// `msgid`: its serial (the word after its last blank, 1 to 8 hex digits)
// plus n, modulo 2^32, as 8 lower-case hex digits; none for a MSGID without
// such a serial.
std::optional<std::string> msgid_serial_added(std::string_view msgid, uint32_t n);
