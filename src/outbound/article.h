// A FidoNet message made into a Usenet article: the header lines
// Newsgroups, From, Subject, Organization (when there is an origin text),
// Message-ID and Date, an empty line, the body and a closing empty line.
// Lines end with LF; the POST transaction sends them with CR LF.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "msgapi/msgapi.h"
#include "outbound/export_buffers.h"
#include "settings/run_options.h"

// The From address holds at most this many characters (a 256-byte field).
inline constexpr size_t kFromAddressMax = 255;

// What the Message-ID and Date lines carry.
struct ArticleStamp {
  std::string_view message_id;  // derived from the message (message_id_derive)
  std::time_t now;              // seconds since 1970, read once per message: Date
};

struct ComposedArticle {
  uint32_t length;           // bytes of the article, without its zero byte
  std::string from_address;  // also the log entry's third text
};

// The from-name with trailing blanks removed, "@domain" added when it holds
// no '@', ASCII capitals lowered and blanks turned into full stops.
std::string make_from_address(std::string_view from_name, std::string_view domain);

// A CR or LF would start a header line of its own: each becomes a blank.
std::string without_line_breaks(std::string_view value);

// The Date header's value: "Wed, 01 Jan 1997 12:00:00 GMT" for date style
// 'n', the 24-character local time "Wed Jan  1 12:00:00 1997" for 's'.
std::string format_article_date(std::time_t now, char date_style);

// Builds the article for one message in the article buffer (which holds
// at least 4000 bytes), replacing what was there. The domain and the origin
// text are the gateway's; the date style is format_article_date's.
ComposedArticle compose_article(GrowBuffer& article, std::string_view group_name,
                                const XMSG& header, const char* text, int32_t text_length,
                                const ArticleStamp& stamp, const GatewaySettings& gateway,
                                char date_style);
