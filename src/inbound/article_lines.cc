#include "inbound/article_lines.h"

#include "inbound/header_translate.h"
#include "settings/ascii.h"

namespace {

constexpr uint64_t kLineEndBytes = 2;  // CR LF, as the server sends it

bool looks_like_tear_line(std::string_view line) {
  return line.size() >= 4 && line.starts_with("---") && is_c_space(line[3]);
}

bool looks_like_origin_line(std::string_view line) { return line.starts_with(" * Origin: "); }

// The text of a piece goes as far as its first NUL byte, as it always has;
// the framing looks at the whole piece.
std::string_view before_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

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
  std::string().swap(assembly.header_line);
  assembly.oversize = true;
  assembly.phase = ArticlePhase::kOversize;
}

void take_header_line(ArticleAssembly& assembly, InboundMessage& message, std::string_view line,
                      const GatewaySettings& gateway) {
  if (line.empty()) return end_header(assembly, message);
  if (!is_newsgroups_line(line)) translate_header(line, message, gateway);
}

// A header line in pieces is gathered first, so that it is translated as
// the one header line it is.
void take_header_piece(ArticleAssembly& assembly, InboundMessage& message, std::string_view text,
                       const ArticlePiece& piece, const GatewaySettings& gateway) {
  if (piece.begins_line && piece.ends_line)
    return take_header_line(assembly, message, text, gateway);
  assembly.header_line.append(text);
  if (!piece.ends_line) return;
  take_header_line(assembly, message, assembly.header_line, gateway);
  assembly.header_line.clear();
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

void append_body_piece(GrowBuffer& text, std::string_view piece, bool begins_line, bool ends_line) {
  if (begins_line && (looks_like_tear_line(piece) || looks_like_origin_line(piece))) {
    grow_buffer_append(text, piece.substr(0, 1));
    grow_buffer_append(text, "+");
    grow_buffer_append(text, piece.substr(2));
  } else {
    grow_buffer_append(text, piece);
  }
  if (ends_line) grow_buffer_append(text, "\r");
}

void article_take_piece(ArticleAssembly& assembly, InboundMessage& message,
                        const ArticlePiece& piece, const GatewaySettings& gateway) {
  if (piece.begins_line && piece.ends_line && is_article_end(piece.text))
    return end_article(assembly, message);
  assembly.size += piece.text.size() + (piece.ends_line ? kLineEndBytes : 0);
  if (assembly.phase == ArticlePhase::kOversize) return;
  if (assembly.size > assembly.most_kept) return drop_message(assembly, message);
  std::string_view text = before_nul(piece.begins_line ? unstuff_dot(piece.text) : piece.text);
  if (assembly.phase == ArticlePhase::kBody)
    return append_body_piece(message.text, text, piece.begins_line, piece.ends_line);
  take_header_piece(assembly, message, text, piece, gateway);
}
