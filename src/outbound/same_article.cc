#include "outbound/same_article.h"

#include <string>
#include <vector>

#include "mime/encoded_words.h"
#include "mime/mime_header.h"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> found;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_space(text[at])) ++at;
    size_t start = at;
    while (at < text.size() && !is_space(text[at])) ++at;
    if (at > start) found.push_back(text.substr(start, at - start));
  }
  return found;
}

// The body up to a tear line, which a copy from another gateway may keep.
std::string_view text_of(std::string_view body) {
  size_t at = 0;
  while (at < body.size()) {
    size_t end = body.find('\n', at);
    std::string_view line = body.substr(at, end == std::string_view::npos ? body.npos : end - at);
    if (line == "---" || line == "---\r" || line.starts_with("--- ")) return body.substr(0, at);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return body;
}

// CR LF as LF: a server may serve either.
std::string with_lf(std::string_view article) {
  std::string lf;
  lf.reserve(article.size());
  for (size_t i = 0; i < article.size(); ++i)
    if (!(article[i] == '\r' && i + 1 < article.size() && article[i + 1] == '\n')) lf += article[i];
  return lf;
}

struct ArticleText {
  std::string subject;
  std::string_view body;
};

ArticleText read_article(std::string_view article) {
  EntityParts parts = mime_split_entity(article);
  std::string subject = mime_header_value(mime_header_fields(parts.header), "Subject");
  return {encoded_words_decode(subject, "UTF-8"), text_of(parts.body)};
}

}  // namespace

bool same_article(std::string_view composed, std::string_view served) {
  std::string ours_lf = with_lf(composed);
  std::string theirs_lf = with_lf(served);
  ArticleText ours = read_article(ours_lf);
  ArticleText theirs = read_article(theirs_lf);
  return words(ours.subject) == words(theirs.subject) && words(ours.body) == words(theirs.body);
}
