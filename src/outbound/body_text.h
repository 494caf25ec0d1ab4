// Message text to article body: the text is split at its line ends (CR,
// LF, CR LF, soft CR 0x8D, zero byte), over-long lines are broken at 70
// characters, and the body ends before the tear line. No byte is changed;
// only line ends are placed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "outbound/export_buffers.h"

inline constexpr int kWrapWidth = 70;
// One article line being built, header or body, with its LF and zero byte.
inline constexpr size_t kComposedArticleLineSize = 512;

// The read position in a message text. At least one zero byte follows the
// text, so the byte past its end can always be looked at.
struct BodyCursor {
  const char* position;
  int32_t remaining;  // text bytes not yet consumed
};

// Takes the next line at the cursor into `line` (kComposedArticleLineSize bytes),
// without its line end, and advances the cursor past what it consumed. A
// line broken at 70 characters gives back the last blank and what follows
// it, which begin the next line. The result is the line's length.
int next_body_line(BodyCursor& cursor, char* line);

// True for a tear line: three dashes not followed by a fourth.
bool is_tear_line(const char* line);

// Appends the body lines of `text`, each ended by LF, to the article, up to
// the tear line.
void append_body(GrowBuffer& article, const char* text, int32_t text_length);
