#include "outbound/body_text.h"

#include <array>
#include <cstring>

namespace {

// U+008D, the soft carriage return, in UTF-8.
constexpr unsigned char kSoftCarriageReturnLead = 0xC2;
constexpr unsigned char kSoftCarriageReturnTail = 0x8D;

constexpr int kLineBytesMax = kWrapWidth * kUtf8CharacterBytesMax;

// A table: one look-up per byte of the text instead of four comparisons.
// The lead byte of U+008D is only a candidate; the byte after it decides.
constexpr std::array<bool, 256> kLineEndCandidates = [] {
  std::array<bool, 256> ends{};
  for (unsigned char byte : {'\n', '\r', '\0'}) ends[byte] = true;
  ends[kSoftCarriageReturnLead] = true;
  return ends;
}();

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The bytes of the line end at `at`, 0 when none begins there; `left` bytes
// of text are there.
int line_end_length(const char* at, int32_t left) {
  unsigned char byte = static_cast<unsigned char>(at[0]);
  if (!kLineEndCandidates[byte]) return 0;
  bool pair_follows = left > 1;
  if (byte == '\r') return pair_follows && at[1] == '\n' ? 2 : 1;
  if (byte == kSoftCarriageReturnLead)
    return pair_follows && static_cast<unsigned char>(at[1]) == kSoftCarriageReturnTail ? 2 : 0;
  return 1;
}

// A full line is broken before its last blank from the 70th character back
// to the 2nd; that blank and what follows go back to the text. Without such
// a blank the line keeps all its characters. A blank is one byte, so the
// search runs over bytes: byte 1 is the second character whenever it can
// be a blank at all.
int break_at_wrap_width(BodyCursor& cursor, char* line, int length) {
  int keep = length;
  for (int i = length - 1; i >= 1; --i) {
    if (line[i] == ' ') {
      keep = i;
      break;
    }
  }
  int given_back = length - keep;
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
  int copied = 0;
  int characters = 0;
  int end_length = 0;
  bool full = false;
  while (copied < remaining) {
    unsigned char byte = static_cast<unsigned char>(position[copied]);
    if (copied == kLineBytesMax || (characters == kWrapWidth && !is_continuation(byte))) {
      full = true;
      break;
    }
    if (!is_continuation(byte)) {
      end_length = line_end_length(position + copied, remaining - copied);
      if (end_length != 0) break;
      ++characters;
    }
    line[copied] = position[copied];
    ++copied;
  }
  cursor.position = position + copied + end_length;
  cursor.remaining = remaining - copied - end_length;
  if (full) return break_at_wrap_width(cursor, line, copied);
  line[copied] = '\0';
  return copied;
}

bool is_tear_line(const char* line) { return std::strncmp(line, "---", 3) == 0 && line[3] != '-'; }

namespace {

// Hands each body line, without its line end, to `take`, up to the tear
// line.
template <typename TakeLine>
void walk_body_lines(const char* text, int32_t text_length, TakeLine take) {
  BodyCursor cursor{text, text_length};
  char line[kComposedArticleLineSize];
  while (cursor.remaining > 0) {
    int length = next_body_line(cursor, line);
    if (is_tear_line(line)) return;
    take(line, length);
  }
}

}  // namespace

bool body_is_ascii(const char* text, int32_t text_length) {
  bool ascii = true;
  walk_body_lines(text, text_length, [&ascii](char* line, int length) {
    for (int i = 0; i < length; ++i) ascii = ascii && static_cast<unsigned char>(line[i]) < 0x80;
  });
  return ascii;
}

void append_body(GrowBuffer& article, const char* text, int32_t text_length) {
  walk_body_lines(text, text_length, [&article](char* line, int length) {
    line[length++] = '\n';
    buffer_append(article, line, static_cast<uint32_t>(length));
  });
}
