#include "outbound/body_text.h"

#include <cstring>

namespace {

constexpr unsigned char kSoftCarriageReturn = 0x8D;

bool is_line_end(unsigned char byte) {
  return byte == '\n' || byte == '\r' || byte == kSoftCarriageReturn || byte == '\0';
}

void consume(BodyCursor& cursor) {
  ++cursor.position;
  --cursor.remaining;
}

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
  int copied = 0;
  while (cursor.remaining > 0) {
    if (copied == kWrapWidth) return break_at_wrap_width(cursor, line);
    if (cursor.position[0] == '\r' && cursor.remaining > 1 && cursor.position[1] == '\n') {
      consume(cursor);
    }
    unsigned char byte = static_cast<unsigned char>(cursor.position[0]);
    consume(cursor);
    if (is_line_end(byte)) break;
    line[copied++] = static_cast<char>(byte);
  }
  line[copied] = '\0';
  return copied;
}

bool is_tear_line(const char* line) { return std::strncmp(line, "---", 3) == 0 && line[3] != '-'; }

void append_body(GrowableBuffer& article, const char* text, int32_t text_length) {
  BodyCursor cursor{text, text_length};
  char line[kArticleLineSize];
  while (cursor.remaining > 0) {
    int length = next_body_line(cursor, line);
    if (is_tear_line(line)) return;
    line[length++] = '\n';
    buffer_append(article, line, static_cast<uint32_t>(length));
  }
}
