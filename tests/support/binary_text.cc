#include "support/binary_text.h"

namespace testing_support {

namespace {

char uu_character(unsigned value) { return static_cast<char>(value == 0 ? '`' : value + ' '); }

std::string uu_line(std::string chunk) {
  std::string line(1, uu_character(static_cast<unsigned>(chunk.size())));
  while (chunk.size() % 3 != 0) chunk += '\0';
  for (size_t i = 0; i < chunk.size(); i += 3) {
    unsigned a = static_cast<unsigned char>(chunk[i]);
    unsigned b = static_cast<unsigned char>(chunk[i + 1]);
    unsigned c = static_cast<unsigned char>(chunk[i + 2]);
    line += uu_character(a >> 2);
    line += uu_character(((a << 4) | (b >> 4)) & 63);
    line += uu_character(((b << 2) | (c >> 6)) & 63);
    line += uu_character(c & 63);
  }
  return line + "\n";
}

}  // namespace

std::string uuencoded_file(const std::string& name, const std::string& bytes) {
  std::string text = "begin 644 " + name + "\n";
  for (size_t at = 0; at < bytes.size(); at += 45) text += uu_line(bytes.substr(at, 45));
  return text + "`\nend\n";
}

std::string yenc_file(const std::string& name, const std::string& bytes) {
  std::string text = "=ybegin line=128 size=" + std::to_string(bytes.size()) + " name=" + name + "\n";
  size_t in_line = 0;
  for (unsigned char byte : bytes) {
    unsigned char c = static_cast<unsigned char>(byte + 42);
    if (c == 0 || c == '\n' || c == '\r' || c == '=') {
      text += '=';
      c = static_cast<unsigned char>(c + 64);
    }
    text += static_cast<char>(c);
    if (++in_line >= 128) {
      text += "\n";
      in_line = 0;
    }
  }
  if (in_line > 0) text += "\n";
  return text + "=yend size=" + std::to_string(bytes.size()) + "\n";
}

std::string binary_bytes(size_t count) {
  std::string bytes;
  for (size_t i = 0; i < count; ++i) bytes += static_cast<char>((i * 7919 + 13) % 256);
  return bytes;
}

}  // namespace testing_support
