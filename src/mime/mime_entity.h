// The text to store for an incoming article: its MIME structure read, the
// transfer encoding undone, the text part chosen and read into UTF-8.
//
// - text/plain (or an article without Content-Type): its text.
// - multipart/*: the first text/plain part that is not an attachment, found
//   at any depth (so text/plain inside multipart/alternative wins over
//   text/html beside it); failing that, the first text/html part, converted
//   (html_text.h); then any other text/* part; then a text/plain
//   attachment. Every other part is left out and named in one line at the
//   end of the text (mime_left_out_line), except the other versions of the
//   chosen text in a multipart/alternative, which say the same.
// - text/html alone: converted to plain text.
// - a multipart without a boundary, with one longer than kMimeBoundaryMax,
//   whose boundary never appears, or nested deeper than kMimeNestingMax:
//   its raw body, when no part elsewhere holds text, so nothing is lost to
//   a broken structure.
// Parts after the kMimePartsMax-th are only counted, and all work is
// linear in the article's size for each level of nesting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kMimeNestingMax = 8;
inline constexpr size_t kMimePartsMax = 1000;
// RFC 2046 allows 70 characters; a longer boundary than this is not looked for.
inline constexpr size_t kMimeBoundaryMax = 200;
// The left-out line names this many parts and counts the rest.
inline constexpr size_t kMimeListedMax = 10;
// Part names in that line are cut to this many characters.
inline constexpr size_t kMimeNameMax = 60;

struct LeftOutPart {
  std::string type;  // "image/png", lower case
  std::string name;  // file name in UTF-8, empty when the part has none
  size_t size = 0;   // bytes after the transfer encoding is undone
};

enum class TextSource {
  kPlain,    // a text/plain part, or an article without MIME
  kHtml,     // a text/html part converted to plain text
  kRawBody,  // a multipart that could not be split: the body as it came
  kNone,     // no part holds text: only the left-out line
};

struct EntityText {
  // UTF-8, every line (the last too) ended by LF; the left-out line, when
  // there is one, after an empty line at the end. NUL and 0x01 bytes, which
  // would end a FidoNet text or start a kludge line, are "?".
  std::string text;
  std::string charset;  // the set the text was read from ("UTF-8", "iso-8859-1", ...)
  TextSource source = TextSource::kPlain;
  std::vector<LeftOutPart> left_out;  // at most kMimeListedMax ...
  size_t left_out_count = 0;          // ... of this many
  size_t replaced = 0;                // characters not readable in `charset`, now "?"
};

// `header_block` is the article's header (lines ended by LF or CR LF,
// folded or not), `body` its body after dot-unstuffing, in the same line
// ends. Text that declares no character set, or one iconv does not know,
// is read as UTF-8 when it is well-formed UTF-8 and as `default_charset`
// otherwise; so is 8-bit text that claims to be us-ascii.
EntityText mime_entity_text(std::string_view header_block, std::string_view body,
                            std::string_view default_charset);

// A name as the left-out lines show it: '"' written as "'", cut to
// kMimeNameMax characters.
std::string mime_left_out_name(std::string_view utf8_name);

// [Kelvo: left out 2 parts: image/png "photo.png" 48213 bytes; application/pdf "x.pdf" 1200 bytes]
// with "1 part", unnamed parts as type and size alone, and "; and N more"
// after kMimeListedMax parts. Empty when nothing was left out.
std::string mime_left_out_line(const std::vector<LeftOutPart>& parts, size_t count);
