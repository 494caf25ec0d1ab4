#include "inbound/article_lines.h"

#include "inbound/header_translate.h"
#include "settings/ascii.h"

namespace {

bool looks_like_tear_line(std::string_view line) {
  return line.size() >= 4 && line.starts_with("---") && is_c_space(line[3]);
}

bool looks_like_origin_line(std::string_view line) { return line.starts_with(" * Origin: "); }

// The blank line after the header lines kept in the text (From, X-To).
void end_header(ArticleAssembly& assembly, InboundMessage& message) {
  grow_buffer_append(message.text, "\r");
  assembly.phase = ArticlePhase::kBody;
}

void end_article(ArticleAssembly& assembly, InboundMessage& message) {
  if (assembly.phase == ArticlePhase::kHeader) grow_buffer_append(message.text, "\r");
  grow_buffer_append(message.text, message.origin_line);
  assembly.phase = ArticlePhase::kComplete;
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
  if (looks_like_tear_line(line) || looks_like_origin_line(line)) {
    grow_buffer_append(text, line.substr(0, 1));
    grow_buffer_append(text, "+");
    grow_buffer_append(text, line.substr(2));
  } else {
    grow_buffer_append(text, line);
  }
  grow_buffer_append(text, "\r");
}

void article_take_line(ArticleAssembly& assembly, InboundMessage& message,
                       std::string_view received, const GatewaySettings& gateway) {
  if (is_article_end(received)) return end_article(assembly, message);
  std::string_view line = unstuff_dot(received);
  if (assembly.phase == ArticlePhase::kBody) return append_body_line(message.text, line);
  if (line.empty()) return end_header(assembly, message);
  if (!is_newsgroups_line(line)) translate_header(line, message, gateway);
}
