// Turns the lines of an article, as the server sends them after the reply
// line, into the message. The header and the body are kept as they come;
// once the article is complete, the header lines go through
// translate_header, the body's text (its MIME structure read, the transfer
// encoding undone, converted from its set into the area's) follows with CR
// line ends, and the tear and origin lines end it. No line of the article
// becomes control structure (control_lines.h): 0x01 and NUL are stored as
// kControlByteStandIn wherever they stand, a CR in a header line as a
// blank.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inbound/inbound_message.h"
#include "mime/binary_blocks.h"
#include "settings/run_options.h"

// Article lines are read from the server into buffers of this size: at
// most 8191 characters; a longer line arrives in pieces.
inline constexpr size_t kReceivedArticleLineSize = 8192;

// One piece of an article line as the line read hands it out: the whole
// line, or part of a line longer than the read's buffer. Only a whole line
// can be the end mark or the blank line that ends the header, and only a
// line's first piece is dot-unstuffed; the other pieces are text, and a
// line is judged (tear line, kludge, header) only once it is whole.
struct ArticlePiece {
  std::string_view text;     // as received, NUL bytes included
  bool begins_line = true;   // the piece is the line's start
  bool ends_line = true;     // the piece reaches the line's end
};

enum class ArticlePhase {
  kHeader,
  kBody,
  kOversize,  // past the most kept: nothing is kept, only the end mark looked for
  kComplete,
};

struct ArticleAssembly {
  ArticlePhase phase = ArticlePhase::kHeader;
  uint64_t most_kept = kDefaultMaxArticleBytes;  // maxarticle
  uint64_t size = 0;      // bytes of the article so far, each line with its CR LF
  bool oversize = false;  // size went past most_kept: the message is not to be stored
  // The article as it came, dot-unstuffed, each line ended by CR LF as on
  // the wire: the header lines, and the body after the blank line. A line
  // in pieces is kept whole, its pieces one after another.
  GrowBuffer header{kInboundGrowStep};
  GrowBuffer body{kInboundGrowStep};
  // The files found inside the plain text and replaced by a line naming
  // each, and whether the text was nothing but them (binary_blocks.h).
  std::vector<BinaryBlock> binaries;
  bool only_binaries = false;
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

// Each line of the text (LF line ends, as mime_entity_text gives it)
// through append_body_line.
void append_body_text(GrowBuffer& text, std::string_view lines);

// The text to store for the article kept in `assembly`, in the area's set:
// mime_entity_text read with the news side's set for undeclared text, the
// uuencoded and yEnc files of a plain text each replaced by a line naming
// it (and recorded in the assembly), then converted (a character the
// area's set lacks becomes its transliteration, else "?"; no line is
// dropped).
std::string article_area_text(ArticleAssembly& assembly, const ImportCharsets& charsets);

// Takes the next piece as received (after the reply line), with any NUL the
// server sent inside it, and keeps it; the pieces of a longer line are kept
// as the one line they are. When the end mark arrives the message is built
// from what was kept: phase kComplete. Once the article has grown past
// most_kept bytes, the message and what was kept are released and nothing
// more is kept; the article is then read on to its end mark, oversize.
void article_take_piece(ArticleAssembly& assembly, InboundMessage& message,
                        const ArticlePiece& piece, const GatewaySettings& gateway);
