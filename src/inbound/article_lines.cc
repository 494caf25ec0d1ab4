#include "inbound/article_lines.h"

#include <string>
#include <vector>

#include "inbound/control_lines.h"
#include "inbound/header_translate.h"
#include "mime/charset.h"
#include "mime/mime_entity.h"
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

bool is_continuation_line(std::string_view line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// The kept lines without their CR LF.
std::vector<std::string_view> kept_lines(std::string_view kept) {
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < kept.size();) {
    size_t end = kept.find("\r\n", at);
    if (end == npos) end = kept.size();
    lines.push_back(kept.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// One header line, and the field it begins with its continuation lines.
// A CR in a header line would end a line of the kludge block or of the
// text, and there is no sound place for what follows it: a blank joins it.
void translate_kept_line(std::string_view line, std::string_view field, InboundMessage& message,
                         const GatewaySettings& gateway) {
  std::string line_scratch;
  std::string field_scratch;
  std::string_view header = control_bytes_replaced(line, line_scratch);
  if (is_newsgroups_line(header)) return;
  translate_header_field(header, control_bytes_replaced(field, field_scratch), message, gateway);
}

// Every header line in turn. A folded field's names and subject come from
// the whole field; each line still gives its own kludges. The MIME fields
// the text was decoded by give none, continuation lines included.
void translate_kept_header(std::string_view kept, InboundMessage& message,
                           const GatewaySettings& gateway) {
  std::vector<std::string_view> lines = kept_lines(kept);
  bool decoded_field = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!is_continuation_line(lines[i])) decoded_field = is_decoded_mime_field(lines[i]);
    if (decoded_field) continue;
    std::string field(lines[i]);
    for (size_t next = i + 1; next < lines.size() && is_continuation_line(lines[next]); ++next)
      field.append("\n").append(lines[next]);
    translate_kept_line(lines[i], field, message, gateway);
  }
}

// The message from the kept article: the header lines kept in the text
// (From, X-To), the blank line after them, the body's text, the origin.
// An oversize article has nothing kept and makes no message.
void end_article(ArticleAssembly& assembly, InboundMessage& message,
                 const GatewaySettings& gateway) {
  if (assembly.phase != ArticlePhase::kOversize) {
    translate_kept_header(grow_buffer_view(assembly.header), message, gateway);
    grow_buffer_append(message.text, "\r");
    append_body_text(message.text, article_area_text(assembly, message.charsets));
    grow_buffer_append(message.text, message.origin_line);
  }
  assembly.phase = ArticlePhase::kComplete;
}

// From here on the article is only read to its end: what was kept goes.
void drop_message(ArticleAssembly& assembly, InboundMessage& message) {
  grow_buffer_release(message.text);
  grow_buffer_release(message.control);
  grow_buffer_release(assembly.header);
  grow_buffer_release(assembly.body);
  assembly.oversize = true;
  assembly.phase = ArticlePhase::kOversize;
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

void append_body_text(GrowBuffer& text, std::string_view lines) {
  for (size_t at = 0; at < lines.size();) {
    size_t end = lines.find('\n', at);
    if (end == npos) end = lines.size();
    append_body_line(text, lines.substr(at, end - at));
    at = end + 1;
  }
}

std::string article_area_text(ArticleAssembly& assembly, const ImportCharsets& charsets) {
  EntityText entity = mime_entity_text(grow_buffer_view(assembly.header),
                                       grow_buffer_view(assembly.body), charsets.news);
  if (entity.source == TextSource::kPlain) {
    BinaryStrip strip = binary_blocks_strip(entity.text);
    entity.text = std::move(strip.text);
    assembly.binaries = std::move(strip.blocks);
    assembly.only_binaries = strip.only_blocks;
  }
  std::optional<CharsetConversion> area = charset_convert(entity.text, "UTF-8", charsets.area);
  return area ? std::move(area->text) : std::move(entity.text);
}

void article_take_piece(ArticleAssembly& assembly, InboundMessage& message,
                        const ArticlePiece& piece, const GatewaySettings& gateway) {
  bool whole = piece.begins_line && piece.ends_line;
  if (whole && is_article_end(piece.text)) return end_article(assembly, message, gateway);
  assembly.size += piece.text.size() + (piece.ends_line ? kLineEndBytes : 0);
  if (assembly.phase == ArticlePhase::kOversize) return;
  if (assembly.size > assembly.most_kept) return drop_message(assembly, message);
  std::string_view text = piece.begins_line ? unstuff_dot(piece.text) : piece.text;
  if (assembly.phase == ArticlePhase::kHeader && whole && text.empty()) {
    assembly.phase = ArticlePhase::kBody;
    return;
  }
  // The pieces of a long line go in one after another: the line is judged
  // (a tear line, a header line, where its CRs split it) once it is whole.
  GrowBuffer& kept = assembly.phase == ArticlePhase::kHeader ? assembly.header : assembly.body;
  grow_buffer_append(kept, text);
  if (piece.ends_line) grow_buffer_append(kept, "\r\n");
}
