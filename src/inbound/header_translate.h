// What becomes of each header line of an incoming article: From, X-To (or
// X-Comment-To), Subject, Date and Organization feed the message header,
// Lines is dropped, the MIME fields the text was decoded by are dropped,
// and every other line (Date and Organization too) is kept as RFC- kludges.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "inbound/inbound_message.h"
#include "settings/run_options.h"

// A kludge's name and value together stay below this many characters;
// longer values are split at the header's separator.
inline constexpr size_t kKludgeSplitWidth = 74;

// One header line, without CR LF, after dot-unstuffing and with its 0x01,
// NUL and CR replaced (control_bytes_replaced), so that no value holds a
// line break or a kludge's start. An Organization line's origin text is cut
// to the gateway's origin limit.
void translate_header(std::string_view line, InboundMessage& message,
                      const GatewaySettings& gateway);

// True for a Content-Type, Content-Transfer-Encoding or MIME-Version line
// (the name in any case): they describe an encoding the inbound job has
// undone, and a reader that found them as kludges would apply it again.
// The CHRS kludge says what the text is.
bool is_decoded_mime_field(std::string_view line);

// The same for a header field that may be folded: `line` is its first
// line, `field` the whole field, its continuation lines joined on by LF.
// The names, the subject and the origin text are taken from the whole
// field; the kludges from the first line (each continuation line is a
// header line of its own to translate_header).
void translate_header_field(std::string_view line, std::string_view field, InboundMessage& message,
                            const GatewaySettings& gateway);

// A header value (or line) as the message shows it: RFC 2047 encoded words
// decoded, other 8-bit text read as UTF-8 when it is well-formed UTF-8 and
// in the news side's set otherwise, folding undone, control characters
// other than tab as blanks, and all of it converted into the area's set
// (a character the set lacks as its transliteration, else "?").
std::string header_text(std::string_view value, const ImportCharsets& charsets);

// Fills a name field (From, X-To) of `width` bytes from the header line
// (or folded field) as header_text shows it, cut between two characters,
// and copies that line and a CR into the message text.
void extract_name(char* field, size_t width, std::string_view header, InboundMessage& message);

// The broken-down date and time of a Date line (tm_mday, tm_mon from 0,
// tm_year since 1900, tm_hour, tm_min, tm_sec), or none when the line
// cannot be read, or names a day no calendar has or a year the message
// header cannot hold (before 1980, after 2107): the message then keeps its
// date of arrival, and the RFC-Date kludge the original. The zone and the
// weekday are ignored.
std::optional<std::tm> read_article_date(std::string_view line);

// Replaces `date_written` when the Date line can be read.
void parse_article_date(std::string_view line, DateStamp& date_written);

// Appends 0x01 "RFC-" name " " value to the control information.
void add_rfc_kludge(GrowBuffer& control, std::string_view name, std::string_view value);

// Adds the kludges of one header line: name before the first space, value
// after it, split where name and value would reach kKludgeSplitWidth.
void add_header_kludges(GrowBuffer& control, std::string_view line);
