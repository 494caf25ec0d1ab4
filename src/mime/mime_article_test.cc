/*
 * Compares the header lines for both flag values as whole strings.
 */
#include "mime/mime_article.h"

#include <gtest/gtest.h>

#include "mime/charset.h"

namespace {

TEST(MimeArticleHeaders, SevenBitForAsciiEightBitOtherwise) {
  EXPECT_EQ(mime_article_headers(true),
            "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 7bit\n");
  EXPECT_EQ(mime_article_headers(false),
            "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n");
  // The CP437 bytes 0x81 and 0xE1 are not ASCII, so 8bit is due. The literal is split because
  // "\xe1e" would be one escape.
  EXPECT_EQ(mime_article_headers(charset_to_utf8("Gr\x81\xe1" "e\r", "CP437").all_ascii),
            mime_article_headers(false));
}

}  // namespace
