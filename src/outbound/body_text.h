// Message text to article body. The text comes in UTF-8, converted from
// the message's own set: it is split at its line ends (CR, LF, CR LF, the
// zero byte and the soft CR U+008D, below), over-long lines are broken at
// 70 characters, and the body ends before the tear line. No character is
// changed; only line ends are placed.
//
// The soft carriage return of old editors, byte 0x8D, ends a line where the
// message's set reads it as the control character U+008D: in LATIN-1 and
// the other ISO 8859 sets. There the conversion has made it U+008D, and
// that character ends a line. In CP866 (the letter EN), CP437 and CP850
// (i with grave), KOI8-R (a block graphic) and the like, 0x8D is a
// character of the text, and in UTF-8 it is part of one; it stays text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "outbound/export_buffers.h"

inline constexpr int kWrapWidth = 70;
// A UTF-8 character takes at most this many bytes.
inline constexpr int kUtf8CharacterBytesMax = 4;
// One article line being built, header or body, with its LF and zero byte.
inline constexpr size_t kComposedArticleLineSize = 512;
static_assert(kWrapWidth * kUtf8CharacterBytesMax + 2 <= kComposedArticleLineSize);

// The read position in a message text. At least one zero byte follows the
// text, so the byte past its end can always be looked at.
struct BodyCursor {
  const char* position;
  int32_t remaining;  // text bytes not yet consumed
};

// Takes the next line at the cursor into `line` (kComposedArticleLineSize bytes),
// without its line end, and advances the cursor past what it consumed. A
// line is full at 70 characters (a character being a UTF-8 lead byte with
// its continuation bytes, or any other byte on its own) or at 280 bytes,
// which only text that is not UTF-8 reaches; a full line gives back its
// last blank and what follows it, which begin the next line. The result
// is the line's length in bytes.
int next_body_line(BodyCursor& cursor, char* line);

// True for a tear line: three dashes not followed by a fourth.
bool is_tear_line(const char* line);

// True when every body line that append_body makes of the text is ASCII:
// the article then goes out as 7bit. The tear line and what follows it, and
// the soft CRs that end lines, do not count.
bool body_is_ascii(const char* text, int32_t text_length);

// Appends the body lines of `text`, each ended by LF, to the article, up to
// the tear line.
void append_body(GrowBuffer& article, const char* text, int32_t text_length);
