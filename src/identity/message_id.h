// The Message-ID of the article made from a FidoNet message, derived from
// what the message holds and nothing else: every attempt to post one
// message gives one Message-ID, so a news server refuses a repeat (after a
// crash, or after the sysop cleared the sent bit by hand), and two
// messages never share one. Three forms, all under the gateway's domain:
//
//   <fido.SERIAL.POINT.NODE.NET.ZONE@domain>
//   <fido.SERIAL.POINT.NODE.NET.ZONE.FTNDOMAIN@domain>
//       from a MSGID "ZONE:NET/NODE[.POINT][@FTNDOMAIN] SERIAL" in its plain
//       form: the numbers in decimal without leading zeros (at most 65535),
//       the point written only when it is not 0 (it shows as 0 when there
//       is none), the FTN domain of letters, digits, '-' and '_', the serial
//       1 to 8 hex digits, one blank between address and serial;
//   <fidox.TEXT@domain>
//       from any other MSGID ("2:5020/1.0 ...", "<id@host> 1a2b3c4d" of
//       another gateway, ...): its text byte for byte, letters, digits, '-'
//       and '_' as they are and every other byte as '=' and two capital hex
//       digits;
//   <fidoa.AREA.UID.DATE@domain>
//       from a message without MSGID, or with one whose form would not fit
//       250 bytes: AREA the 64-bit FNV-1a hash of the area path as 16 hex
//       digits, UID the message's UMSGID (Squish) or file number (*.MSG),
//       which stay when other messages are deleted, in decimal, and DATE its
//       date written, date word then time word, as 8 hex digits.
//
// The first two forms give the MSGID back exactly (message_id_parse), so
// two MSGIDs never share a Message-ID, and a MSGID's Message-ID is the same
// in whatever area the message lies. Every form is a valid RFC 5536 msg-id
// for any domain that is one, and fits 250 bytes for a domain of up to 200.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "msgapi/msgapi.h"

// RFC 5536: a msg-id, its angle brackets included, holds at most this many bytes.
inline constexpr size_t kMessageIdMax = 250;

// What an article's Message-ID is derived from.
struct MessageOrigin {
  std::string_view msgid;      // the MSGID kludge's value; empty when the message has none
  std::string_view area_path;  // the area as kelvo.cfg names it
  uint32_t uid;                // UMSGID (Squish) or file number (*.MSG)
  DateStamp date_written;
};

// The Message-ID of a message: from its MSGID when it has one that fits,
// else from the area, the UID and the date written.
std::string message_id_derive(const MessageOrigin& origin, std::string_view domain);

// The Message-ID of a MSGID (fido or fidox form); none when it would
// exceed kMessageIdMax or the MSGID is empty.
std::optional<std::string> message_id_from_msgid(std::string_view msgid, std::string_view domain);

// The fidoa form.
std::string message_id_from_area(std::string_view area_path, uint32_t uid, DateStamp date_written,
                                 std::string_view domain);

enum class MessageIdForm { kFido, kFidoEscaped, kFidoArea };

// What a Message-ID of one of the forms above holds.
struct DerivedMessageId {
  MessageIdForm form;
  std::string msgid;           // kFido and kFidoEscaped: the MSGID, exactly
  uint64_t area_hash = 0;      // kFidoArea
  uint32_t uid = 0;            // kFidoArea
  DateStamp date_written{};    // kFidoArea
};

// Reads a Message-ID of one of the forms under `domain` (compared without
// regard to ASCII case) back into what it was made of. None for any other
// text: only what the functions above make is read, so making a Message-ID
// again from the result gives the same text.
std::optional<DerivedMessageId> message_id_parse(std::string_view message_id,
                                                 std::string_view domain);

// The 64-bit FNV-1a hash of an area path, AREA of the fidoa form.
uint64_t message_id_area_hash(std::string_view area_path);

// True for an RFC 5536 msg-id: "<", a dot-atom-text, "@", a dot-atom-text
// or a bracketed literal, ">", at most kMessageIdMax bytes.
bool message_id_is_valid(std::string_view message_id);
