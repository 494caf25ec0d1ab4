#include "mime/encoded_words.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mime/charset.h"
#include "mime/transfer_encoding.h"

namespace {

const std::string kGerman = "Gr\xc3\xbc\xc3\x9f" "e aus M\xc3\xbcnchen";
const std::string kRussian = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";  // "Privet"

struct DecodeCase {
  std::string value;
  std::string decoded;
};

TEST(EncodedWordsDecode, WellFormedWords) {
  const DecodeCase cases[] = {
      {"=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_M=C3=BCnchen?=", kGerman},
      {"=?UTF-8?Q?Gr=C3=BC=C3=9Fe?= =?UTF-8?Q?_aus_M=C3=BCnchen?=", kGerman},  // two adjacent words
      {"=?UTF-8?B?R3LDvMOfZQ==?=\r\n =?UTF-8?Q?_aus_M=C3=BCnchen?=", kGerman},  // folded between them
      {"=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\t \t=?UTF-8?Q?_aus_M=C3=BCnchen?=", kGerman},
      {"Re: =?ISO-8859-1?Q?Gr=FC=DFe?= und so", "Re: Gr\xc3\xbc\xc3\x9f" "e und so"},
      {"a =?UTF-8?Q?b?= c", "a b c"},  // blanks beside plain text stay
      {"=?utf-8?q?lower_case?=", "lower case"},
      {"=?iso-8859-1?b?R3L83w==?=", "Gr\xc3\xbc\xc3\x9f"},
      {"=?koi8-r?B?8NLJ18XU?=", kRussian},
      {"=?windows-1251?Q?=CF=F0=E8=E2=E5=F2?=", kRussian},
      {"=?UTF-8?Q?M=C3?= =?UTF-8?Q?=BCnchen?=", "M\xc3\xbcnchen"},  // a character cut in two
      {"=?ISO-8859-1?Q?=FC?= =?UTF-8?Q?=C3=BC?=", "\xc3\xbc\xc3\xbc"},  // two sets side by side
      {"=?UTF-8*de?Q?Gr=C3=BC=C3=9Fe?=", "Gr\xc3\xbc\xc3\x9f" "e"},  // RFC 2231 language
      {"x=?UTF-8?Q?=C3=BC?=y", "x\xc3\xbcy"},  // inside a word, as some mailers write it
      {"\"=?UTF-8?Q?J=C3=B6rg?=\" <j@x.invalid>", "\"J\xc3\xb6rg\" <j@x.invalid>"},
      {"=?UTF-8?Q?" "?=", ""},
      {"=?UTF-8?B?R3LDvMOfZQ?=", "Gr\xc3\xbc\xc3\x9f" "e"},  // padding left out
      {"no words at all", "no words at all"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(encoded_words_decode(c.value, "ISO-8859-1"), c.decoded) << c.value;
}

TEST(EncodedWordsDecode, MalformedWordsAndUnknownSetsStayAsTheyAre) {
  const char* kept[] = {
      "=?UTF-8?Q?Gr=C3=BC=C3=9Fe",      // no end
      "=?UTF-8?X?abc?=",                // no such encoding
      "=?UTF-8?Q?bad=ZZ?=",             // broken escape
      "=?UTF-8?Q?half=4?=",
      "=?NO-SUCH-SET?Q?x?=",
      "=?UTF-8?B?R3L*?=",               // outside the base64 alphabet
      "=??Q?x?=",                       // no set
      "=?UTF-8?Q?two words?=",          // a blank inside
      "=?UTF-8//IGNORE?Q?x?=",
      "=?",
      "=?=?",
      "?=",
  };
  for (const char* value : kept) EXPECT_EQ(encoded_words_decode(value, "ISO-8859-1"), value) << value;
  EXPECT_EQ(encoded_words_decode("=?UTF-8?Q?a?= =?UTF-8?X?b?= =?UTF-8?Q?c?=", "ISO-8859-1"),
            "a =?UTF-8?X?b?= c");
  EXPECT_EQ(encoded_words_decode("=?=?UTF-8?Q?x?=", "ISO-8859-1"), "=?x");
}

TEST(EncodedWordsDecode, ControlCharactersAndRawBytes) {
  const DecodeCase cases[] = {
      {"=?UTF-8?Q?a=0D=0Ab=00c=01?=", "a  b c "},  // they would break a field or a kludge
      {"=?UTF-8?Q?a=09b?=", "a\tb"},
      {"=?UTF-8?Q?a=FFb?=", "a?b"},                // not UTF-8 in a UTF-8 word
      {"Gr\xfc\xdf" "e", "Gr\xc3\xbc\xc3\x9f" "e"},   // raw 8-bit text in the fallback set
      {kGerman, kGerman},                          // raw UTF-8 stays
      {"line one\r\n line two", "line one line two"},
  };
  for (const auto& c : cases) EXPECT_EQ(encoded_words_decode(c.value, "ISO-8859-1"), c.decoded) << c.value;
  EXPECT_EQ(encoded_words_decode("\xcf\xf0\xe8\xe2\xe5\xf2", "windows-1251"), kRussian);
}

// Whatever a header holds, its decoded value is well-formed UTF-8 with no
// control character but tab; a value with no "=?", no line end and no
// control character that is UTF-8 already comes back unchanged.
TEST(EncodedWordsDecode, ArbitraryValuesGiveCleanUtf8) {
  const std::string pieces[] = {"=?", "?=", "UTF-8", "utf-8", "?Q?", "?B?", "?q?", "=C3", "=BC", "=FF", "_",
                                "R3L", "8=", "ISO-8859-1", " ", "\t", "\r\n ", "\xff", "\xc3\xbc", "x", "*de",
                                "=0A", "=00", "koi8-r", "?", "="};
  std::mt19937 random(2231);
  for (int round = 0; round < 5000; ++round) {
    std::string value;
    size_t count = random() % 24;
    for (size_t i = 0; i < count; ++i) value += pieces[random() % std::size(pieces)];
    std::string decoded = encoded_words_decode(value, "ISO-8859-1");
    EXPECT_TRUE(charset_is_valid_utf8(decoded)) << value;
    for (char c : decoded) EXPECT_FALSE((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) << value;
    bool untouched = value.find("=?") == std::string::npos && value.find_first_of("\r\n") == std::string::npos &&
                     charset_is_valid_utf8(value);
    if (untouched) {
      EXPECT_EQ(decoded, value);
    }
  }
}

// The encoded words of a header, each as it stands.
std::vector<std::string> words_in(const std::string& header) {
  std::vector<std::string> words;
  for (size_t at = header.find("=?UTF-8?"); at != std::string::npos; at = header.find("=?UTF-8?", at + 1)) {
    size_t end = header.find("?=", at + 10);
    if (end == std::string::npos) break;
    words.push_back(header.substr(at, end + 2 - at));
  }
  return words;
}

std::string word_bytes(const std::string& word) {
  std::string text = word.substr(10, word.size() - 12);
  if (word[8] == 'B') return transfer_decode_base64(text);
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') bytes += ' ';
    else if (text[i] == '=') bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)), i += 2;
    else bytes += text[i];
  }
  return bytes;
}

std::vector<std::string> lines_of(const std::string& header) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = header.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(header.substr(at, end - at));
  lines.push_back(header.substr(at));
  return lines;
}

// What every folded header must be: lines within 998 bytes (78 when asked),
// continuation lines led by a blank and never blank alone, every encoded
// word within 75 characters and made of whole characters.
void expect_well_folded(const std::string& header, size_t line_limit, const std::string& input) {
  std::vector<std::string> lines = lines_of(header);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), line_limit) << input << "\nline: " << lines[i];
    if (i == 0) continue;
    ASSERT_FALSE(lines[i].empty()) << input;
    EXPECT_TRUE(lines[i][0] == ' ' || lines[i][0] == '\t') << input << "\nline: " << lines[i];
    EXPECT_NE(lines[i].find_first_not_of(" \t"), std::string::npos) << input;
  }
  for (const std::string& word : words_in(header)) {
    EXPECT_LE(word.size(), kEncodedWordMax) << word;
    EXPECT_TRUE(charset_is_valid_utf8(word_bytes(word))) << "a character cut in " << word;
  }
}

struct EncodeCase {
  std::string value;
  std::string header;
};

TEST(EncodedWordsHeader, Examples) {
  const EncodeCase cases[] = {
      {"Plain ASCII stays as it is", "Subject: Plain ASCII stays as it is"},
      {kGerman, "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_M=C3=BCnchen?="},
      {"Re: " + kGerman + " (2)", "Subject: Re: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_M=C3=BCnchen?= (2)"},
      {kRussian, "Subject: =?UTF-8?B?0J/RgNC40LLQtdGC?="},
      {"About =?x?q?y?= words", "Subject: About =?UTF-8?B?PT94P3E/eT89?= words"},
      {"tab\x01" "control", "Subject: =?UTF-8?Q?tab=01control?="},
      {"", "Subject: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encoded_words_header("Subject", c.value), c.header) << c.value;
    EXPECT_EQ(encoded_words_decode(c.header.substr(9), "ISO-8859-1"), c.value == "tab\x01" "control" ? "tab control" : c.value);
  }
}

TEST(EncodedWordsHeader, LongValuesAreCutIntoWordsAndFolded) {
  std::string russian_line;
  for (int i = 0; i < 12; ++i) russian_line += kRussian + " ";
  const std::string values[] = {
      russian_line,
      std::string(200, 'x') + " " + kGerman,
      kGerman + " " + kGerman + " " + kGerman + " " + kGerman + " " + kGerman + " " + kGerman,
      "Re: Re: Re: Re: Re: Re: Re: Re: Re: Re: Re: Re: Re: Re: Re: " + kGerman,
  };
  for (const auto& value : values) {
    std::string header = encoded_words_header("Subject", value);
    bool long_plain_word = value.find(std::string(100, 'x')) != std::string::npos;
    expect_well_folded(header, long_plain_word ? kHeaderLineMax : kHeaderLinePreferred, value);
    EXPECT_EQ(encoded_words_decode(header.substr(9), "ISO-8859-1"), value);
  }
  // Bytes that are not UTF-8 become "?" before anything is encoded.
  EXPECT_EQ(encoded_words_header("Subject", "a\xd0\xd0 b\xff"), "Subject: a?? b?");
  // A plain word too long for any line is encoded so that it can be cut.
  std::string giant(3000, 'y');
  std::string header = encoded_words_header("Subject", giant);
  expect_well_folded(header, kHeaderLinePreferred, "giant word");
  EXPECT_EQ(encoded_words_decode(header.substr(9), "ISO-8859-1"), giant);
  // Plain ASCII is folded only where a line would pass 998 bytes.
  std::string many_words;
  for (int i = 0; i < 300; ++i) many_words += "word" + std::to_string(i) + " ";
  many_words.pop_back();
  header = encoded_words_header("Subject", many_words);
  expect_well_folded(header, kHeaderLineMax, "many words");
  EXPECT_GT(lines_of(header)[0].size(), kHeaderLinePreferred);
  EXPECT_EQ(encoded_words_decode(header.substr(9), "ISO-8859-1"), many_words);
}

// The longest run of bytes without a blank: a plain word that long may
// stand on a line of its own beyond 78 characters.
size_t longest_plain_run(const std::string& value) {
  size_t longest = 0;
  size_t run = 0;
  for (char c : value) {
    run = c == ' ' || c == '\t' ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  return longest;
}

// Any value of words, blanks and characters from one to four bytes:
// encoding and decoding gives it back, and the header is well folded.
TEST(EncodedWordsHeader, EncodeThenDecodeGivesTheValueBack) {
  const std::string pieces[] = {"a", "Re:", "word", " ", " ", "  ", "\t", "\xc3\xbc", "\xc3\x9f", kRussian,
                                "\xe4\xb8\xad\xe6\x96\x87", "\xf0\x9f\x98\x80", "=?", "?=", "_", "=",
                                "(x)", "\"", std::string(30, 'z'), "\xe2\x82\xac"};
  std::mt19937 random(2047);
  for (int round = 0; round < 3000; ++round) {
    std::string value;
    size_t count = random() % 40;
    for (size_t i = 0; i < count; ++i) value += pieces[random() % std::size(pieces)];
    std::string header = encoded_words_header("Subject", value);
    ASSERT_EQ(header.compare(0, 9, "Subject: "), 0);
    bool plain = charset_is_ascii(value) && value.find("=?") == std::string::npos;
    expect_well_folded(header, plain || longest_plain_run(value) > 60 ? kHeaderLineMax : kHeaderLinePreferred,
                       value);
    EXPECT_EQ(encoded_words_decode(header.substr(9), "ISO-8859-1"), value) << header;
    if (plain) {
      EXPECT_EQ(header, "Subject: " + value);
    }
  }
}

TEST(EncodedWordsAddressHeader, PhraseAsItIsQuotedOrEncodedAndTheAddressWhole) {
  struct Case {
    std::string name;
    std::string header;
  };
  const std::string address = "jd@example.org";
  const Case cases[] = {
      {"John Doe", "From: John Doe <jd@example.org>"},
      {"  John Doe  ", "From: John Doe <jd@example.org>"},
      {"Doe, John", "From: \"Doe, John\" <jd@example.org>"},
      {"Joe \"the\" Q. \\", "From: \"Joe \\\"the\\\" Q. \\\\\" <jd@example.org>"},
      {"J\xc3\xb6rg M\xc3\xbcller", "From: =?UTF-8?Q?J=C3=B6rg_M=C3=BCller?= <jd@example.org>"},
      {kRussian, "From: =?UTF-8?B?0J/RgNC40LLQtdGC?= <jd@example.org>"},
      {"=?UTF-8?Q?x?=", "From: =?UTF-8?Q?=3D=3FUTF-8=3FQ=3Fx=3F=3D?= <jd@example.org>"},
      {"", "From: jd@example.org"},
      {"   ", "From: jd@example.org"},
  };
  for (const auto& c : cases) EXPECT_EQ(encoded_words_address_header("From", c.name, address), c.header) << c.name;

  // A long name: words folded, the address never cut.
  std::string long_name;
  for (int i = 0; i < 6; ++i) long_name += kRussian + " ";
  const std::string long_address = "a.rather.long.name.of.somebody@fidonet.example.org";
  std::string header = encoded_words_address_header("From", long_name, long_address);
  expect_well_folded(header, kHeaderLinePreferred, long_name);
  EXPECT_NE(header.find(" <" + long_address + ">"), std::string::npos) << header;
  std::string phrase = header.substr(6, header.find(" <" + long_address) - 6);
  EXPECT_EQ(encoded_words_decode(phrase, "ISO-8859-1"), long_name.substr(0, long_name.size() - 1));
}

}  // namespace
