// Character sets on both sides of the gateway: FidoNet's CHRS identifiers
// (FTS-5003: CP866, CP437, LATIN-1, UTF-8, ...) and the charset names of
// news articles (utf-8, iso-8859-1, windows-1251, ...), and conversion
// between any two of them with glibc's iconv.
//
// Conversion never drops text. An input byte that is not valid in the
// source set becomes "?"; a character the target set lacks becomes
// iconv's transliteration when it has one (first with the C locale's
// table, e.g. "EUR" for the euro sign and "ZH" for a Cyrillic Zhe, then
// with C.UTF-8's, which takes accents off letters, "u" for u-umlaut), and
// "?" otherwise. The rest of the text converts on as usual.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// CHRS levels (FTS-5003).
inline constexpr int kChrsLevelAscii = 1;
inline constexpr int kChrsLevel8Bit = 2;
inline constexpr int kChrsLevelMultiByte = 4;

// The identifier of a CHRS kludge holds at most this many characters.
inline constexpr size_t kChrsIdentifierMax = 8;

// What a message's ^ACHRS says: "CP866" and 2 give "^ACHRS: CP866 2".
struct FidoCharset {
  std::string identifier;
  int level = kChrsLevel8Bit;
};

struct CharsetConversion {
  std::string text;
  size_t replaced = 0;  // characters that became a transliteration or "?"
};

// Message text made ready for an article: UTF-8, and whether every byte is
// ASCII (Content-Transfer-Encoding 7bit rather than 8bit).
struct Utf8Text {
  std::string text;
  bool all_ascii = true;
  size_t replaced = 0;
};

// The name to give iconv for a FidoNet identifier or a news-side charset
// name, in any case: "LATIN-1" and "latin1" give "ISO-8859-1", "IBMPC"
// gives "CP437", "CP10000" gives "MACINTOSH". Names the table does not
// hold are passed on as they are (iconv knows most MIME names itself);
// a name with "/" in it (iconv's option syntax) gives an empty name.
std::string charset_iconv_name(std::string_view name);

// True when iconv converts between this set and UTF-8 both ways.
bool charset_known(std::string_view name);

// True when both names stand for the same set ("utf8" and "UTF-8",
// "windows-1251" and "CP1251").
bool charset_same(std::string_view a, std::string_view b);

// The CHRS identifier and level for a set: FTS-5003's own identifiers for
// what it lists ("iso-8859-1" gives LATIN-1 2, "utf-8" gives UTF-8 4),
// otherwise the name in upper case, cut to 8 characters, at level 2.
FidoCharset charset_fido_identity(std::string_view name);

// The value of a CHRS kludge for a set: "CP866 2", "UTF-8 4", "LATIN-1 2".
std::string charset_chrs_value(std::string_view name);

// The value part of a CHRS or CHARSET kludge ("CP866 2", "UTF-8 4",
// "LATIN-1"): its identifier, or none when the value is empty.
std::optional<std::string> charset_from_kludge(std::string_view value);

// The identifier of the first ^ACHRS: or ^ACHARSET: kludge in control
// information (kludges led by 0x01, with or without CRs between them).
std::optional<std::string> charset_find_kludge(std::string_view control);

// The set a message's text is in: its kludge's when iconv knows that set,
// otherwise `area_charset`.
std::string charset_for_message(std::string_view control, std::string_view area_charset);

bool charset_is_ascii(std::string_view text);

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool charset_is_valid_utf8(std::string_view text);

// The longest start of `text` (in `charset`) of at most `limit` bytes that
// ends between two characters: in UTF-8 before the first byte of one, in
// the 8-bit and 7-bit sets of FidoNet, which hold a character in every
// byte, after `limit` bytes. For fixed fields of a message header.
std::string_view charset_cut(std::string_view text, size_t limit, std::string_view charset);

// The set of 8-bit text that declares none: UTF-8 when it reads as UTF-8
// (ASCII does), otherwise `fallback`.
std::string charset_for_undeclared(std::string_view text, std::string_view fallback);

// `text` from set `from` into set `to`, or none when iconv knows either
// name not.
std::optional<CharsetConversion> charset_convert(std::string_view text, std::string_view from,
                                                 std::string_view to);

// Outbound message text in `charset` as UTF-8. A set iconv does not know
// is read as UTF-8, each byte that is not valid UTF-8 becoming "?".
Utf8Text charset_to_utf8(std::string_view text, std::string_view charset);
