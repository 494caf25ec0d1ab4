#include "mime/mime_header.h"

#include <map>
#include <optional>

#include "mime/charset.h"
#include "settings/ascii.h"

namespace {

// Parameters after this many are ignored: no real header has that many,
// and a hostile one cannot make the look-ups grow without end. RFC 2231
// section numbers have at most three digits for the same reason.
constexpr size_t kParameterMax = 64;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string lowered(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = ascii_lower(c);
  return result;
}

// '*', '%' and the single quote are not in this set, so a name with section marks such as
// filename*0* is read as one token and split later.
bool is_tspecial(char c) { return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos; }
// Printable ASCII only: an 8-bit byte ends a token.
bool is_token_char(char c) { return c > ' ' && c < 0x7f && !is_tspecial(c); }

// Neither method moves the cursor. peek does not check for the end, so done has to be tested
// first.
struct Cursor {
  std::string_view text;
  size_t at = 0;
  bool done() const { return at >= text.size(); }
  char peek() const { return text[at]; }
};

// Must be called with the cursor on the opening parenthesis. Depth counts nesting: "(a (b))" goes
// 1, 2, 1, 0 and the loop ends just past the last parenthesis. A comment left open runs to the end
// of the text.
void skip_comment(Cursor& c) {
  int depth = 0;
  do {
    char ch = c.peek();
    if (ch == '\\') ++c.at;
    else if (ch == '(') ++depth;
    else if (ch == ')') --depth;
    ++c.at;
  } while (depth > 0 && !c.done());
}

// Blanks, line ends and comments.
void skip_space(Cursor& c) {
  while (!c.done()) {
    char ch = c.peek();
    if (is_blank(ch) || ch == '\r' || ch == '\n') ++c.at;
    else if (ch == '(') skip_comment(c);
    else break;
  }
}

// Empty when the cursor is not on a token character, and then the cursor has not moved. A loop
// that calls this must step on by itself.
std::string read_token(Cursor& c) {
  size_t begin = c.at;
  while (!c.done() && is_token_char(c.peek())) ++c.at;
  return std::string(c.text.substr(begin, c.at - begin));
}

// A quoted string without its quotes and escapes; an unterminated one runs
// to the end of the value.
std::string read_quoted(Cursor& c) {
  std::string result;
  ++c.at;
  while (!c.done() && c.peek() != '"') {
    // A backslash is dropped and the character after it taken literally, so \" does not end the
    // string. A backslash that is the last character has nothing to escape and is kept.
    if (c.peek() == '\\' && c.at + 1 < c.text.size()) ++c.at;
    result += c.peek();
    ++c.at;
  }
  // Steps over the closing quote, which is absent when the string ran to the end.
  if (!c.done()) ++c.at;
  return result;
}

// A parameter value: quoted, or anything up to a semicolon, blank or
// comment (mailers put "/", "@" and 8-bit bytes in unquoted values).
std::string read_value(Cursor& c) {
  if (!c.done() && c.peek() == '"') return read_quoted(c);
  size_t begin = c.at;
  while (!c.done() && c.peek() != ';' && c.peek() != '(' && !is_blank(c.peek()) && c.peek() != '\r' &&
         c.peek() != '\n')
    ++c.at;
  return std::string(c.text.substr(begin, c.at - begin));
}

std::string percent_decoded(std::string_view text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    int high = text[i] == '%' && i + 2 < text.size() ? ascii_hex_value(text[i + 1]) : -1;
    int low = high >= 0 ? ascii_hex_value(text[i + 2]) : -1;
    if (low >= 0) {
      result += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      result += text[i];
    }
  }
  return result;
}

// One RFC 2231 parameter being put together from its sections.
struct SectionedParameter {
  // Ordered by section number, so sections may arrive in any order and still be walked from 0
  // upwards.
  std::map<int, std::pair<std::string, bool>> sections;  // number: value, extended
};

// "*", "*0", "*0*", "*12": the section number and whether the value is
// extended (charset'language'percent-encoded); none when malformed.
std::optional<std::pair<int, bool>> section_of(std::string_view marks) {
  if (marks == "*") return std::pair{0, true};
  // The marks begin with '*', so counting starts behind it. For "*12" digits ends at 3, the full
  // length, and the value is plain; for "*0*" it ends at 2 with one '*' left, which makes it
  // extended.
  size_t digits = 1;
  while (digits < marks.size() && marks[digits] >= '0' && marks[digits] <= '9') ++digits;
  std::string_view number = marks.substr(1, digits - 1);
  bool extended = digits + 1 == marks.size() && marks[digits] == '*';
  // At most three digits also keeps stoi within range, and the loop above let nothing but digits
  // through.
  if (number.empty() || number.size() > 3 || (digits != marks.size() && !extended)) return std::nullopt;
  return std::pair{std::stoi(std::string(number)), extended};
}

std::string to_utf8(const std::string& bytes, std::string_view charset) {
  // Without a known charset the bytes are handed back unconverted.
  if (charset.empty() || !charset_known(charset)) return bytes;
  return charset_convert(bytes, charset, "UTF-8")->text;
}

// The sections in order from 0 up to the first one missing.
std::string assembled(const SectionedParameter& parameter) {
  std::string bytes;
  std::string charset;
  int expected = 0;
  for (const auto& [number, piece] : parameter.sections) {
    // The first gap ends the value: with sections 0 and 2, expected is 1 when 2 comes up, so only
    // section 0 is used.
    if (number != expected++) break;
    std::string_view value = piece.first;
    // Only an extended section 0 can carry the charset'language' prefix. The language is dropped.
    // With fewer than two quotes the whole text counts as value and no charset is set.
    if (piece.second && number == 0) {
      size_t first_quote = value.find('\'');
      size_t second_quote = first_quote == std::string_view::npos ? first_quote : value.find('\'', first_quote + 1);
      if (second_quote != std::string_view::npos) {
        charset = value.substr(0, first_quote);
        value = value.substr(second_quote + 1);
      }
    }
    // Percent signs are decoded in extended sections only; plain ones are taken literally. Bytes
    // are joined before the charset conversion, since a character may be split between sections,
    // as in %C3 ending one and %BC starting the next.
    bytes += piece.second ? percent_decoded(value) : std::string(value);
  }
  return to_utf8(bytes, charset);
}

// Replaces the value where the name already stands, so the parameter keeps its position; otherwise
// appends.
void set_parameter(std::vector<MimeParameter>& parameters, const std::string& name, std::string value) {
  for (MimeParameter& parameter : parameters) {
    if (parameter.name == name) {
      parameter.value = std::move(value);
      return;
    }
  }
  parameters.push_back({name, std::move(value)});
}

void read_parameters(Cursor& c, MimeValue& result) {
  // The map sorts by name, so the order of first appearance is kept separately.
  std::vector<std::string> sectioned_order;
  std::map<std::string, SectionedParameter> sectioned;
  while (true) {
    skip_space(c);
    if (c.done()) break;
    if (c.peek() == ';') {
      ++c.at;
      continue;
    }
    std::string name = lowered(read_token(c));
    if (name.empty()) {  // garbage: step over it
      ++c.at;
      continue;
    }
    skip_space(c);
    // A name without '=' is dropped. The cursor already stands behind it, so the next round reads
    // on from there and a missing semicolon does no harm.
    if (c.done() || c.peek() != '=') continue;
    ++c.at;
    skip_space(c);
    std::string value = read_value(c);
    // Checked after the value has been read; otherwise the next round would take the value for a
    // name. A sectioned name counts once however many sections it has. At the limit, further
    // sections of a name already seen are ignored too.
    if (result.parameters.size() + sectioned.size() >= kParameterMax) continue;
    size_t star = name.find('*');
    std::optional<std::pair<int, bool>> section =
        star == std::string::npos ? std::nullopt : section_of(std::string_view(name).substr(star));
    // Plain names and names with malformed marks end up here, the latter keeping their marks, as
    // in "filename*x". The first of several equal names wins.
    if (!section) {
      bool seen = false;
      for (const MimeParameter& parameter : result.parameters) seen = seen || parameter.name == name;
      if (!seen) result.parameters.push_back({name, std::move(value)});
      continue;
    }
    std::string base = name.substr(0, star);
    if (!sectioned.count(base)) sectioned_order.push_back(base);
    // emplace keeps the first value when a section number is repeated.
    sectioned[base].sections.emplace(section->first, std::pair{std::move(value), section->second});
  }
  // Done after the scan, so a sectioned parameter replaces a plain one whichever of them came
  // first in the text.
  for (const std::string& base : sectioned_order) set_parameter(result.parameters, base, assembled(sectioned[base]));
}

// True when a non-empty run of token characters stands before the first colon.
bool looks_like_field(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (char c : line.substr(0, colon))
    if (!is_token_char(c)) return false;
  return true;
}

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

std::vector<HeaderField> mime_header_fields(std::string_view block) {
  std::vector<HeaderField> fields;
  size_t at = 0;
  while (at < block.size()) {
    size_t end = block.find('\n', at);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = without_cr(block.substr(at, end - at));
    at = end + 1;
    if (line.empty()) continue;
    // A continuation is appended with its leading blank, which keeps the words on both sides
    // apart. With no field before it, it is dropped.
    if (is_blank(line[0])) {
      if (!fields.empty()) fields.back().value += line;
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
    fields.push_back({std::string(name), std::string(line.substr(colon + 1))});
  }
  // Trimmed only after all lines are joined: in "Subject:" followed by "  folded" the leading
  // blanks come from the continuation line.
  for (HeaderField& field : fields) {
    size_t start = field.value.find_first_not_of(" \t");
    field.value.erase(0, start == std::string::npos ? field.value.size() : start);
  }
  return fields;
}

std::string mime_header_value(const std::vector<HeaderField>& fields, std::string_view name) {
  for (const HeaderField& field : fields)
    if (ascii_equal_any_case(field.name, name)) return field.value;
  return "";
}

// Both parts are views into the entity, so its text must outlive them. The header keeps the line
// end of its last field, and the empty line belongs to neither part.
EntityParts mime_split_entity(std::string_view entity) {
  size_t at = 0;
  while (at < entity.size()) {
    size_t end = entity.find('\n', at);
    std::string_view line = without_cr(entity.substr(at, end == std::string_view::npos ? end : end - at));
    if (line.empty()) {
      size_t body = end == std::string_view::npos ? entity.size() : end + 1;
      return {entity.substr(0, at), entity.substr(body)};
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  // No empty line was found, so the first line alone decides. When there is no line end either,
  // find gives npos and the whole text is that line.
  size_t first_end = entity.find('\n');
  if (looks_like_field(without_cr(entity.substr(0, first_end)))) return {entity, {}};
  return {{}, entity};
}

MimeValue mime_value_parse(std::string_view value) {
  Cursor c{value};
  MimeValue result;
  skip_space(c);
  result.token = lowered(read_token(c));
  // Blanks and comments are allowed on both sides of the slash, so " text / plain " still gives
  // "text/plain".
  skip_space(c);
  if (!c.done() && c.peek() == '/') {
    ++c.at;
    skip_space(c);
    result.token += "/" + lowered(read_token(c));
  }
  read_parameters(c, result);
  return result;
}

std::string mime_parameter(const MimeValue& value, std::string_view name) {
  for (const MimeParameter& parameter : value.parameters)
    if (ascii_equal_any_case(parameter.name, name)) return parameter.value;
  return "";
}
