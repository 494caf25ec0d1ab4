#include "mime/transfer_encoding.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

struct DecodeCase {
  std::string encoded;
  std::string decoded;
};

TEST(TransferEncodingParse, NamesInAnyCaseWithBlanksAndComments) {
  EXPECT_EQ(transfer_encoding_parse("quoted-printable"), TransferEncoding::kQuotedPrintable);
  EXPECT_EQ(transfer_encoding_parse(" Quoted-Printable "), TransferEncoding::kQuotedPrintable);
  EXPECT_EQ(transfer_encoding_parse("BASE64"), TransferEncoding::kBase64);
  EXPECT_EQ(transfer_encoding_parse("base64 (from a mailer)"), TransferEncoding::kBase64);
  EXPECT_EQ(transfer_encoding_parse("base64(x)"), TransferEncoding::kBase64);
  for (const char* identity : {"7bit", "8bit", "binary", "", "x-uuencode", "base6", "base644"})
    EXPECT_EQ(transfer_encoding_parse(identity), TransferEncoding::kIdentity) << identity;
}

TEST(QuotedPrintable, DecodesEscapesAndSoftBreaksAndKeepsWhatIsMalformed) {
  const DecodeCase cases[] = {
      {"plain text\n", "plain text\n"},
      {"Gr=C3=BC=C3=9Fe", "Gr\xc3\xbc\xc3\x9f" "e"},
      {"lower =c3=bc case", "lower \xc3\xbc case"},
      {"soft=\nbreak", "softbreak"},
      {"soft=\r\nbreak", "softbreak"},
      {"soft=  \t\r\nbreak", "softbreak"},  // blanks after the "="
      {"soft at the very end=", "soft at the very end"},
      {"equals =3D sign", "equals = sign"},
      {"bad =ZZ escape", "bad =ZZ escape"},
      {"half =4", "half =4"},
      {"half =4g", "half =4g"},
      {"lone = in text", "lone = in text"},
      {"==41", "=A"},
      {"trailing blanks   \nnext", "trailing blanks\nnext"},
      {"trailing tab\t\r\nnext", "trailing tab\r\nnext"},
      {"trailing blanks at the end  ", "trailing blanks at the end"},
      {"encoded blank=20\n", "encoded blank \n"},
      {"inner  blanks\tstay", "inner  blanks\tstay"},
      {"8-bit \xe9 bytes pass", "8-bit \xe9 bytes pass"},
      {"nul =00 byte", std::string("nul \0 byte", 10)},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(transfer_decode_quoted_printable(c.encoded), c.decoded) << c.encoded;
}

TEST(Base64, DecodesSkippingWhiteSpaceAndGarbageAndStopsAtPadding) {
  const DecodeCase cases[] = {
      {"SGVsbG8=", "Hello"},
      {"SGVsbG8sIFdvcmxkIQ==", "Hello, World!"},
      {"SGVs\r\nbG8s\nIFdv cmxk\tIQ==", "Hello, World!"},
      {"SGVsbG8", "Hello"},                  // padding left out
      {"SGVsbA", "Hell"},                    // two characters in the last group
      {"SGVsb", "Hel"},                      // a lone last character is dropped
      {"SGV*sb!G8=", "Hello"},               // garbage skipped
      {"SGVsbG8=IGFmdGVy", "Hello"},         // nothing after the padding
      {"", ""},
      {"====", ""},
      {"wqPDpA==", "\xc2\xa3\xc3\xa4"},
  };
  for (const auto& c : cases) EXPECT_EQ(transfer_decode_base64(c.encoded), c.decoded) << c.encoded;
}

TEST(Base64, EncodeThenDecodeGivesEveryByteBack) {
  std::mt19937 random(14);
  for (size_t length = 0; length < 70; ++length) {
    std::string bytes;
    for (size_t i = 0; i < length; ++i) bytes += static_cast<char>(random());
    std::string encoded = transfer_encode_base64(bytes);
    EXPECT_EQ(encoded.size(), (length + 2) / 3 * 4);
    EXPECT_EQ(transfer_decode_base64(encoded), bytes) << encoded;
  }
  EXPECT_EQ(transfer_encode_base64("Hello"), "SGVsbG8=");
  EXPECT_EQ(transfer_encode_base64("Hell"), "SGVsbA==");
}

// Whatever arrives, decoding ends and gives no more bytes than the encoding
// can stand for: quoted-printable never grows, base64 gives at most three
// bytes for four characters.
TEST(TransferDecode, ArbitraryBytesAreBoundedAndNeverFail) {
  std::mt19937 random(2047);
  const std::string alphabet = "=AZaz09+/ \t\r\n\xff\x80?_";
  for (int round = 0; round < 2000; ++round) {
    std::string input;
    size_t length = random() % 40;
    for (size_t i = 0; i < length; ++i) input += alphabet[random() % alphabet.size()];
    EXPECT_LE(transfer_decode_quoted_printable(input).size(), input.size()) << input;
    EXPECT_LE(transfer_decode_base64(input).size(), input.size() * 3 / 4) << input;
  }
}

// The whole body through quoted-printable, cut at every length: each cut
// decodes, and what it gives is a beginning of the whole.
TEST(QuotedPrintable, EveryCutDecodesToABeginningOfTheWhole) {
  const std::string encoded = "Gr=C3=BC=C3=9Fe aus=\r\n M=C3=BCnchen\r\nZeile 2 =3D ok";
  const std::string whole = transfer_decode_quoted_printable(encoded);
  EXPECT_EQ(whole, "Gr\xc3\xbc\xc3\x9f" "e aus M\xc3\xbcnchen\r\nZeile 2 = ok");
  for (size_t cut = 0; cut <= encoded.size(); ++cut) {
    std::string part = transfer_decode_quoted_printable(encoded.substr(0, cut));
    // A cut inside "=C3" leaves "=" or "=C" as they are: compare up to there.
    size_t kept = part.find('=');
    std::string compared = part.substr(0, kept == std::string::npos ? part.size() : kept);
    // Blanks before a cut are dropped as a line's trailing blanks.
    while (!compared.empty() && compared.back() == ' ') compared.pop_back();
    EXPECT_EQ(whole.compare(0, compared.size(), compared), 0) << cut << ": " << part;
  }
}

TEST(TransferDecode, IdentityKeepsTheBodyAsItIs) {
  const std::string body = "=C3 stays\r\n\xff\n";
  EXPECT_EQ(transfer_decode(TransferEncoding::kIdentity, body), body);
  EXPECT_EQ(transfer_decode(TransferEncoding::kQuotedPrintable, "a=3Db"), "a=b");
  EXPECT_EQ(transfer_decode(TransferEncoding::kBase64, "YQ=="), "a");
}

}  // namespace
