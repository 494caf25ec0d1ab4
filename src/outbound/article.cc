#include "outbound/article.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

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

}  // namespace

std::string without_line_breaks(std::string_view value) {
  std::string clean(value);
  for (char& c : clean) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return clean;
}

std::string make_from_address(std::string_view from_name, std::string_view domain) {
  std::string address(from_name.substr(0, std::min(from_name.size(), kFromAddressMax)));
  while (!address.empty() && address.back() == ' ') address.pop_back();
  if (address.find('@') == std::string::npos) {
    address += '@';
    address += domain;
    if (address.size() > kFromAddressMax) address.resize(kFromAddressMax);
  }
  for (char& c : address) c = (c == ' ') ? '.' : ascii_lower(c);
  return address;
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
                                char date_style) {
  const std::string& domain = gateway.domain;
  std::string from_name = without_line_breaks(field_text(header.from, sizeof header.from));
  ComposedArticle composed{0, make_from_address(from_name, domain)};

  article.length = 0;
  append_header_line(article, "Newsgroups", group_name);
  append_header_line(article, "From", composed.from_address);
  append_header_line(article, "Subject", field_text(header.subj, sizeof header.subj));
  if (!gateway.origin.empty()) {
    append_header_line(article, "Organization", gateway.origin);
  }
  append_header_line(article, "Message-ID", stamp.message_id);
  append_header_line(article, "Date", format_article_date(stamp.now, date_style));
  buffer_append(article, "\n", 1);
  append_body(article, text, text_length);
  buffer_append(article, "\n", 1);
  composed.length = static_cast<uint32_t>(article.length);
  return composed;
}
