#include "mime/html_text.h"

#include <optional>

#include "settings/ascii.h"

namespace {

// Bounds the search for ';' too, so a lone '&' in running text costs a short look ahead, not a
// scan to the end.
constexpr size_t kEntityNameMax = 10;

// kLineBreak adds a line end every time, so two in a row leave an empty line; kNewLine adds one
// only when the current line has text.
enum class TagEffect { kNone, kLineBreak, kNewLine, kListItem, kParagraph, kCell, kPre, kDropContent };

struct TagRule {
  std::string_view name;
  TagEffect effect;
};

constexpr TagRule kTagRules[] = {
    {"br", TagEffect::kLineBreak},      {"p", TagEffect::kParagraph},     {"h1", TagEffect::kParagraph},
    {"h2", TagEffect::kParagraph},      {"h3", TagEffect::kParagraph},    {"h4", TagEffect::kParagraph},
    {"h5", TagEffect::kParagraph},      {"h6", TagEffect::kParagraph},    {"blockquote", TagEffect::kParagraph},
    {"ul", TagEffect::kParagraph},      {"ol", TagEffect::kParagraph},    {"table", TagEffect::kParagraph},
    {"hr", TagEffect::kParagraph},      {"pre", TagEffect::kPre},         {"div", TagEffect::kNewLine},
    {"tr", TagEffect::kNewLine},        {"dt", TagEffect::kNewLine},      {"dd", TagEffect::kNewLine},
    {"li", TagEffect::kListItem},       {"td", TagEffect::kCell},         {"th", TagEffect::kCell},
    {"script", TagEffect::kDropContent}, {"style", TagEffect::kDropContent}, {"head", TagEffect::kDropContent},
    {"title", TagEffect::kDropContent},
};

struct NamedEntity {
  std::string_view name;
  char32_t code_point;
};

// Names are matched with their case as written. Code point 0 marks an entity that yields no text.
constexpr NamedEntity kEntities[] = {
    {"amp", U'&'},      {"lt", U'<'},        {"gt", U'>'},        {"quot", U'"'},      {"apos", U'\''},
    {"nbsp", U' '},     {"copy", U'\u00a9'}, {"reg", U'\u00ae'},  {"mdash", U'\u2014'}, {"ndash", U'\u2013'},
    {"hellip", U'\u2026'}, {"laquo", U'\u00ab'}, {"raquo", U'\u00bb'}, {"euro", U'\u20ac'}, {"shy", 0},
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Expects a code point up to 0x10FFFF that is no surrogate, which entity_at ensures. U+20AC takes
// the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

struct TextOut {
  std::string text;
  // White space seen but not yet written. A run of it becomes one space, and only once more text
  // follows on the same line, so folded blanks never start or end a line.
  bool pending_space = false;
  // A depth, not a flag, so that an inner </pre> does not end the outer block.
  int pre_depth = 0;

  bool at_line_start() const { return text.empty() || text.back() == '\n'; }
  void line_break() {
    text += '\n';
    pending_space = false;
  }
  void new_line() {
    if (!at_line_start()) text += '\n';
    pending_space = false;
  }
  // Leaves one empty line, however many paragraph tags meet: "a" becomes "a\n\n", and a second
  // call adds nothing. At the very start of the output it writes nothing.
  void paragraph() {
    new_line();
    if (!text.empty() && text.size() >= 2 && text[text.size() - 2] != '\n') text += '\n';
  }
  void word_text(std::string_view piece) {
    if (pending_space && !at_line_start()) text += ' ';
    pending_space = false;
    text += piece;
  }
};

// The character an entity at `at` ("&...;") stands for, and its length.
std::optional<std::pair<char32_t, size_t>> entity_at(std::string_view html, size_t at) {
  size_t semicolon = html.substr(at, kEntityNameMax + 2).find(';');
  if (semicolon == std::string_view::npos || semicolon < 2) return std::nullopt;
  std::string_view name = html.substr(at + 1, semicolon - 1);
  size_t length = semicolon + 1;
  if (name[0] == '#') {
    bool hex = name.size() > 1 && ascii_lower(name[1]) == 'x';
    std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 7) return std::nullopt;
    char32_t value = 0;
    for (char c : digits) {
      int digit = hex ? ascii_hex_value(c) : is_ascii_digit(c) ? c - '0' : -1;
      if (digit < 0) return std::nullopt;
      value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
    }
    bool character = value > 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
    return std::pair{character ? value : U'?', length};
  }
  for (const NamedEntity& entity : kEntities)
    if (entity.name == name) return std::pair{entity.code_point, length};
  return std::nullopt;
}

void append_character(TextOut& out, char32_t cp) {
  if (cp == 0) return;  // &shy;
  if (cp < 0x20 && cp != '\t' && cp != '\n') return;
  std::string piece;
  append_utf8(piece, cp);
  out.word_text(piece);
}

TagEffect effect_of(std::string_view name) {
  for (const TagRule& rule : kTagRules)
    if (rule.name == name) return rule.effect;
  return TagEffect::kNone;
}

// Opening and closing tags act alike except for pre and list items. Cells only ask for a space, so
// "<td>a</td><td>b</td>" gives "a b".
void apply_tag(TextOut& out, TagEffect effect, bool closing) {
  switch (effect) {
    case TagEffect::kLineBreak:
      out.line_break();
      break;
    case TagEffect::kParagraph:
      out.paragraph();
      break;
    case TagEffect::kPre:
      out.paragraph();
      // A stray </pre> must not take the depth below zero, or the next <pre> would not count as
      // open.
      out.pre_depth += closing ? (out.pre_depth > 0 ? -1 : 0) : 1;
      break;
    case TagEffect::kNewLine:
      out.new_line();
      break;
    case TagEffect::kListItem:
      out.new_line();
      if (!closing) out.text += "* ";
      break;
    case TagEffect::kCell:
      out.pending_space = true;
      break;
    case TagEffect::kNone:
    case TagEffect::kDropContent:
      break;
  }
}

struct Converter {
  std::string_view html;
  std::string lowered;  // the input in lower case, for tag names and closing tags
  TextOut out;
  bool tags_end = false;  // no '>' after some point: every later '<' is text
  size_t at = 0;

  void text_byte(char c) {
    if (out.pre_depth > 0) {
      // Line ends inside pre are kept, so CR LF has to shrink to a bare '\n'.
      if (c == '\r') return;
      out.pending_space = false;
      out.text += c;
    } else if (is_space(c)) {
      out.pending_space = true;
    } else {
      out.word_text(std::string_view(&c, 1));
    }
  }

  // Skips to just past `terminator` from `from`; to the end when it is missing.
  void skip_past(std::string_view terminator, size_t from) {
    size_t found = lowered.find(terminator, from);
    at = found == std::string::npos ? html.size() : found + terminator.size();
  }

  // What a <script> or the like holds, up to and with its closing tag.
  void drop_content(std::string_view name) {
    // Runs with `at` already past the opening tag. Without a closing tag the rest of the input is
    // dropped.
    size_t closing = lowered.find("</" + std::string(name), at);
    size_t end = closing == std::string::npos ? closing : lowered.find('>', closing);
    at = end == std::string::npos ? html.size() : end + 1;
  }

  void take_markup() {
    std::string_view rest = std::string_view(lowered).substr(at);
    // Tested before ordinary tags because a comment may itself contain '>'.
    if (rest.substr(0, 4) == "<!--") return skip_past("-->", at + 4);
    bool closing = rest.size() > 1 && rest[1] == '/';
    size_t name_begin = at + 1 + (closing ? 1 : 0);
    size_t name_end = name_begin;
    while (name_end < lowered.size() && is_alnum(lowered[name_end])) ++name_end;
    bool declaration = rest.size() > 1 && (rest[1] == '!' || rest[1] == '?');
    // No name after '<', as in "a < b", means plain text: only the '<' is consumed here and what
    // follows is read normally.
    if (tags_end || (name_end == name_begin && !declaration)) {
      text_byte('<');
      ++at;
      return;
    }
    size_t tag_end = lowered.find('>', name_end);
    if (tag_end == std::string::npos) {
      // `at` never goes back, so later searches would fail as well; remembering this saves
      // scanning to the end for each further '<'.
      tags_end = true;
      text_byte('<');
      ++at;
      return;
    }
    std::string_view name = std::string_view(lowered).substr(name_begin, name_end - name_begin);
    at = tag_end + 1;
    if (declaration) return;
    TagEffect effect = effect_of(name);
    bool self_closed = lowered[tag_end - 1] == '/';
    // A self-closed tag has no content to drop; looking for its closing tag could swallow the text
    // after it.
    if (effect == TagEffect::kDropContent && !closing && !self_closed) return drop_content(name);
    apply_tag(out, effect, closing);
  }

  void take_entity() {
    std::optional<std::pair<char32_t, size_t>> entity = entity_at(html, at);
    // Not an entity, as in "AT&T": the '&' is kept and reading goes on with the next byte.
    if (!entity) {
      text_byte('&');
      ++at;
      return;
    }
    at += entity->second;
    if (entity->first == U' ' && out.pre_depth == 0) {
      out.word_text(" ");  // &nbsp; is a space that is not folded away
      return;
    }
    append_character(out, entity->first);
  }

  std::string run() {
    while (at < html.size()) {
      char c = html[at];
      if (c == '<') {
        take_markup();
      } else if (c == '&') {
        take_entity();
      } else {
        text_byte(c);
        ++at;
      }
    }
    while (!out.text.empty() && is_space(out.text.back())) out.text.pop_back();
    // Output ends in exactly one line end, or is empty when no text was found.
    if (!out.text.empty()) out.text += '\n';
    return std::move(out.text);
  }
};

}  // namespace

std::string html_to_text(std::string_view html) {
  Converter converter;
  converter.html = html;
  converter.lowered = std::string(html);
  for (char& c : converter.lowered) c = ascii_lower(c);
  return converter.run();
}
