#include "mime/encoded_words.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "mime/charset.h"
#include "mime/transfer_encoding.h"
#include "settings/ascii.h"

namespace {

// A set name longer than this is no set name: the word is left as it is.
constexpr size_t kCharsetNameMax = 64;

constexpr std::string_view kEncodedCharset = "UTF-8";
// "=?UTF-8?Q?" and "?=" around the encoded text.
constexpr size_t kWordOverhead = 2 + kEncodedCharset.size() + 3 + 2;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_printable_ascii(char c) { return c > ' ' && c < 0x7f; }

// ---- Decoding ----

struct EncodedWord {
  size_t end;           // just past its "?="
  std::string charset;  // without an RFC 2231 language ("UTF-8*en")
  std::string bytes;    // decoded, still in `charset`
};

std::optional<std::string> decode_q(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      bytes += ' ';
    } else if (text[i] == '=') {
      int high = i + 1 < text.size() ? ascii_hex_value(text[i + 1]) : -1;
      int low = i + 2 < text.size() ? ascii_hex_value(text[i + 2]) : -1;
      if (high < 0 || low < 0) return std::nullopt;
      bytes += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

std::optional<std::string> decode_b(std::string_view text) {
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
          c == '/' || c == '='))
      return std::nullopt;
  return transfer_decode_base64(text);
}

// The run of printable ASCII other than "?" from `at` on. Every scan stops
// at the next "?", so looking at each "=?" of a value stays linear.
size_t token_end(std::string_view value, size_t at) {
  while (at < value.size() && is_printable_ascii(value[at]) && value[at] != '?') ++at;
  return at;
}

// Whether iconv knows a set, asked once per set and value.
struct KnownSets {
  std::unordered_map<std::string, bool> answers;
  bool known(std::string_view charset) {
    auto [entry, added] = answers.try_emplace(std::string(charset));
    if (added) entry->second = charset_known(charset);
    return entry->second;
  }
};

// The encoded word that begins at `at` ("=?"), if one does.
std::optional<EncodedWord> parse_encoded_word(std::string_view value, size_t at, KnownSets& sets) {
  size_t charset_begin = at + 2;
  size_t charset_end = token_end(value, charset_begin);
  if (charset_end == charset_begin || charset_end - charset_begin > kCharsetNameMax) return std::nullopt;
  if (charset_end + 2 >= value.size() || value[charset_end] != '?' || value[charset_end + 2] != '?')
    return std::nullopt;
  char encoding = value[charset_end + 1];
  size_t text_begin = charset_end + 3;
  size_t text_end = token_end(value, text_begin);
  if (text_end + 1 >= value.size() || value[text_end] != '?' || value[text_end + 1] != '=') return std::nullopt;
  std::string_view text = value.substr(text_begin, text_end - text_begin);
  std::optional<std::string> bytes = encoding == 'Q' || encoding == 'q' ? decode_q(text)
                                     : encoding == 'B' || encoding == 'b' ? decode_b(text)
                                                                          : std::nullopt;
  std::string_view charset = value.substr(charset_begin, charset_end - charset_begin);
  charset = charset.substr(0, charset.find('*'));
  if (!bytes || !sets.known(charset)) return std::nullopt;
  return EncodedWord{text_end + 2, std::string(charset), std::move(*bytes)};
}

// Encoded words waiting to be converted: adjacent words of one set are
// converted together.
struct PendingWords {
  std::string charset;
  std::string bytes;
  bool active = false;
};

void flush_words(PendingWords& pending, std::string& out) {
  if (!pending.active) return;
  std::optional<CharsetConversion> utf8 = charset_convert(pending.bytes, pending.charset, "UTF-8");
  if (utf8) out += utf8->text;
  pending = PendingWords{};
}

void append_plain(std::string_view text, std::string_view raw_charset, std::string& out) {
  if (charset_is_valid_utf8(text)) {
    out += text;
    return;
  }
  std::optional<CharsetConversion> utf8 = charset_convert(text, raw_charset, "UTF-8");
  if (!utf8) utf8 = charset_convert(text, "UTF-8", "UTF-8");
  out += utf8->text;
}

bool all_blank(std::string_view text) { return std::all_of(text.begin(), text.end(), is_blank); }

std::string unfolded(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  for (char c : value)
    if (c != '\r' && c != '\n') result += c;
  return result;
}

void blank_out_controls(std::string& text) {
  for (char& c : text)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) c = ' ';
}

// ---- Encoding ----

// A header being written line by line.
struct FoldedHeader {
  std::string text;
  size_t column = 0;
  bool line_has_value = false;  // a fold before the first piece would leave a line of blanks
  size_t limit = kHeaderLinePreferred;
};

void fold_line(FoldedHeader& header) {
  header.text += '\n';
  header.column = 0;
  header.line_has_value = false;
}

// Appends `piece` after the white space `separator`, folding before the
// separator when the piece would pass the limit. Without a separator there
// is no place to fold.
void append_piece(FoldedHeader& header, std::string_view separator, std::string_view piece) {
  if (!separator.empty() && header.line_has_value &&
      header.column + separator.size() + piece.size() > header.limit)
    fold_line(header);
  header.text += separator;
  header.text += piece;
  header.column += separator.size() + piece.size();
  header.line_has_value = true;
}

// Characters that stand for themselves in Q: those RFC 2047 allows even in
// a phrase, so one rule serves Subject and From.
bool is_q_literal(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' ||
         c == '*' || c == '+' || c == '-' || c == '/';
}

size_t q_length(std::string_view bytes) {
  size_t length = 0;
  for (char c : bytes) length += is_q_literal(c) || c == ' ' ? 1 : 3;
  return length;
}

size_t b_length(size_t bytes) { return (bytes + 2) / 3 * 4; }

std::string q_encoded(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (char c : bytes) {
    if (is_q_literal(c)) {
      text += c;
    } else if (c == ' ') {
      text += '_';
    } else {
      text += '=';
      text += kHex[static_cast<unsigned char>(c) >> 4];
      text += kHex[static_cast<unsigned char>(c) & 15];
    }
  }
  return text;
}

// The length of the UTF-8 character at the start of `text`; a byte that
// begins no well-formed character counts as one.
size_t character_length(std::string_view text) {
  unsigned char lead = static_cast<unsigned char>(text[0]);
  size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 1;
  if (length > text.size() || !charset_is_valid_utf8(text.substr(0, length))) return 1;
  return length;
}

struct WordBuilder {
  bool use_b;
  size_t encoded_length(std::string_view bytes) const {
    return kWordOverhead + (use_b ? b_length(bytes.size()) : q_length(bytes));
  }
  std::string word(std::string_view bytes) const {
    std::string text = use_b ? transfer_encode_base64(bytes) : q_encoded(bytes);
    return "=?" + std::string(kEncodedCharset) + (use_b ? "?B?" : "?Q?") + text + "?=";
  }
};

// The longest run of whole characters at the start of `text` whose word
// fits in `room` characters; at least one character.
size_t bytes_for_word(std::string_view text, const WordBuilder& builder, size_t room) {
  size_t taken = character_length(text);
  while (taken < text.size()) {
    size_t next = taken + character_length(text.substr(taken));
    if (builder.encoded_length(text.substr(0, next)) > room) break;
    taken = next;
  }
  return taken;
}

// `text` as encoded words, the first after `separator`, the others after a
// space (which decoders drop between encoded words).
void append_encoded(FoldedHeader& header, std::string_view separator, std::string_view text) {
  // Q unless it is more than a third longer than B: Q keeps mostly Latin
  // text readable in the raw header.
  WordBuilder builder{3 * q_length(text) > 4 * b_length(text.size())};
  while (!text.empty()) {
    std::string_view first_character = text.substr(0, character_length(text));
    size_t needed = builder.encoded_length(first_character);
    if (!separator.empty() && header.line_has_value &&
        header.column + separator.size() + needed > header.limit)
      fold_line(header);
    size_t used = header.column + separator.size();
    size_t room = used < header.limit ? std::min(kEncodedWordMax, header.limit - used) : 0;
    size_t taken = bytes_for_word(text, builder, std::max(room, needed));
    append_piece(header, separator, builder.word(text.substr(0, taken)));
    text.remove_prefix(taken);
    separator = " ";
  }
}

struct Token {
  std::string_view text;
  bool blank;  // a run of spaces and tabs
};

std::vector<Token> tokens_of(std::string_view value) {
  std::vector<Token> tokens;
  size_t at = 0;
  while (at < value.size()) {
    bool blank = is_blank(value[at]);
    size_t end = at;
    while (end < value.size() && is_blank(value[end]) == blank) ++end;
    tokens.push_back({value.substr(at, end - at), blank});
    at = end;
  }
  return tokens;
}

// A word must be encoded when it holds a byte outside printable ASCII, when
// a reader would take it for an encoded word, or when it is too long for
// any line; a run of blanks when it is too long to start a line with.
bool needs_encoding(const Token& token) {
  if (token.blank) return token.text.size() > kHeaderLinePreferred - 2;
  if (token.text.size() > kHeaderLineMax - 2) return true;
  if (token.text.find("=?") != std::string_view::npos) return true;
  return !std::all_of(token.text.begin(), token.text.end(), is_printable_ascii);
}

// The text of tokens[begin, end).
std::string_view span_of(const std::vector<Token>& tokens, size_t begin, size_t end) {
  const char* first = tokens[begin].text.data();
  const char* last = tokens[end - 1].text.data() + tokens[end - 1].text.size();
  return std::string_view(first, static_cast<size_t>(last - first));
}

// Plain tokens from `begin` to `end`, each word folded at the blanks before
// it. Blanks that end the value go with the last word, since a line of
// blanks alone cannot carry them.
void append_plain_tokens(FoldedHeader& header, const std::vector<Token>& tokens, size_t begin, size_t end) {
  std::string_view separator;
  for (size_t i = begin; i < end; ++i) {
    if (tokens[i].blank) {
      separator = tokens[i].text;
      continue;
    }
    bool blanks_end_value = i + 2 == tokens.size() && end == tokens.size();
    std::string_view word = blanks_end_value ? span_of(tokens, i, i + 2) : tokens[i].text;
    append_piece(header, separator, word);
    separator = {};
    if (blanks_end_value) return;
  }
  if (!separator.empty()) {  // blanks alone after the encoded stretch or the name
    header.text += separator;
    header.column += separator.size();
  }
}

void append_unstructured(FoldedHeader& header, std::string_view value) {
  std::vector<Token> tokens = tokens_of(value);
  size_t first = tokens.size();
  size_t last = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (!needs_encoding(tokens[i])) continue;
    first = std::min(first, i);
    last = i;
  }
  if (first == tokens.size()) {
    header.limit = kHeaderLineMax;
    append_plain_tokens(header, tokens, 0, tokens.size());
    return;
  }
  // Blanks that end the value cannot begin a line of their own: right
  // after the encoded stretch they are encoded with it.
  if (last + 2 == tokens.size() && tokens.back().blank) last = tokens.size() - 1;
  // The blanks in front of the encoded stretch separate it from the plain
  // words; they are where a fold may go.
  size_t plain_end = first > 0 && tokens[first - 1].blank ? first - 1 : first;
  append_plain_tokens(header, tokens, 0, plain_end);
  std::string_view separator = plain_end < first ? tokens[plain_end].text : std::string_view();
  append_encoded(header, separator, span_of(tokens, first, last + 1));
  append_plain_tokens(header, tokens, last + 1, tokens.size());
}

bool is_atext(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

std::string quoted_string(std::string_view phrase) {
  std::string quoted = "\"";
  for (char c : phrase) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

void append_phrase(FoldedHeader& header, std::string_view phrase) {
  bool printable = std::all_of(phrase.begin(), phrase.end(),
                               [](char c) { return is_printable_ascii(c) || is_blank(c); });
  bool too_long = phrase.size() > kHeaderLineMax / 2;
  if (!printable || too_long || phrase.find("=?") != std::string_view::npos) {
    append_encoded(header, " ", phrase);
    return;
  }
  bool atoms = std::all_of(phrase.begin(), phrase.end(), [](char c) { return is_atext(c) || is_blank(c); });
  if (atoms) {
    std::vector<Token> tokens = tokens_of(phrase);
    append_piece(header, " ", tokens[0].text);
    append_plain_tokens(header, tokens, 1, tokens.size());
  } else {
    append_piece(header, " ", quoted_string(phrase));
  }
}

// Bytes that are not UTF-8 become "?", so that every word holds characters.
std::string well_formed(std::string_view utf8) {
  return charset_convert(utf8, "UTF-8", "UTF-8")->text;
}

}  // namespace

std::string encoded_words_decode(std::string_view value, std::string_view raw_charset) {
  std::string text = unfolded(value);
  std::string_view rest = text;
  std::string out;
  PendingWords pending;
  KnownSets sets;
  size_t plain_begin = 0;
  for (size_t at = rest.find("=?"); at != std::string_view::npos;) {
    std::optional<EncodedWord> word = parse_encoded_word(rest, at, sets);
    if (!word) {
      at = rest.find("=?", at + 1);
      continue;
    }
    std::string_view between = rest.substr(plain_begin, at - plain_begin);
    bool joins = pending.active && all_blank(between);
    if (!joins || !charset_same(pending.charset, word->charset)) flush_words(pending, out);
    if (!joins) append_plain(between, raw_charset, out);
    if (!pending.active) pending = PendingWords{word->charset, "", true};
    pending.bytes += word->bytes;
    plain_begin = word->end;
    at = rest.find("=?", word->end);
  }
  flush_words(pending, out);
  append_plain(rest.substr(plain_begin), raw_charset, out);
  blank_out_controls(out);
  return out;
}

std::string encoded_words_header(std::string_view name, std::string_view utf8_value) {
  std::string value = well_formed(utf8_value);
  FoldedHeader header;
  header.text = std::string(name) + ": ";
  header.column = header.text.size();
  append_unstructured(header, value);
  return header.text;
}

std::string encoded_words_address_header(std::string_view name, std::string_view display_name,
                                         std::string_view address) {
  std::string name_text = well_formed(display_name);
  FoldedHeader header;
  header.text = std::string(name) + ":";
  header.column = header.text.size();
  std::string_view phrase = trimmed(name_text);
  if (phrase.empty()) {
    append_piece(header, " ", address);
    return header.text;
  }
  append_phrase(header, phrase);
  append_piece(header, " ", "<" + std::string(address) + ">");
  return header.text;
}
