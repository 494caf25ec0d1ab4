// A FidoNet message made into a Usenet article: the header lines
// Newsgroups, From, Subject, X-Comment-To (of a message to someone other
// than All: FidoNet gateways name the addressee so), Organization (when
// there is an origin text),
// Message-ID, References (of a reply), Date and the three MIME lines, an empty line, the body and a
// closing empty line. Lines end with LF; the POST transaction sends them
// with CR LF.
//
// The article is UTF-8, whatever set the message is in: the body goes out
// as 8bit text (7bit when it is all ASCII), and a Subject, From name or
// Organization that is not plain ASCII as RFC 2047 encoded words, since
// servers refuse raw 8-bit bytes in header fields.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "msgapi/msgapi.h"
#include "outbound/export_buffers.h"
#include "outbound/from_address.h"
#include "settings/run_options.h"

// What the Message-ID, Date and References lines carry.
struct ArticleStamp {
  std::string_view message_id;  // derived from the message (message_id_to_post)
  std::time_t now;              // seconds since 1970, read once per message: Date
  std::string_view references = {};  // msg-ids fitting one line (references.h); "" for no line
};

struct ComposedArticle {
  uint32_t length;           // bytes of the article, without its zero byte
  std::string from_address;  // also the log entry's third text
};

// A CR or LF would start a header line of its own: each becomes a blank.
std::string without_line_breaks(std::string_view value);

// The Date header's value: "Wed, 01 Jan 1997 12:00:00 GMT" for date style
// 'n', the 24-character local time "Wed Jan  1 12:00:00 1997" for 's'.
std::string format_article_date(std::time_t now, char date_style);

// What the Subject line says of a message without a subject; servers
// refuse an empty Subject.
inline constexpr const char* kNoSubject = "(no subject)";

// Builds the article for one message in the article buffer (which holds
// at least 4000 bytes), replacing what was there. The domain and the origin
// text are the gateway's; the date style is format_article_date's.
// `charset` is the set the message's from-name, subject and text are in
// (charset_for_message: its CHRS kludge, else its area's); an origin text
// that is not UTF-8 is read in it too.
//
// A from-name of ASCII gives a From line of its address alone. Any other
// gives the name as an encoded phrase before an address made of its ASCII
// transliteration ("Ivan Petrov" for Cyrillic letters, accents taken off
// Latin ones), unless the name holds an '@' and so is an address itself.
// A subject of nothing but blanks becomes kNoSubject.
ComposedArticle compose_article(GrowBuffer& article, std::string_view group_name,
                                const XMSG& header, const char* text, int32_t text_length,
                                const ArticleStamp& stamp, const GatewaySettings& gateway,
                                char date_style, std::string_view charset);
