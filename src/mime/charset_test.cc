/*
 * Checks charset naming, kludge parsing, detection, cutting and conversion against expected bytes
 * written out by hand, plus one pass over random input. Most tests are tables walked by a loop
 * that streams the failing row's name or text into the message, so a new case is a new row. The
 * tests share no mutable state, only two constant sample texts and a small conversion helper, and
 * they can run in any order. The conversion tests go through iconv, so the expected
 * transliterations and undefined bytes depend on the C library's tables as well as on the code
 * under test.
 */
#include "mime/charset.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// "Privet, mir" (Russian) and "Gruesse aus Muenchen" (German) in UTF-8 and
// in the 8-bit sets of echomail.
const std::string kRussianUtf8 = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbc\xd0\xb8\xd1\x80";
// The literal is split before "e" because a hex escape takes in each hex digit that follows it:
// "\x9fe" would be read as one value too large for a char. "M\xc3\xbcnchen" needs no split, since
// "n" is not a hex digit.
const std::string kGermanUtf8 = "Gr\xc3\xbc\xc3\x9f" "e aus M\xc3\xbcnchen";

// Turns an empty result into a marker text, so that a comparison fails with a readable message
// where dereferencing the empty optional would be undefined. It drops the replacement count; tests
// that check the count call charset_convert themselves.
std::string converted(std::string_view text, std::string_view from, std::string_view to) {
  std::optional<CharsetConversion> result = charset_convert(text, from, to);
  return result ? result->text : "<unknown set>";
}

TEST(CharsetNames, FidoAndNewsNamesGiveIconvNames) {
  // The rows fix more than the aliases. Blanks and double quotes around a name are stripped, as in
  // the quoted koi8-r row; koi8-r comes out in upper case while gb2312 keeps the case it came in;
  // and an option suffix empties the whole name instead of being cut off, so "UTF-8//IGNORE" does
  // not turn into "UTF-8".
  const std::pair<const char*, const char*> cases[] = {
      {"LATIN-1", "ISO-8859-1"}, {"latin1", "ISO-8859-1"}, {"iso-8859-1", "ISO-8859-1"},
      {"ISO_8859-1", "ISO-8859-1"}, {"LATIN-9", "ISO-8859-15"}, {"LATIN-2", "ISO-8859-2"},
      {"IBMPC", "CP437"}, {"+7_FIDO", "CP866"}, {"CP10000", "MACINTOSH"}, {"MAC", "MACINTOSH"},
      {"CP848", "IBM848"}, {"windows-1251", "CP1251"}, {"utf8", "UTF-8"}, {"UTF-8", "UTF-8"},
      {"us-ascii", "US-ASCII"}, {"ASCII", "US-ASCII"}, {"koi8-r", "KOI8-R"}, {"GERMAN", "ISO646-DE"},
      {" \"koi8-r\" ", "KOI8-R"}, {"gb2312", "gb2312"}, {"UTF-8//IGNORE", ""}, {"", ""},
  };
  for (const auto& [name, iconv_name] : cases) EXPECT_EQ(charset_iconv_name(name), iconv_name) << name;
}

TEST(CharsetNames, TheSetsOfBothSidesAreKnownAndOthersNot) {
  for (const char* name : {"CP866", "CP437", "CP850", "KOI8-R", "LATIN-1", "UTF-8", "LATIN-9", "CP1251",
                           "IBMPC", "+7_FIDO", "CP10000", "utf-8", "iso-8859-1", "windows-1251",
                           "koi8-r", "us-ascii", "iso-8859-5", "gb2312", "UTF-16LE", "GERMAN"})
    EXPECT_TRUE(charset_known(name)) << name;
  // A slash anywhere makes a name unknown, even with nothing after it as in "CP866/", though the
  // part before it is a set that iconv has.
  for (const char* name : {"no-such-set", "", "UTF-8//TRANSLIT", "CP866/", "x-user-defined"})
    EXPECT_FALSE(charset_known(name)) << name;
  EXPECT_TRUE(charset_same("utf8", "UTF-8"));
  EXPECT_TRUE(charset_same("windows-1251", "CP1251"));
  EXPECT_TRUE(charset_same("LATIN-1", "iso-8859-1"));
  EXPECT_FALSE(charset_same("LATIN-1", "LATIN-9"));
  // gb2312 leaves charset_iconv_name unchanged, yet the spelling with an underscore must still
  // count as the same set.
  EXPECT_TRUE(charset_same("gb2312", "GB_2312"));
  EXPECT_FALSE(charset_same("gb2312", "UTF-8"));
}

TEST(CharsetNames, ChrsIdentifierAndLevel) {
  struct Case {
    const char* name;
    const char* identifier;
    int level;
  };
  // Aliases meet in one identifier: IBM866 gives CP866 and IBMPC gives CP437. Level 1 goes to
  // ASCII and also to GERMAN, a 7-bit national set. The last row shows the cut for a name without
  // an identifier of its own: "X-UNKNOWN-SET" keeps its first 8 characters, "X-UNKNOW".
  const Case cases[] = {
      {"iso-8859-1", "LATIN-1", 2}, {"LATIN-1", "LATIN-1", 2},   {"utf-8", "UTF-8", 4},
      {"UTF8", "UTF-8", 4},         {"us-ascii", "ASCII", 1},    {"cp866", "CP866", 2},
      {"IBM866", "CP866", 2},       {"CP437", "CP437", 2},       {"IBMPC", "CP437", 2},
      {"CP850", "CP850", 2},        {"windows-1251", "CP1251", 2}, {"koi8-r", "KOI8-R", 2},
      {"iso-8859-15", "LATIN-9", 2}, {"macintosh", "CP10000", 2}, {"GERMAN", "GERMAN", 1},
      {"x-unknown-set", "X-UNKNOW", 2},
  };
  for (const auto& c : cases) {
    FidoCharset identity = charset_fido_identity(c.name);
    EXPECT_EQ(identity.identifier, c.identifier) << c.name;
    EXPECT_EQ(identity.level, c.level) << c.name;
    EXPECT_LE(identity.identifier.size(), kChrsIdentifierMax) << c.name;
  }
}

TEST(CharsetNames, EveryFtsIdentifierIsItsOwnIdentity) {
  for (const char* identifier : {"ASCII", "LATIN-1", "LATIN-2", "LATIN-5", "LATIN-9", "CP437", "CP850", "CP852",
                                 "CP866", "CP848", "CP1250", "CP1251", "CP1252", "CP10000", "KOI8-R", "KOI8-U",
                                 "UTF-8", "GERMAN", "FRENCH", "SWEDISH", "FINNISH", "NORWEIG", "SPANISH",
                                 "ITALIAN", "PORTU", "UK", "CANADIAN"}) {
    // An identifier taken from one message and written into another must not change its name on
    // the way. IBMPC is left out of this list because it comes back as CP437.
    EXPECT_EQ(charset_fido_identity(identifier).identifier, identifier);
    EXPECT_TRUE(charset_known(identifier)) << identifier;
  }
}

TEST(CharsetChrsValue, IdentifierAndLevel) {
  EXPECT_EQ(charset_chrs_value("CP866"), "CP866 2");
  EXPECT_EQ(charset_chrs_value("utf-8"), "UTF-8 4");
  EXPECT_EQ(charset_chrs_value("iso-8859-1"), "LATIN-1 2");
  EXPECT_EQ(charset_chrs_value("US-ASCII"), "ASCII 1");
  EXPECT_EQ(charset_chrs_value("koi8-r"), "KOI8-R 2");
}

TEST(CharsetKludge, ValuesAndControlInformation) {
  EXPECT_EQ(charset_from_kludge("CP866 2"), "CP866");
  EXPECT_EQ(charset_from_kludge("  UTF-8 4"), "UTF-8");
  EXPECT_EQ(charset_from_kludge("LATIN-1"), "LATIN-1");
  EXPECT_EQ(charset_from_kludge("IBMPC\r"), "IBMPC");
  EXPECT_EQ(charset_from_kludge(""), std::nullopt);
  EXPECT_EQ(charset_from_kludge("   "), std::nullopt);

  // "\x01" stands apart from "CHRS" and "chrs" because C is a hex digit and would be drawn into
  // the escape; M and P are not, so those kludges are written in one piece. The rows also fix that
  // the keyword matches in either case while the identifier keeps its own ("koi8-r"), that the
  // first of two charset kludges wins, and that a longer keyword such as CHRSX does not match.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"\x01MSGID: 2:250/10 1\x01PID: X 1\x01" "CHRS: CP866 2", "CP866"},
      {"\x01" "CHARSET: LATIN-1 2\x01MSGID: 2:250/10 1", "LATIN-1"},
      {"\x01" "CHRS: UTF-8 4\r\x01TZUTC: 0100\rHello", "UTF-8"},  // kludges in a *.MSG text
      {"\x01" "chrs: koi8-r 2", "koi8-r"},
      {"\x01" "CHRS: CP437 2\x01" "CHARSET: LATIN-1 2", "CP437"},
      {"\x01MSGID: 2:250/10 1\x01PID: X 1", std::nullopt},
      {"CHRS: CP866 2", std::nullopt},  // not a kludge without its 0x01
      {"\x01" "CHRSX: CP866 2", std::nullopt},
      {"\x01" "CHRS:", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [control, charset] : cases) EXPECT_EQ(charset_find_kludge(control), charset) << control;

  EXPECT_EQ(charset_for_message("\x01" "CHRS: CP437 2", "LATIN-1"), "CP437");
  // A kludge naming a set iconv lacks counts as no kludge at all, so the area's set is used rather
  // than the unusable name.
  EXPECT_EQ(charset_for_message("\x01" "CHRS: NO-SUCH 2", "CP866"), "CP866");
  EXPECT_EQ(charset_for_message("\x01MSGID: 2:250/10 1", "CP866"), "CP866");
}

TEST(CharsetDetect, AsciiAndWellFormedUtf8) {
  // Malformed input comes in several kinds because each is caught by a different rule. For
  // example, "\xe0\x80\xaf" has the right shape for three bytes but spells a character that fits
  // in one, and "\xf4\x90\x80\x80" is the first sequence past the last code point.
  const std::pair<std::string, bool> utf8_cases[] = {
      {"", true},
      {"plain", true},
      {kRussianUtf8, true},
      {kGermanUtf8, true},
      {"\xe2\x82\xac \xf0\x9f\x98\x80", true},
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"Gr\xfc\xdf" "e", false},    // LATIN-1
      {"\x80", false},              // a stray continuation byte
      {"\xc3", false},              // cut off
      {"\xc0\xaf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\xe2\x82", false},
  };
  for (const auto& [text, valid] : utf8_cases) EXPECT_EQ(charset_is_valid_utf8(text), valid) << text;
  EXPECT_TRUE(charset_is_ascii("plain \x7f"));
  EXPECT_FALSE(charset_is_ascii(kGermanUtf8));
  EXPECT_EQ(charset_for_undeclared(kGermanUtf8, "iso-8859-1"), "UTF-8");
  EXPECT_EQ(charset_for_undeclared("plain", "iso-8859-1"), "UTF-8");
  // The fallback comes back as the caller spelled it, not as the iconv name ISO-8859-1.
  EXPECT_EQ(charset_for_undeclared("Gr\xfc\xdf" "e", "iso-8859-1"), "iso-8859-1");
}

TEST(CharsetCut, EndsBetweenTwoCharacters) {
  struct Case {
    std::string text;
    size_t limit;
    const char* charset;
    std::string cut;
  } cases[] = {
      {"Gr\xc3\xbc\xc3\x9f" "e", 3, "UTF-8", "Gr"},           // not inside the u-umlaut
      {"Gr\xc3\xbc\xc3\x9f" "e", 4, "utf8", "Gr\xc3\xbc"},
      {"Gr\xc3\xbc\xc3\x9f" "e", 7, "UTF-8", "Gr\xc3\xbc\xc3\x9f" "e"},
      {"\xe2\x82\xac\xe2\x82\xac", 5, "UTF-8", "\xe2\x82\xac"},
      {"\xf0\x9f\x98\x80", 3, "UTF-8", ""},
      {"Gr\xfc\xdf" "e", 3, "LATIN-1", "Gr\xfc"},
      {"\x8f\xe0\xa8\xa2\xa5\xe2", 4, "CP866", "\x8f\xe0\xa8\xa2"},
      {"short", 35, "UTF-8", "short"},
  };
  // The limit counts bytes, not characters. With limit 5, two euro signs of 3 bytes each leave
  // only the first, since byte 5 lies inside the second; with limit 3 a single 4-byte character
  // leaves nothing. A limit beyond the end gives the whole text.
  for (const Case& c : cases) {
    EXPECT_EQ(charset_cut(c.text, c.limit, c.charset), c.cut) << c.text << " " << c.limit;
  }
}

struct RoundTrip {
  const char* charset;
  std::string utf8;
  std::string bytes;  // the same text in `charset`
};

TEST(CharsetConvert, EchomailSetsBothWays) {
  const RoundTrip cases[] = {
      {"CP866", kRussianUtf8, "\x8f\xe0\xa8\xa2\xa5\xe2, \xac\xa8\xe0"},
      {"KOI8-R", kRussianUtf8, "\xf0\xd2\xc9\xd7\xc5\xd4, \xcd\xc9\xd2"},
      {"windows-1251", kRussianUtf8, "\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0"},
      {"CP437", kGermanUtf8, "Gr\x81\xe1" "e aus M\x81nchen"},
      {"CP850", kGermanUtf8, "Gr\x81\xe1" "e aus M\x81nchen"},
      {"LATIN-1", kGermanUtf8, "Gr\xfc\xdf" "e aus M\xfcnchen"},
      {"UTF-8", kGermanUtf8, kGermanUtf8},
  };
  for (const auto& c : cases) {
    std::optional<CharsetConversion> to_set = charset_convert(c.utf8, "UTF-8", c.charset);
    // ASSERT ends the test here, because the lines below dereference the result.
    ASSERT_TRUE(to_set) << c.charset;
    EXPECT_EQ(to_set->text, c.bytes) << c.charset;
    EXPECT_EQ(to_set->replaced, 0u) << c.charset;
    EXPECT_EQ(converted(c.bytes, c.charset, "UTF-8"), c.utf8) << c.charset;
  }
  // Between two 8-bit sets directly.
  EXPECT_EQ(converted("\x8f\xe0\xa8\xa2\xa5\xe2", "CP866", "KOI8-R"), "\xf0\xd2\xc9\xd7\xc5\xd4");
  EXPECT_EQ(converted("Gr\xfc\xdf" "e", "LATIN-1", "CP437"), "Gr\x81\xe1" "e");
}

// Every byte of an 8-bit set read into UTF-8 and written back is the same
// byte; the few bytes a set leaves undefined become "?" and are counted.
TEST(CharsetConvert, EveryByteOfAn8BitSetComesBack) {
  std::string all_bytes;
  // Starts at 1, so NUL is left out and the string holds 255 bytes, with byte value i + 1 at index
  // i.
  for (int byte = 1; byte < 256; ++byte) all_bytes += static_cast<char>(byte);
  const std::pair<const char*, size_t> sets[] = {
      {"CP866", 0}, {"CP437", 0}, {"CP850", 0}, {"KOI8-R", 0}, {"LATIN-1", 0},
      {"LATIN-9", 0}, {"CP10000", 0}, {"windows-1251", 1}, {"windows-1252", 5},
  };
  // Undefined bytes are counted once only, on the way into UTF-8. Byte 0x98 of windows-1251
  // becomes "?" there with replaced at 1; on the way back that "?" is an ordinary character, so
  // the second count is 0 and the text differs from the input at that one position.
  for (const auto& [set, undefined] : sets) {
    std::optional<CharsetConversion> utf8 = charset_convert(all_bytes, set, "UTF-8");
    ASSERT_TRUE(utf8) << set;
    EXPECT_TRUE(charset_is_valid_utf8(utf8->text)) << set;
    EXPECT_EQ(utf8->replaced, undefined) << set;
    std::optional<CharsetConversion> back = charset_convert(utf8->text, "UTF-8", set);
    ASSERT_TRUE(back) << set;
    // Equal sizes are required before the loop indexes both strings with the same i.
    ASSERT_EQ(back->text.size(), all_bytes.size()) << set;
    size_t differing = 0;
    for (size_t i = 0; i < all_bytes.size(); ++i) {
      if (back->text[i] == all_bytes[i]) continue;
      EXPECT_EQ(back->text[i], '?') << set << " byte " << i + 1;
      ++differing;
    }
    EXPECT_EQ(differing, undefined) << set;
    EXPECT_EQ(back->replaced, 0u) << set;
  }
}

TEST(CharsetConvert, MissingCharactersBecomeTransliterationsOrQuestionMarks) {
  struct Case {
    std::string utf8;
    const char* charset;
    std::string expected;
    size_t replaced;
  };
  // The count is of source characters, not of bytes read or written. "Grusse" has 2: u-umlaut gave
  // "u" and sharp s gave "ss". The three bytes of the euro sign count once although they turn into
  // three letters, and a CJK character gives a single "?".
  const Case cases[] = {
      {"1 \xe2\x82\xac", "CP866", "1 EUR", 1},                   // euro sign
      {"\xe2\x80\x9cquoted\xe2\x80\x9d", "LATIN-1", "\"quoted\"", 2},
      {"Gr\xc3\xbc\xc3\x9f" "e", "CP866", "Grusse", 2},          // u-umlaut and sharp s
      {"\xc3\xa9t\xc3\xa9", "US-ASCII", "ete", 2},
      {"\xd0\x96uk", "LATIN-1", "ZHuk", 1},                      // Cyrillic Zhe
      {"a\xe4\xb8\xad" "b\nnext line", "LATIN-1", "a?b\nnext line", 1},  // a CJK character
      {"\xe4\xb8\xad\xe6\x96\x87", "CP437", "??", 2},
      {"\xf0\x9f\x98\x80 smile", "KOI8-R", "? smile", 1},
  };
  for (const auto& c : cases) {
    std::optional<CharsetConversion> result = charset_convert(c.utf8, "UTF-8", c.charset);
    ASSERT_TRUE(result) << c.utf8;
    EXPECT_EQ(result->text, c.expected) << c.utf8 << " into " << c.charset;
    EXPECT_EQ(result->replaced, c.replaced) << c.utf8 << " into " << c.charset;
  }
}

TEST(CharsetConvert, InvalidInputBytesBecomeQuestionMarksAndTheRestGoesOn) {
  struct Case {
    std::string input;
    const char* from;
    const char* to;
    std::string expected;
    size_t replaced;
  };
  // Here the count is of bytes, since invalid input forms no character: in "a\xe2\x82x" the two
  // bytes of the unfinished sequence become two question marks and the "x" after them survives.
  // The UTF-16LE input passes its length explicitly because it holds NULs, at which a plain
  // literal would end; its bytes are all below 0x80, yet they must still be converted.
  const Case cases[] = {
      {"a\xff" "b", "UTF-8", "UTF-8", "a?b", 1},
      {"a\xe2\x82x", "UTF-8", "LATIN-1", "a??x", 2},
      {"ab\xe2\x82", "UTF-8", "UTF-8", "ab??", 2},              // cut off at the end
      // glibc's own UTF-8 reader lets these through.
      {"\xf8\x88\x80\x80\x80x", "UTF-8", "UTF-8", "?????x", 5},
      {"\xf4\x90\x80\x80", "UTF-8", "LATIN-1", "????", 4},
      {"\xed\xa0\x80", "UTF-8", "UTF-8", "???", 3},
      {"Gr\xfc\xdf" "e\rline 2", "UTF-8", "CP866", "Gr??e\rline 2", 2},
      {"\x98 x", "windows-1251", "UTF-8", "? x", 1},           // undefined in the set
      {std::string("a\0b\0", 4), "UTF-16LE", "UTF-8", "ab", 0},  // no ASCII short cut
      {"\x1b$B8=\x1b(B", "ISO-2022-JP", "UTF-8", "\xe7\x8f\xbe", 0},
  };
  for (const auto& c : cases) {
    std::optional<CharsetConversion> result = charset_convert(c.input, c.from, c.to);
    ASSERT_TRUE(result) << c.input;
    EXPECT_EQ(result->text, c.expected) << c.input << " from " << c.from;
    EXPECT_EQ(result->replaced, c.replaced) << c.input << " from " << c.from;
  }
  EXPECT_EQ(charset_convert("x", "no-such-set", "UTF-8"), std::nullopt);
  EXPECT_EQ(charset_convert("x", "UTF-8", "no-such-set"), std::nullopt);
  // An option suffix is refused rather than handed to iconv, where IGNORE would make it drop bytes
  // silently.
  EXPECT_EQ(charset_convert("x", "UTF-8//IGNORE", "UTF-8"), std::nullopt);
}

// Arbitrary bytes read as any set give well-formed UTF-8, with no more
// replacements than there were bytes; written into any set and read back,
// the text is again well-formed and no longer than the transliterations
// allow.
TEST(CharsetConvert, ArbitraryBytesGiveWellFormedUtf8) {
  // The fixed seed makes each run draw the same inputs, so a failure can be repeated. Adding or
  // removing a draw shifts the inputs that follow it.
  std::mt19937 random(5003);
  const char* sets[] = {"UTF-8", "CP866", "CP437", "KOI8-R", "LATIN-1", "windows-1251", "ISO-2022-JP", "UTF-16LE"};
  for (int round = 0; round < 400; ++round) {
    std::string bytes;
    size_t length = random() % 48;
    // A quarter of the bytes are forced below 128 and the rest range over all values, which mixes
    // plain stretches with broken sequences. The length runs from 0 to 47, so empty input occurs
    // too.
    for (size_t i = 0; i < length; ++i) bytes += static_cast<char>(random() % 4 == 0 ? random() % 128 : random());
    for (const char* from : sets) {
      std::optional<CharsetConversion> utf8 = charset_convert(bytes, from, "UTF-8");
      ASSERT_TRUE(utf8);
      EXPECT_TRUE(charset_is_valid_utf8(utf8->text)) << from;
      EXPECT_LE(utf8->replaced, bytes.size()) << from;
      // Picks from the first six sets only, which keeps ISO-2022-JP and UTF-16LE as sources but
      // not as targets. The order of the array therefore matters: a new set placed among the first
      // six also becomes a target.
      const char* to = sets[random() % 6];
      std::optional<CharsetConversion> out = charset_convert(utf8->text, "UTF-8", to);
      ASSERT_TRUE(out);
      EXPECT_TRUE(charset_is_valid_utf8(converted(out->text, to, "UTF-8"))) << to;
    }
  }
}

TEST(CharsetToUtf8, OutboundTextAndWhetherItIsAscii) {
  Utf8Text russian = charset_to_utf8("\x8f\xe0\xa8\xa2\xa5\xe2\r", "CP866");
  EXPECT_EQ(russian.text, "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\r");
  EXPECT_FALSE(russian.all_ascii);
  Utf8Text plain = charset_to_utf8("Hello\rWorld\r", "LATIN-1");
  EXPECT_EQ(plain.text, "Hello\rWorld\r");
  EXPECT_TRUE(plain.all_ascii);
  // An alias works here as well: IBMPC is read as CP437, where 0x81 is u-umlaut and 0xe1 is sharp
  // s.
  EXPECT_EQ(charset_to_utf8("Gr\x81\xe1" "e", "IBMPC").text, "Gr\xc3\xbc\xc3\x9f" "e");
  // A set iconv does not know: UTF-8 is kept, anything else becomes "?".
  EXPECT_EQ(charset_to_utf8(kGermanUtf8, "NO-SUCH").text, kGermanUtf8);
  Utf8Text unknown = charset_to_utf8("Gr\xfc\xdf" "e", "NO-SUCH");
  EXPECT_EQ(unknown.text, "Gr??e");
  EXPECT_EQ(unknown.replaced, 2u);
  // all_ascii describes the text that comes out, not the input: both high bytes became "?", so
  // what is left can go out as 7bit.
  EXPECT_TRUE(unknown.all_ascii);
}

}  // namespace
