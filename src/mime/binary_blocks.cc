#include "mime/binary_blocks.h"

#include <algorithm>
#include <optional>

#include "mime/mime_entity.h"

namespace {

// A uuencoded line carries at most 63 bytes (45 by the usual encoders).
constexpr size_t kUuLineBytesMost = 63;

bool is_octal(char c) { return c >= '0' && c <= '7'; }

bool is_blank_line(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The lines of a text whose every line is ended by LF.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// "begin 644 name": the name, or none for any other line.
std::optional<std::string_view> uu_begin_name(std::string_view line) {
  constexpr std::string_view kBegin = "begin ";
  if (line.substr(0, kBegin.size()) != kBegin) return std::nullopt;
  size_t at = kBegin.size();
  size_t digits = 0;
  while (at + digits < line.size() && is_octal(line[at + digits])) ++digits;
  if (digits < 3 || digits > 4 || at + digits >= line.size() || line[at + digits] != ' ')
    return std::nullopt;
  return trimmed(line.substr(at + digits + 1));
}

// A line of uuencoded data: its first character tells how many bytes it
// holds, and the characters after it are as many as those bytes take (a
// few padding or check characters allowed), all from the encoding's
// alphabet (space to backquote).
bool is_uu_data_line(std::string_view line) {
  if (line.empty()) return false;
  for (char c : line)
    if (c < ' ' || c > '`') return false;
  size_t bytes = static_cast<size_t>(line[0] - ' ') & 63;
  if (bytes > kUuLineBytesMost) return false;
  size_t least = (bytes * 4 + 2) / 3;
  size_t most = (bytes + 2) / 3 * 4 + 2;
  size_t characters = line.size() - 1;
  return characters >= least && characters <= most;
}

bool is_uu_end(std::string_view line) { return trimmed(line) == "end"; }

// "=ybegin line=128 size=4096 name=x.zip": the name, the rest of the line
// after name=; none for any other line.
std::optional<std::string_view> yenc_begin_name(std::string_view line) {
  constexpr std::string_view kBegin = "=ybegin ";
  if (line.substr(0, kBegin.size()) != kBegin) return std::nullopt;
  size_t name = line.find(" name=");
  if (name == std::string_view::npos) return std::string_view();
  return trimmed(line.substr(name + sizeof " name=" - 1));
}

bool is_yenc_end(std::string_view line) { return line.substr(0, 5) == "=yend"; }

// The number of lines of the block that begins at `first`; 0 when no
// block begins there.
size_t block_length(const std::vector<std::string_view>& lines, size_t first, BinaryBlock& block) {
  if (std::optional<std::string_view> name = uu_begin_name(lines[first])) {
    size_t at = first + 1;
    while (at < lines.size() && is_uu_data_line(lines[at])) ++at;
    if (at < lines.size() && is_uu_end(lines[at])) ++at;
    if (at == first + 1) return 0;
    block = {BinaryKind::kUuencoded, mime_left_out_name(*name), at - first};
    return at - first;
  }
  if (std::optional<std::string_view> name = yenc_begin_name(lines[first])) {
    size_t at = first + 1;
    while (at < lines.size() && !is_yenc_end(lines[at])) ++at;
    if (at < lines.size()) ++at;
    block = {BinaryKind::kYenc, mime_left_out_name(*name), at - first};
    return at - first;
  }
  return 0;
}

}  // namespace

BinaryStrip binary_blocks_strip(std::string_view text) {
  BinaryStrip strip;
  if (text.find("begin") == std::string_view::npos) {
    strip.text = text;
    return strip;
  }
  const std::vector<std::string_view> lines = text_lines(text);
  bool other_text = false;
  for (size_t at = 0; at < lines.size();) {
    BinaryBlock block;
    size_t length = block_length(lines, at, block);
    if (length == 0) {
      other_text = other_text || !is_blank_line(lines[at]);
      strip.text.append(lines[at]).push_back('\n');
      ++at;
      continue;
    }
    strip.text += binary_block_line(block) + "\n";
    strip.blocks.push_back(std::move(block));
    at += length;
  }
  strip.only_blocks = !strip.blocks.empty() && !other_text;
  return strip;
}

std::string binary_block_line(const BinaryBlock& block) {
  std::string line = "[Kelvo: left out a ";
  line += block.kind == BinaryKind::kYenc ? "yEnc file" : "uuencoded file";
  if (!block.name.empty()) line += " \"" + block.name + "\"";
  return line + ", " + std::to_string(block.lines) + (block.lines == 1 ? " line]" : " lines]");
}

std::string binary_rule_text(const std::vector<BinaryBlock>& blocks) {
  size_t uuencoded = std::count_if(blocks.begin(), blocks.end(), [](const BinaryBlock& block) {
    return block.kind == BinaryKind::kUuencoded;
  });
  size_t yenc = blocks.size() - uuencoded;
  auto files = [](size_t count, const char* kind) {
    return std::to_string(count) + " " + kind + (count == 1 ? " file" : " files");
  };
  std::string text = "binary: ";
  if (uuencoded > 0) text += files(uuencoded, "uuencoded");
  if (uuencoded > 0 && yenc > 0) text += ", ";
  if (yenc > 0) text += files(yenc, "yEnc");
  return text;
}
