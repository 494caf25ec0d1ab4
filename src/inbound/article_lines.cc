#include "inbound/article_lines.h"

#include <string>

#include "inbound/control_lines.h"
#include "inbound/header_translate.h"
#include "settings/ascii.h"

namespace {

constexpr uint64_t kLineEndBytes = 2;  // CR LF, as the server sends it
constexpr size_t npos = std::string_view::npos;

// '+' in place of the second character turns a line that tossers would act
// on into text and keeps it readable: "-+- ", " + Origin:", "S+EN-BY:".
// The line holds no 0x01 (control_bytes_replaced), so it is no kludge.
void append_defused(GrowBuffer& text, std::string_view line) {
  if (control_line_kind(line) == ControlLine::kText) return grow_buffer_append(text, line);
  grow_buffer_append(text, line.substr(0, 1));
  grow_buffer_append(text, "+");
  grow_buffer_append(text, line.substr(2));
}

// The blank line after the header lines kept in the text (From, X-To).
void end_header(ArticleAssembly& assembly, InboundMessage& message) {
  grow_buffer_append(message.text, "\r");
  assembly.phase = ArticlePhase::kBody;
}

void end_article(ArticleAssembly& assembly, InboundMessage& message) {
  if (assembly.phase == ArticlePhase::kHeader) grow_buffer_append(message.text, "\r");
  if (assembly.phase != ArticlePhase::kOversize)
    grow_buffer_append(message.text, message.origin_line);
  assembly.phase = ArticlePhase::kComplete;
}

// From here on the article is only read to its end: what was kept goes.
void drop_message(ArticleAssembly& assembly, InboundMessage& message) {
  grow_buffer_release(message.text);
  grow_buffer_release(message.control);
  std::string().swap(assembly.long_line);
  assembly.oversize = true;
  assembly.phase = ArticlePhase::kOversize;
}

// One whole line of the article, dot-unstuffed.
void take_line(ArticleAssembly& assembly, InboundMessage& message, std::string_view line,
               const GatewaySettings& gateway) {
  if (assembly.phase == ArticlePhase::kBody) return append_body_line(message.text, line);
  if (line.empty()) return end_header(assembly, message);
  // A CR in a header line would end a line of the kludge block or of the
  // text, and there is no sound place for what follows it: a blank joins it.
  std::string scratch;
  std::string_view header = control_bytes_replaced(line, scratch);
  if (!is_newsgroups_line(header)) translate_header(header, message, gateway);
}

}  // namespace

bool is_article_end(std::string_view line) { return line == "."; }

std::string_view unstuff_dot(std::string_view line) {
  return line.starts_with('.') ? line.substr(1) : line;
}

bool is_newsgroups_line(std::string_view line) {
  static constexpr std::string_view kName = "newsgroups";
  if (line.size() < kName.size()) return false;
  for (size_t i = 0; i < kName.size(); ++i)
    if (ascii_lower(line[i]) != kName[i]) return false;
  return true;
}

void append_body_line(GrowBuffer& text, std::string_view line) {
  std::string scratch;
  for (size_t start = 0;;) {
    size_t cr = line.find('\r', start);
    std::string_view part = line.substr(start, cr == npos ? npos : cr - start);
    append_defused(text, control_bytes_replaced(part, scratch));
    grow_buffer_append(text, "\r");
    if (cr == npos) return;
    start = cr + 1;
  }
}

void article_take_piece(ArticleAssembly& assembly, InboundMessage& message,
                        const ArticlePiece& piece, const GatewaySettings& gateway) {
  if (piece.begins_line && piece.ends_line && is_article_end(piece.text))
    return end_article(assembly, message);
  assembly.size += piece.text.size() + (piece.ends_line ? kLineEndBytes : 0);
  if (assembly.phase == ArticlePhase::kOversize) return;
  if (assembly.size > assembly.most_kept) return drop_message(assembly, message);
  std::string_view text = piece.begins_line ? unstuff_dot(piece.text) : piece.text;
  if (piece.begins_line && piece.ends_line) return take_line(assembly, message, text, gateway);
  // A line in pieces is gathered first: only the whole line tells what it
  // is, a tear line or a header line, and where its CRs split it.
  if (piece.begins_line) assembly.long_line.clear();
  assembly.long_line.append(text);
  if (!piece.ends_line) return;
  take_line(assembly, message, assembly.long_line, gateway);
  assembly.long_line.clear();
}
