// Turns the lines of an article, as the server sends them after the reply
// line, into the message: header lines through translate_header, then the
// body with CR line ends, and the tear and origin lines at the end. No line
// of the article becomes control structure (control_lines.h): 0x01 and NUL
// are stored as kControlByteStandIn wherever they stand, a CR in a header
// line as a blank.
#pragma once

#include <cstddef>
#include <string_view>

#include "inbound/inbound_message.h"
#include "settings/run_options.h"

// Article lines are read from the server into buffers of this size: at
// most 8191 characters; a longer line arrives in pieces, each taken as a line.
inline constexpr size_t kReceivedArticleLineSize = 8192;

enum class ArticlePhase { kHeader, kBody, kComplete };

struct ArticleAssembly {
  ArticlePhase phase = ArticlePhase::kHeader;
};

// A line of exactly "." ends the article.
bool is_article_end(std::string_view line);

// The line without the extra dot that the server put before a leading dot.
std::string_view unstuff_dot(std::string_view line);

// True for "Newsgroups..." in any case: the line leaves no trace.
bool is_newsgroups_line(std::string_view line);

// Appends one body line and a CR. A CR inside the line ends a FidoNet line
// there, and each part is a line of its own. A line that tossers would take
// for a tear line ("---" alone or with white space after it), an origin line
// (" * Origin:") or a SEEN-BY line ("SEEN-BY:") gets '+' as its second
// character, so that only the gateway's own pair ends the message and only
// the tosser writes SEEN-BY lines.
void append_body_line(GrowBuffer& text, std::string_view line);

// Takes the next line as received (after the reply line), with any NUL the
// server sent inside it. When the end mark arrives the text is complete:
// phase kComplete.
void article_take_line(ArticleAssembly& assembly, InboundMessage& message,
                       std::string_view received, const GatewaySettings& gateway);
