/*
 * Holds the fingerprint parser to the accepted spellings, which must all format back to the same
 * printed form, and to a list of near misses that must fail. A last test takes made-up bytes to
 * text and back.
 */
#include "nntp/fingerprint.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kPrinted =
    "1D:54:5A:31:F2:56:63:86:0C:D0:13:11:62:E0:44:E5:FB:21:C4:D1:2A:EE:FC:54:04:1D:61:20:57:A8:7D:67";

TEST(Fingerprint, ReadsTheFormsOpensslPrints) {
  const std::string forms[] = {
      kPrinted,
      "sha256 Fingerprint=" + kPrinted,
      "SHA256 Fingerprint=" + kPrinted,
      "1d:54:5a:31:f2:56:63:86:0c:d0:13:11:62:e0:44:e5:fb:21:c4:d1:2a:ee:fc:54:04:1d:61:20:57:a8:7d:67",
      "1D545A31F25663860CD0131162E044E5FB21C4D12AEEFC54041D612057A87D67",
  };
  for (const std::string& form : forms) {
    std::optional<Sha256Fingerprint> read = fingerprint_parse(form);
    ASSERT_TRUE(read) << form;
    EXPECT_EQ(fingerprint_format(*read), kPrinted) << form;
  }
}

TEST(Fingerprint, RefusesEverythingElse) {
  const std::string refused[] = {
      "",
      "sha256 Fingerprint=",
      kPrinted.substr(0, kPrinted.size() - 3),  // 31 pairs
      kPrinted + ":00",                          // 33 pairs
      kPrinted + ":",
      ":" + kPrinted,
      kPrinted.substr(0, kPrinted.size() - 1) + "G",
      kPrinted.substr(0, kPrinted.size() - 1),
      "1D::54" + kPrinted.substr(5),
      " " + kPrinted,
      kPrinted + " ",
  };
  for (const std::string& text : refused) EXPECT_FALSE(fingerprint_parse(text)) << text;
}

TEST(Fingerprint, FormatsEveryByteAsItIsRead) {
  Sha256Fingerprint every{};
  // Gives 7, 15, 23 up to 31 * 8 + 7 = 255, so the high digits run through all of 0 to F.
  for (size_t i = 0; i < every.size(); ++i) every[i] = static_cast<unsigned char>(i * 8 + 7);
  std::string text = fingerprint_format(every);
  // 32 pairs of two digits and 31 colons make 95 characters.
  EXPECT_EQ(text.size(), 32u * 3 - 1);
  EXPECT_EQ(fingerprint_parse(text), every);
}

}  // namespace
