#include "outbound/article.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>

#include "mime/charset.h"
#include "mime/encoded_words.h"
#include "mime/mime_article.h"
#include "outbound/body_text.h"
#include "settings/ascii.h"

namespace {

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A fixed header field, read up to its first zero byte or its end.
std::string_view field_text(const char* field, size_t size) {
  return std::string_view(field, strnlen(field, size));
}

// "Name: value\n", cut so that it fits the 512-byte line buffer with its
// line end and zero byte.
void append_header_line(GrowBuffer& article, std::string_view name, std::string_view value) {
  std::string line = std::string(name) + ": " + without_line_breaks(value);
  if (line.size() > kComposedArticleLineSize - 2) line.resize(kComposedArticleLineSize - 2);
  line += '\n';
  buffer_append(article, line.data(), static_cast<uint32_t>(line.size()));
}

// A header field as the mime unit folds it, within 998 bytes a line and so
// longer than the line buffer may hold: appended as it is, with its LF.
void append_folded_header(GrowBuffer& article, const std::string& field) {
  buffer_append(article, field.data(), static_cast<uint32_t>(field.size()));
  buffer_append(article, "\n", 1);
}

bool is_blank_or_tab(char c) { return c == ' ' || c == '\t'; }

std::string_view without_surrounding_blanks(std::string_view text) {
  while (!text.empty() && is_blank_or_tab(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank_or_tab(text.back())) text.remove_suffix(1);
  return text;
}

// The header's subject in UTF-8; kNoSubject when it holds only blanks.
std::string subject_text(const XMSG& header, std::string_view charset) {
  std::string subject = without_line_breaks(field_text(header.subj, sizeof header.subj));
  if (without_surrounding_blanks(subject).empty()) return kNoSubject;
  return charset_to_utf8(subject, charset).text;
}

struct ArticleSender {
  std::string address;       // ASCII
  std::string display_name;  // UTF-8, empty when the address says it all
};

ArticleSender article_sender(std::string_view from_name, std::string_view charset,
                             std::string_view domain) {
  std::string name = charset_to_utf8(from_name, charset).text;
  if (charset_is_ascii(name)) return {make_from_address(name, domain), ""};
  std::string transliterated = charset_convert(name, "UTF-8", "ASCII")->text;
  ArticleSender sender{make_from_address(transliterated, domain), ""};
  if (name.find('@') == std::string::npos) sender.display_name = without_surrounding_blanks(name);
  return sender;
}

// The addressee in UTF-8; none for a message to All (in any case) or to
// no one.
std::optional<std::string> addressee_text(const XMSG& header, std::string_view charset) {
  std::string to = without_line_breaks(field_text(header.to, sizeof header.to));
  std::string_view name = without_surrounding_blanks(to);
  if (name.empty() || ascii_equal_any_case(name, "All")) return std::nullopt;
  return charset_to_utf8(name, charset).text;
}

// The origin text in UTF-8: as it is when it reads as UTF-8, else in the
// message's set.
std::string organization_text(std::string_view origin, std::string_view charset) {
  std::string clean = without_line_breaks(origin);
  return charset_to_utf8(clean, charset_for_undeclared(clean, charset)).text;
}

}  // namespace

std::string without_line_breaks(std::string_view value) {
  std::string clean(value);
  for (char& c : clean) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return clean;
}

std::string format_article_date(std::time_t now, char date_style) {
  std::tm t;
  char text[64];
  if (date_style == 's') {
    localtime_r(&now, &t);
    std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d", kDayNames[t.tm_wday],
                  kMonthNames[t.tm_mon], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
  } else {
    gmtime_r(&now, &t);
    std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d GMT", kDayNames[t.tm_wday],
                  t.tm_mday, kMonthNames[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  }
  return text;
}

ComposedArticle compose_article(GrowBuffer& article, std::string_view group_name,
                                const XMSG& header, const char* text, int32_t text_length,
                                const ArticleStamp& stamp, const GatewaySettings& gateway,
                                char date_style, std::string_view charset) {
  const std::string& domain = gateway.domain;
  std::string from_name = without_line_breaks(field_text(header.from, sizeof header.from));
  ArticleSender sender = article_sender(from_name, charset, domain);
  ComposedArticle composed{0, sender.address};

  // Converted whole: std::string keeps a zero byte after the text, as the
  // line splitter wants.
  Utf8Text body = charset_to_utf8(std::string_view(text, static_cast<size_t>(text_length)), charset);
  int32_t body_length = static_cast<int32_t>(std::min<size_t>(body.text.size(), INT32_MAX));
  bool sent_ascii = body_is_ascii(body.text.data(), body_length);

  article.length = 0;
  append_header_line(article, "Newsgroups", group_name);
  append_folded_header(article, encoded_words_address_header("From", sender.display_name, sender.address));
  append_folded_header(article, encoded_words_header("Subject", subject_text(header, charset)));
  if (std::optional<std::string> addressee = addressee_text(header, charset))
    append_folded_header(article, encoded_words_header("X-Comment-To", *addressee));
  if (!gateway.origin.empty()) {
    append_folded_header(article,
                         encoded_words_header("Organization", organization_text(gateway.origin, charset)));
  }
  append_header_line(article, "Message-ID", stamp.message_id);
  if (!stamp.references.empty())
    append_folded_header(article, "References: " + without_line_breaks(stamp.references));
  append_header_line(article, "Date", format_article_date(stamp.now, date_style));
  std::string mime_lines = mime_article_headers(sent_ascii);
  buffer_append(article, mime_lines.data(), static_cast<uint32_t>(mime_lines.size()));
  buffer_append(article, "\n", 1);
  append_body(article, body.text.data(), body_length);
  buffer_append(article, "\n", 1);
  composed.length = static_cast<uint32_t>(article.length);
  return composed;
}
