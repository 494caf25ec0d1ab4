#include "inbound/header_translate.h"

#include <algorithm>
#include <cstring>

#include "mime/charset.h"
#include "mime/encoded_words.h"
#include "msgbase/fido_address.h"
#include "settings/ascii.h"

namespace {

constexpr size_t npos = std::string_view::npos;

// The separator at which a long value is split into several kludges.
char kludge_separator(std::string_view name) {
  if (name.starts_with("Path")) return '!';
  if (name.starts_with("Followup-To")) return ',';
  return ' ';
}

// Where to split a value that is too long for one kludge: the last
// separator that keeps the piece within the width, else the first one after
// it; npos when the value holds no separator there.
size_t kludge_cut(std::string_view rest, size_t name_length, char separator) {
  if (name_length > kKludgeSplitWidth) return rest.rfind(separator);
  size_t width = kKludgeSplitWidth - name_length;
  size_t within = width == 0 ? npos : rest.rfind(separator, width - 1);
  return within != npos ? within : rest.find(separator, width);
}

// The text after `open` up to the next `close` (or the line's end); none
// when the line holds no `open`.
std::optional<std::string_view> bracketed(std::string_view line, char open, char close) {
  size_t start = line.find(open);
  if (start == npos) return std::nullopt;
  std::string_view inside = line.substr(start + 1);
  return inside.substr(0, inside.find(close));
}

// A long From or X-To value: the full name of "address (Full Name)", else
// the address of "Full Name <address>", else the value's start.
std::string_view name_of_long_value(std::string_view line, std::string_view value) {
  if (auto name = bracketed(line, '(', ')')) return *name;
  if (auto address = bracketed(line, '<', '>')) return *address;
  return value;
}

// The decimal number at `at` as the C library reads one: white space and a
// sign may lead, reading stops at the first non-digit, no digits give 0.
// Positions past the end read as no digits; huge numbers saturate.
long number_at(std::string_view text, size_t at) {
  size_t i = std::min(at, text.size());
  while (i < text.size() && is_c_space(text[i])) ++i;
  bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  long value = 0;
  for (; i < text.size() && is_ascii_digit(text[i]); ++i)
    value = std::min(value * 10 + (text[i] - '0'), 1'000'000'000L);
  return negative ? -value : value;
}

// 1..12 for the month name at `at`, compared exactly; 0 for anything else.
int month_at(std::string_view text, size_t at) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (at + 3 > text.size()) return 0;
  for (int i = 0; i < 12; ++i)
    if (text.substr(at, 3) == kMonths[i]) return i + 1;
  return 0;
}

bool within(long value, long low, long high) { return value >= low && value <= high; }

// The years a message header holds: seven bits counted from 1980.
constexpr long kFirstHeaderYear = 1980;
constexpr long kLastHeaderYear = 2107;

int days_in_month(int month, long year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

void set_origin_from_organization(InboundMessage& message, std::string_view field, int32_t limit) {
  std::string organization = header_text(field, message.charsets);
  // A negative limit (a very long gateway address) cuts nothing, as for the
  // origin of posted articles.
  std::string_view origin = organization;
  if (limit >= 0) origin = charset_cut(origin, static_cast<size_t>(limit), message.charsets.area);
  inbound_set_origin(message, origin);
}

// A name or the subject into its fixed field, cut between two characters.
void put_text_field(char* field, size_t size, std::string_view text,
                    const ImportCharsets& charsets) {
  put_fixed_field(field, size, charset_cut(text, size - 1, charsets.area));
}

}  // namespace

void add_rfc_kludge(GrowBuffer& control, std::string_view name, std::string_view value) {
  grow_buffer_append(control, "\x01RFC-");
  grow_buffer_append(control, name);
  grow_buffer_append(control, " ");
  grow_buffer_append(control, value);
}

void add_header_kludges(GrowBuffer& control, std::string_view line) {
  size_t space = line.find(' ');
  if (space == npos) return;
  std::string_view name = line.substr(0, space);
  std::string_view rest = line.substr(space + 1);
  char separator = kludge_separator(name);
  while (!rest.empty()) {
    size_t cut = name.size() + rest.size() < kKludgeSplitWidth
                     ? npos
                     : kludge_cut(rest, name.size(), separator);
    if (cut == npos) {
      add_rfc_kludge(control, name, rest);
      return;
    }
    add_rfc_kludge(control, name, rest.substr(0, cut));
    rest = rest.substr(cut + 1);
  }
}

std::string header_text(std::string_view value, const ImportCharsets& charsets) {
  std::string utf8 = encoded_words_decode(value, charsets.news);
  std::optional<CharsetConversion> shown = charset_convert(utf8, "UTF-8", charsets.area);
  return shown ? std::move(shown->text) : utf8;
}

void extract_name(char* field, size_t width, std::string_view header, InboundMessage& message) {
  std::string shown = header_text(header, message.charsets);
  std::string_view line = shown;
  size_t colon = line.find(':');
  std::string_view value = colon == npos ? line : line.substr(colon + 1);
  value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
  std::string_view name = value.size() < width ? value : name_of_long_value(line, value);
  put_text_field(field, width, name, message.charsets);
  for (size_t end = std::strlen(field); end > 0 && field[end - 1] == ' '; --end) field[end - 1] = '\0';
  grow_buffer_append(message.text, line);
  grow_buffer_append(message.text, "\r");
}

std::optional<std::tm> read_article_date(std::string_view line) {
  size_t comma = line.find(',');
  size_t p = std::min(comma == npos ? size_t{6} : comma + 2, line.size());
  long day = number_at(line, p);
  if (!within(day, 1, 31)) return std::nullopt;
  size_t space = line.find(' ', p);
  if (space == npos) return std::nullopt;
  p = space + 1;
  int month = month_at(line, p);
  if (month == 0) return std::nullopt;
  long year = number_at(line, p + 4);
  size_t time_at = p + 9;
  if (within(year, 0, 99)) {
    year += year + 1900 < 1980 ? 2000 : 1900;
    time_at = p + 7;
  } else if (!within(year, kFirstHeaderYear, kLastHeaderYear)) {
    return std::nullopt;
  }
  if (day > days_in_month(month, year)) return std::nullopt;
  long hour = number_at(line, time_at);
  long minute = number_at(line, time_at + 3);
  long second = number_at(line, time_at + 6);
  if (!within(hour, 0, 23) || !within(minute, 0, 60) || !within(second, 0, 60)) return std::nullopt;
  std::tm date = {};
  date.tm_mday = static_cast<int>(day);
  date.tm_mon = month - 1;
  date.tm_year = static_cast<int>(year - 1900);
  date.tm_hour = static_cast<int>(hour);
  date.tm_min = static_cast<int>(minute);
  date.tm_sec = static_cast<int>(second);
  return date;
}

void parse_article_date(std::string_view line, DateStamp& date_written) {
  if (auto date = read_article_date(line)) date_written = pack_date_stamp(*date);
}

bool is_decoded_mime_field(std::string_view line) {
  for (std::string_view name : {"Content-Type:", "Content-Transfer-Encoding:", "MIME-Version:"})
    if (ascii_starts_with_any_case(line, name)) return true;
  return false;
}

void translate_header(std::string_view line, InboundMessage& message,
                      const GatewaySettings& gateway) {
  translate_header_field(line, line, message, gateway);
}

void translate_header_field(std::string_view line, std::string_view field, InboundMessage& message,
                            const GatewaySettings& gateway) {
  if (line.starts_with("From: "))
    return extract_name(message.from_name, kFromNameSize, field, message);
  if (line.starts_with("X-To: ") || line.starts_with("X-Comment-To: "))
    return extract_name(message.to_name, kToNameSize, field, message);
  if (line.starts_with("Subject: "))
    return put_text_field(message.subject, kSubjectSize,
                          header_text(field.substr(9), message.charsets), message.charsets);
  if (line.starts_with("Lines: ")) return;
  if (line.starts_with("Organization: "))
    set_origin_from_organization(message, field.substr(14), gateway.origin_limit);
  if (line.starts_with("Date: ")) parse_article_date(line, message.date_written);
  add_header_kludges(message.control, line);
}
