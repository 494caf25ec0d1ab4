#include "mime/charset.h"

#include <iconv.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace {

// How many bytes `text` begins with below 0x80. Eight bytes at a time:
// every article's text and header values are looked through.
size_t ascii_prefix_length(std::string_view text) {
  constexpr uint64_t kHighBits = 0x8080808080808080;
  size_t at = 0;
  for (uint64_t word; at + sizeof word <= text.size(); at += sizeof word) {
    std::memcpy(&word, text.data() + at, sizeof word);
    if ((word & kHighBits) != 0) break;
  }
  while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
  return at;
}

struct CharsetRow {
  const char* identifier;  // FTS-5003
  int level;
  const char* iconv_name;
  const char* keys;        // names it goes by (its identifier too), upper case, letters and digits only
};

// FTS-5003's identifiers (and the obsolete IBMPC, +7_FIDO and MAC), with
// the names MIME and iconv give the same sets. The 7-bit national sets of
// level 1 are here too: they are no ASCII, '[' is a letter in them.
constexpr CharsetRow kCharsets[] = {
    {"ASCII", kChrsLevelAscii, "US-ASCII", " ASCII USASCII ANSIX341968 ISO646US US IBM367 CP367 "},
    {"LATIN-1", kChrsLevel8Bit, "ISO-8859-1", " LATIN1 ISO88591 ISO885911987 L1 IBM819 CP819 "},
    {"LATIN-2", kChrsLevel8Bit, "ISO-8859-2", " LATIN2 ISO88592 L2 "},
    {"LATIN-5", kChrsLevel8Bit, "ISO-8859-9", " LATIN5 ISO88599 L5 "},
    {"LATIN-9", kChrsLevel8Bit, "ISO-8859-15", " LATIN9 LATIN0 ISO885915 "},
    {"CP437", kChrsLevel8Bit, "CP437", " CP437 IBM437 437 IBMPC "},
    {"CP850", kChrsLevel8Bit, "CP850", " CP850 IBM850 850 "},
    {"CP852", kChrsLevel8Bit, "CP852", " CP852 IBM852 852 "},
    {"CP866", kChrsLevel8Bit, "CP866", " CP866 IBM866 866 7FIDO "},
    {"CP848", kChrsLevel8Bit, "IBM848", " CP848 IBM848 "},
    {"CP1250", kChrsLevel8Bit, "CP1250", " CP1250 WINDOWS1250 "},
    {"CP1251", kChrsLevel8Bit, "CP1251", " CP1251 WINDOWS1251 "},
    {"CP1252", kChrsLevel8Bit, "CP1252", " CP1252 WINDOWS1252 "},
    {"CP10000", kChrsLevel8Bit, "MACINTOSH", " CP10000 MAC MACINTOSH MACROMAN "},
    {"KOI8-R", kChrsLevel8Bit, "KOI8-R", " KOI8R "},
    {"KOI8-U", kChrsLevel8Bit, "KOI8-U", " KOI8U "},
    {"UTF-8", kChrsLevelMultiByte, "UTF-8", " UTF8 "},
    {"GERMAN", kChrsLevelAscii, "ISO646-DE", " GERMAN "},
    {"FRENCH", kChrsLevelAscii, "ISO646-FR", " FRENCH "},
    {"SWEDISH", kChrsLevelAscii, "ISO646-SE", " SWEDISH "},
    {"FINNISH", kChrsLevelAscii, "ISO646-FI", " FINNISH "},
    {"NORWEIG", kChrsLevelAscii, "ISO646-NO", " NORWEIG "},
    {"SPANISH", kChrsLevelAscii, "ISO646-ES", " SPANISH "},
    {"ITALIAN", kChrsLevelAscii, "ISO646-IT", " ITALIAN "},
    {"PORTU", kChrsLevelAscii, "ISO646-PT", " PORTU "},
    {"UK", kChrsLevelAscii, "ISO646-GB", " UK "},
    {"CANADIAN", kChrsLevelAscii, "ISO646-CA", " CANADIAN "},
};

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// True when `text` begins with `prefix` (upper case), in any case.
bool starts_with_upper_case_of(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (upper(text[i]) != prefix[i]) return false;
  return true;
}

std::string_view trimmed(std::string_view name) {
  while (!name.empty() && (is_blank(name.front()) || name.front() == '"')) name.remove_prefix(1);
  while (!name.empty() && (is_blank(name.back()) || name.back() == '"')) name.remove_suffix(1);
  return name;
}

// Letters and digits in upper case: "iso-8859-1", "ISO_8859-1" and
// "ISO8859-1" are one key.
std::string lookup_key(std::string_view name) {
  std::string key;
  for (char c : name) {
    char u = upper(c);
    if ((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) key += u;
  }
  return key;
}

// The last few answers for set names. An import asks about the same two or
// three names several times for every article, and finding a row or asking
// iconv costs more than the rest of the work on an ordinary article. Names
// come from articles too, so the memory is small and fixed.
template <typename Answer>
struct RecentAnswers {
  static constexpr size_t kKept = 8;
  static constexpr size_t kNameMax = 64;
  struct Entry {
    std::string name;
    Answer answer{};
  };
  std::array<Entry, kKept> entries;
  size_t next = 0;

  template <typename Ask>
  Answer get(std::string_view name, Ask ask) {
    for (const Entry& entry : entries)
      if (!entry.name.empty() && entry.name == name) return entry.answer;
    Answer answer = ask(name);
    if (!name.empty() && name.size() <= kNameMax) {
      entries[next] = Entry{std::string(name), answer};
      next = (next + 1) % kKept;
    }
    return answer;
  }
};

const CharsetRow* search_rows(std::string_view name) {
  std::string key = lookup_key(name);
  if (key.empty()) return nullptr;
  std::string spaced = " " + key + " ";
  for (const CharsetRow& row : kCharsets)
    if (std::string_view(row.keys).find(spaced) != std::string_view::npos) return &row;
  return nullptr;
}

const CharsetRow* find_row(std::string_view name) {
  static RecentAnswers<const CharsetRow*> recent;
  return recent.get(name, search_rows);
}

// Sets in which every ASCII byte is that ASCII character.
bool is_ascii_superset(std::string_view name) {
  const CharsetRow* row = find_row(name);
  return row != nullptr && (row->level != kChrsLevelAscii || std::string_view(row->identifier) == "ASCII");
}

bool is_utf8_name(std::string_view iconv_name) { return lookup_key(iconv_name) == "UTF8"; }

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

IconvHandle iconv_handle(const std::string& to, const std::string& from) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  return IconvHandle(cd);
}

// Converts as much of `input` as iconv takes, appending to `out`; `input`
// keeps what is left. The result is 0 when everything went, else the errno
// that stopped iconv (never E2BIG: the output goes out in chunks). The
// chunk is on the stack so that a call costs only what it converts, even
// when an invalid byte stops it after a few.
int convert_some(void* cd, std::string_view& input, std::string& out) {
  char chunk[4096];
  for (;;) {
    char* in = const_cast<char*>(input.data());
    size_t in_left = input.size();
    char* to = chunk;
    size_t to_left = sizeof chunk;
    size_t result = iconv(static_cast<iconv_t>(cd), &in, &in_left, &to, &to_left);
    int error = result == static_cast<size_t>(-1) ? errno : 0;
    out.append(chunk, static_cast<size_t>(to - chunk));
    input = std::string_view(in, in_left);
    if (error != E2BIG) return error;
  }
}

// Writes what takes a stateful set back to its initial state.
void reset_shift_state(void* cd, std::string& out) {
  char chunk[64];
  char* to = chunk;
  size_t to_left = sizeof chunk;
  iconv(static_cast<iconv_t>(cd), nullptr, nullptr, &to, &to_left);
  out.append(chunk, static_cast<size_t>(to - chunk));
}

// One character, or "" when iconv fails on it.
std::string convert_whole(const std::string& to, const std::string& from, std::string_view text) {
  IconvHandle cd = iconv_handle(to, from);
  if (!cd) return "";
  std::string out;
  if (convert_some(cd.get(), text, out) != 0) return "";
  reset_shift_state(cd.get(), out);
  return out;
}

// The locales whose transliteration tables iconv consults, in the order
// tried: glibc's built-in C table (symbols, ligatures, Cyrillic to Latin),
// then C.UTF-8's (letters without their accents). Held for the whole run.
std::array<locale_t, 2> transliteration_locales() {
  static const std::array<locale_t, 2> locales = {
      newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr)),
      newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr)),
  };
  return locales;
}

// What stands for one UTF-8 character the target set lacks.
std::string replacement_for(std::string_view character, const std::string& to,
                            const std::string& question_mark) {
  for (locale_t locale : transliteration_locales()) {
    if (locale == static_cast<locale_t>(nullptr)) continue;
    locale_t previous = uselocale(locale);
    std::string substitute = convert_whole(to + "//TRANSLIT", "UTF-8", character);
    uselocale(previous);
    // Without a rule iconv writes its own "?".
    if (!substitute.empty() && substitute != question_mark) return substitute;
  }
  return question_mark;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at the start of `text`, or
// 0 when it is not one.
size_t valid_sequence_length(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i)
    if (!is_continuation(byte(i))) return 0;
  if (length == 3) {
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
    if (lead == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
  }
  if (length == 4) {
    if (lead == 0xF0 && byte(1) < 0x90) return 0;   // overlong
    if (lead == 0xF4 && byte(1) >= 0x90) return 0;  // above U+10FFFF
  }
  return length;
}

size_t utf8_sequence_length(std::string_view text) {
  size_t length = valid_sequence_length(text);
  return length == 0 ? 1 : length;
}

// `text` with each byte that does not belong to a well-formed sequence
// replaced by "?".
std::string well_formed_utf8(std::string_view text, size_t& replaced) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t length = static_cast<unsigned char>(text[0]) < 0x80 ? 1 : valid_sequence_length(text);
    if (length == 0) {
      out += '?';
      ++replaced;
      length = 1;
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

// Any set into UTF-8; each byte iconv cannot read becomes "?".
std::string decode_to_utf8(void* cd, std::string_view input, size_t& replaced) {
  std::string out;
  out.reserve(input.size() + input.size() / 2);
  while (convert_some(cd, input, out) != 0 && !input.empty()) {
    // EILSEQ, or EINVAL for a sequence cut off by the end of the text.
    out += '?';
    ++replaced;
    input.remove_prefix(1);
  }
  return out;
}

// The first `limit` bytes of UTF-8 text or fewer, ending before a character
// rather than inside one.
std::string_view whole_characters(std::string_view utf8, size_t limit) {
  if (utf8.size() <= limit) return utf8;
  size_t end = limit;
  while (end > 0 && is_continuation(static_cast<unsigned char>(utf8[end]))) --end;
  return utf8.substr(0, end > 0 ? end : limit);
}

// Valid UTF-8 into `to`; each character `to` lacks becomes its replacement.
// Replacements are looked up once per character and text: finding one
// takes iconv handles of its own. The text goes to iconv in pieces, short
// after a character it could not convert: glibc reads ahead of where it
// stops and reads that again, so a long piece would cost its whole length
// for every such character.
std::string encode_from_utf8(void* cd, std::string_view utf8, const std::string& to, size_t& replaced) {
  constexpr size_t kShortPiece = 16;
  constexpr size_t kLongPiece = 4096;
  std::string out;
  out.reserve(utf8.size());
  std::string question_mark;
  std::unordered_map<std::string_view, std::string> replacements;
  size_t piece_size = kLongPiece;
  while (!utf8.empty()) {
    std::string_view piece = whole_characters(utf8, piece_size);
    size_t piece_length = piece.size();
    int error = convert_some(cd, piece, out);
    utf8.remove_prefix(piece_length - piece.size());
    if (error == 0) {
      piece_size = std::min(piece_size * 2, kLongPiece);
      continue;
    }
    if (question_mark.empty()) question_mark = convert_whole(to, "UTF-8", "?");
    if (question_mark.empty()) question_mark = "?";
    std::string_view character = utf8.substr(0, utf8_sequence_length(utf8));
    auto [known, added] = replacements.try_emplace(character);
    if (added) known->second = replacement_for(character, to, question_mark);
    reset_shift_state(cd, out);
    out += known->second;
    ++replaced;
    utf8.remove_prefix(character.size());
    piece_size = kShortPiece;
  }
  reset_shift_state(cd, out);
  return out;
}

}  // namespace

std::string charset_iconv_name(std::string_view name) {
  name = trimmed(name);
  if (name.find('/') != std::string_view::npos) return "";
  const CharsetRow* row = find_row(name);
  return row != nullptr ? row->iconv_name : std::string(name);
}

bool charset_known(std::string_view name) {
  static RecentAnswers<bool> recent;
  return recent.get(name, [](std::string_view asked) {
    std::string iconv_name = charset_iconv_name(asked);
    if (iconv_name.empty()) return false;
    return iconv_handle(iconv_name, "UTF-8") && iconv_handle("UTF-8", iconv_name);
  });
}

bool charset_same(std::string_view a, std::string_view b) {
  const CharsetRow* row_a = find_row(a);
  const CharsetRow* row_b = find_row(b);
  if (row_a != nullptr || row_b != nullptr) return row_a == row_b;
  return lookup_key(a) == lookup_key(b);
}

FidoCharset charset_fido_identity(std::string_view name) {
  if (const CharsetRow* row = find_row(name)) return {row->identifier, row->level};
  std::string identifier;
  for (char c : trimmed(name).substr(0, kChrsIdentifierMax)) identifier += upper(c);
  return {identifier, kChrsLevel8Bit};
}

std::string charset_chrs_value(std::string_view name) {
  FidoCharset identity = charset_fido_identity(name);
  return identity.identifier + " " + std::to_string(identity.level);
}

std::optional<std::string> charset_from_kludge(std::string_view value) {
  size_t start = 0;
  while (start < value.size() && is_blank(value[start])) ++start;
  size_t end = start;
  while (end < value.size() && !is_blank(value[end]) && value[end] != '\r' && value[end] != '\n' &&
         value[end] != '\0')
    ++end;
  if (end == start) return std::nullopt;
  return std::string(value.substr(start, end - start));
}

std::optional<std::string> charset_find_kludge(std::string_view control) {
  static constexpr std::string_view kTags[] = {"CHRS:", "CHARSET:"};
  for (size_t at = control.find('\x01'); at != std::string_view::npos; at = control.find('\x01', at + 1)) {
    std::string_view rest = control.substr(at + 1);
    for (std::string_view tag : kTags) {
      if (!starts_with_upper_case_of(rest, tag)) continue;
      std::string_view value = rest.substr(tag.size());
      return charset_from_kludge(value.substr(0, value.find('\x01')));
    }
  }
  return std::nullopt;
}

std::string charset_for_message(std::string_view control, std::string_view area_charset) {
  std::optional<std::string> declared = charset_find_kludge(control);
  if (declared && charset_known(*declared)) return *declared;
  return std::string(area_charset);
}

bool charset_is_ascii(std::string_view text) { return ascii_prefix_length(text) == text.size(); }

bool charset_is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    if (static_cast<unsigned char>(text[0]) < 0x80) {
      text.remove_prefix(ascii_prefix_length(text));
      continue;
    }
    size_t length = valid_sequence_length(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string_view charset_cut(std::string_view text, size_t limit, std::string_view charset) {
  if (text.size() <= limit) return text;
  if (!charset_same(charset, "UTF-8")) return text.substr(0, limit);
  size_t end = limit;
  while (end > 0 && is_continuation(static_cast<unsigned char>(text[end]))) --end;
  return text.substr(0, end);
}

std::string charset_for_undeclared(std::string_view text, std::string_view fallback) {
  return charset_is_valid_utf8(text) ? "UTF-8" : std::string(fallback);
}

std::optional<CharsetConversion> charset_convert(std::string_view text, std::string_view from,
                                                 std::string_view to) {
  CharsetConversion result;
  // The sets of the table are glibc's own; opening iconv for them costs
  // more than the rest of an ordinary article's import.
  if (is_ascii_superset(from) && is_ascii_superset(to) && charset_is_ascii(text)) {
    result.text = std::string(text);
    return result;
  }
  std::string from_name = charset_iconv_name(from);
  std::string to_name = charset_iconv_name(to);
  if (from_name.empty() || to_name.empty()) return std::nullopt;
  IconvHandle decoder = iconv_handle("UTF-8", from_name);
  IconvHandle encoder;
  if (!is_utf8_name(to_name)) encoder = iconv_handle(to_name, "UTF-8");
  if (!decoder || (!encoder && !is_utf8_name(to_name))) return std::nullopt;
  // glibc lets 5- and 6-byte forms and values above U+10FFFF through its
  // UTF-8 reader: UTF-8 is read by our own check, and whatever iconv made
  // is checked once more.
  std::string utf8 = is_utf8_name(from_name) ? std::string(text) : decode_to_utf8(decoder.get(), text, result.replaced);
  utf8 = well_formed_utf8(utf8, result.replaced);
  result.text = encoder ? encode_from_utf8(encoder.get(), utf8, to_name, result.replaced) : std::move(utf8);
  return result;
}

Utf8Text charset_to_utf8(std::string_view text, std::string_view charset) {
  std::optional<CharsetConversion> converted = charset_convert(text, charset, "UTF-8");
  if (!converted) converted = charset_convert(text, "UTF-8", "UTF-8");
  Utf8Text result;
  result.text = std::move(converted->text);
  result.replaced = converted->replaced;
  result.all_ascii = charset_is_ascii(result.text);
  return result;
}
