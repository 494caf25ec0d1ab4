// RFC 2047 encoded words ("=?UTF-8?Q?Gr=C3=BC=C3=9Fe?="): header values of
// incoming articles decoded into UTF-8, and UTF-8 values of outgoing ones
// encoded and folded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// An encoded word holds at most this many characters (RFC 2047).
inline constexpr size_t kEncodedWordMax = 75;
// Header lines are folded to stay within this many characters where they
// can (RFC 5322 recommends 78) ...
inline constexpr size_t kHeaderLinePreferred = 78;
// ... and always within this many bytes, without the line end.
inline constexpr size_t kHeaderLineMax = 998;

// A header value in UTF-8. Encoded words in B or Q, in any set iconv
// knows, are decoded wherever they stand; white space between two encoded
// words is dropped, so that one text cut into several words comes back
// whole (adjacent words of one set are joined before conversion, so even a
// character cut in two survives). A word that is malformed, or whose set
// iconv does not know, stays as it is. Folding is undone (CR and LF are
// removed). Text outside encoded words is kept when it is UTF-8 and read
// as `raw_charset` otherwise. Control characters other than tab, which
// would break a FidoNet header field or kludge, become spaces.
std::string encoded_words_decode(std::string_view value, std::string_view raw_charset);

// An unstructured header field ("Subject", a UTF-8 value) as it goes into an
// article: "Name: value", with continuation lines joined by "\n " (the
// article's line end followed by the folding white space), without a line
// end after the last line. A value of plain ASCII words is left as it is.
// Otherwise the stretch from the first to the last word that needs it (a
// byte outside printable ASCII, or something a reader would take for an
// encoded word) becomes UTF-8 encoded words, Q or B, whichever is shorter;
// every word holds whole characters and at most 75 characters. Lines are
// folded at white space to stay within 78 characters where the value has
// encoded words and always within 998 bytes.
std::string encoded_words_header(std::string_view name, std::string_view utf8_value);

// An address field ("From") with a display name: "Name: phrase <address>",
// or "Name: address" when the display name is empty. A phrase of plain
// words is written as it is, one with other ASCII characters as a quoted
// string, and one with anything else as encoded words (Q with the few
// characters a phrase allows, or B). The address is never encoded or
// split.
std::string encoded_words_address_header(std::string_view name, std::string_view display_name,
                                         std::string_view address);
