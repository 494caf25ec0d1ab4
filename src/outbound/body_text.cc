#include "outbound/body_text.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr unsigned char kSoftCarriageReturn = 0x8D;

// A table: one look-up per byte of the text instead of four comparisons.
constexpr std::array<bool, 256> kLineEnds = [] {
  std::array<bool, 256> ends{};
  for (unsigned char byte : {'\n', '\r', static_cast<char>(kSoftCarriageReturn), '\0'})
    ends[static_cast<unsigned char>(byte)] = true;
  return ends;
}();

bool is_line_end(unsigned char byte) { return kLineEnds[byte]; }

// A full line is broken before its last blank from the 70th character back
// to the 2nd; that blank and what follows go back to the text. Without such
// a blank the line keeps all 70 characters.
int break_at_wrap_width(BodyCursor& cursor, char* line) {
  int keep = kWrapWidth;
  for (int i = kWrapWidth - 1; i >= 1; --i) {
    if (line[i] == ' ') {
      keep = i;
      break;
    }
  }
  int given_back = kWrapWidth - keep;
  cursor.position -= given_back;
  cursor.remaining += given_back;
  line[keep] = '\0';
  return keep;
}

}  // namespace

int next_body_line(BodyCursor& cursor, char* line) {
  // Worked on in locals: stores into `line` could otherwise alias the
  // cursor and force it through memory at every byte.
  const char* position = cursor.position;
  int32_t remaining = cursor.remaining;
  int32_t room = std::min<int32_t>(remaining, kWrapWidth);
  int copied = 0;
  while (copied < room && !is_line_end(static_cast<unsigned char>(position[copied]))) {
    line[copied] = position[copied];
    ++copied;
  }
  position += copied;
  remaining -= copied;
  bool at_line_end = copied < room;
  if (at_line_end) {
    // CR LF is one line end.
    if (position[0] == '\r' && remaining > 1 && position[1] == '\n') {
      ++position;
      --remaining;
    }
    ++position;
    --remaining;
  }
  cursor.position = position;
  cursor.remaining = remaining;
  if (!at_line_end && copied == kWrapWidth && remaining > 0) return break_at_wrap_width(cursor, line);
  line[copied] = '\0';
  return copied;
}

bool is_tear_line(const char* line) { return std::strncmp(line, "---", 3) == 0 && line[3] != '-'; }

void append_body(GrowBuffer& article, const char* text, int32_t text_length) {
  BodyCursor cursor{text, text_length};
  char line[kComposedArticleLineSize];
  while (cursor.remaining > 0) {
    int length = next_body_line(cursor, line);
    if (is_tear_line(line)) return;
    line[length++] = '\n';
    buffer_append(article, line, static_cast<uint32_t>(length));
  }
}
