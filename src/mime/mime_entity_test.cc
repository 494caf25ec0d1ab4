/*
 * Feeds whole articles, as header and body, to mime_entity_text and compares the stored text, its
 * source, its character set and the parts left out. Small builders assemble the input: mime_header
 * makes the article's header, part makes one entity, multipart joins entities with delimiters, and
 * nested wraps them in further levels. Table tests pin exact results for single parts, the choice
 * among parts and broken structure. The last two tests damage one structured article by cutting it
 * and by changing bytes, and there expect_storable checks only the rules that stored text must
 * keep.
 */
#include "mime/mime_entity.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mime/charset.h"
#include "mime/mime_header.h"
#include "mime/transfer_encoding.h"

namespace {

// The literal is split before "e" because a hex escape takes in every hex digit after it;
// "\xbcnchen" needs no split, as "n" is not one.
const std::string kGerman = "Gr\xc3\xbc\xc3\x9f" "e aus M\xc3\xbcnchen";
const std::string kRussian = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";  // "Privet"

// The default set matters only for text whose declared set is absent or not usable. ISO-8859-1
// gives any byte a character, so such text converts without replacements unless a test passes
// another set.
EntityText text_of(const std::string& header, const std::string& body,
                   const std::string& default_charset = "ISO-8859-1") {
  return mime_entity_text(header, body, default_charset);
}

// The content type goes in as given, so a caller must quote a boundary that needs it. Without an
// encoding the field is left out, not written empty.
std::string mime_header(const std::string& content_type, const std::string& encoding = "") {
  std::string header = "Subject: test\nMIME-Version: 1.0\nContent-Type: " + content_type + "\n";
  if (!encoding.empty()) header += "Content-Transfer-Encoding: " + encoding + "\n";
  return header;
}

// A part: its header lines, an empty line, its body.
std::string part(const std::string& header_lines, const std::string& body) {
  // The header lines must bring their own line end. With none at all the part starts with the
  // empty line, which is how the tables make a part without a header.
  return header_lines + "\n" + body;
}

// A multipart body with preamble, the parts and the close delimiter.
std::string multipart(const std::string& boundary, const std::vector<std::string>& parts) {
  // This preamble and the epilogue below lie outside the delimiters and must not turn up in a
  // result, so the exact comparisons also check that they are dropped.
  std::string body = "This is a multi-part message in MIME format.\n";
  // The LF added after a part belongs to the next delimiter and is taken off again by part_before.
  // That is why a part built from "notes" is reported with 5 bytes, not 6.
  for (const std::string& p : parts) body += "--" + boundary + "\n" + p + "\n";
  return body + "--" + boundary + "--\nepilogue\n";
}

// The charset field is compared by exact spelling: a usable declared set comes back as the article
// wrote it ("utf-8"), while one found by looking at the bytes is "UTF-8".
struct SinglePartCase {
  const char* name;
  std::string header;
  std::string body;
  std::string text;
  std::string charset;
};

TEST(MimeEntityText, SinglePartTextInEveryEncodingAndSet) {
  // Some rows depend on details of their input. The base64 row has a line break put in after 16
  // characters, which decoding must skip. The row with NUL passes a length of 7, because a plain
  // literal would end at the NUL. "Content-Type: text" has no slash, so is_type_token refuses it
  // and the default type takes its place.
  const SinglePartCase cases[] = {
      {"no MIME at all", "Subject: x\n", "Hello\nWorld\n", "Hello\nWorld\n", "UTF-8"},
      {"UTF-8 quoted-printable", mime_header("text/plain; charset=UTF-8", "quoted-printable"),
       "Gr=C3=BC=C3=9Fe aus=\n M=C3=BCnchen\nline 2 =3D ok\n", kGerman + "\nline 2 = ok\n", "UTF-8"},
      {"UTF-8 base64", mime_header("text/plain; charset=\"utf-8\"", "base64"),
       transfer_encode_base64(kGerman + "\nZeile 2\n").insert(16, "\n") + "\n", kGerman + "\nZeile 2\n", "utf-8"},
      {"ISO-8859-1 8bit", mime_header("text/plain; charset=ISO-8859-1", "8bit"), "Gr\xfc\xdf" "e\n",
       "Gr\xc3\xbc\xc3\x9f" "e\n", "ISO-8859-1"},
      {"KOI8-R 8bit", mime_header("text/plain; charset=koi8-r", "8bit"), "\xf0\xd2\xc9\xd7\xc5\xd4\n",
       kRussian + "\n", "koi8-r"},
      {"windows-1251 quoted-printable", mime_header("text/plain; charset=windows-1251", "quoted-printable"),
       "=CF=F0=E8=E2=E5=F2\n", kRussian + "\n", "windows-1251"},
      {"undeclared UTF-8", "Subject: x\n", kGerman + "\n", kGerman + "\n", "UTF-8"},
      {"undeclared LATIN-1", "Subject: x\n", "Gr\xfc\xdf" "e\n", "Gr\xc3\xbc\xc3\x9f" "e\n", "ISO-8859-1"},
      {"us-ascii that is UTF-8", mime_header("text/plain; charset=us-ascii"), kGerman + "\n", kGerman + "\n",
       "UTF-8"},
      {"us-ascii that is LATIN-1", mime_header("text/plain; charset=us-ascii"), "Gr\xfc\xdf" "e\n",
       "Gr\xc3\xbc\xc3\x9f" "e\n", "ISO-8859-1"},
      {"a set iconv does not know", mime_header("text/plain; charset=x-no-such-set"), kGerman + "\n",
       kGerman + "\n", "UTF-8"},
      {"CR LF line ends", "Content-Type: text/plain\r\n", "a\r\nb\r\n", "a\nb\n", "UTF-8"},
      {"no line end at the end", "Subject: x\n", "last line", "last line\n", "UTF-8"},
      {"NUL and 0x01 become question marks", mime_header("text/plain", "base64"), transfer_encode_base64(std::string_view("a\0b\n\x01kl", 7)),
       "a?b\n?kl\n", "UTF-8"},
      {"empty body", "Subject: x\n", "", "", "UTF-8"},
      {"unknown transfer encoding kept", mime_header("text/plain", "x-uuencode"), "begin 644 x\n", "begin 644 x\n",
       "UTF-8"},
      {"type without subtype is text/plain", "Content-Type: text\n", "plain\n", "plain\n", "UTF-8"},
      {"other text types are text", mime_header("text/x-diff"), "+added\n", "+added\n", "UTF-8"},
  };
  for (const auto& c : cases) {
    EntityText result = text_of(c.header, c.body);
    EXPECT_EQ(result.text, c.text) << c.name;
    EXPECT_EQ(result.charset, c.charset) << c.name;
    // This holds for text/x-diff too: read_text reports kHtml only for text/html, and kPlain for
    // the other text types.
    EXPECT_EQ(result.source, TextSource::kPlain) << c.name;
    EXPECT_EQ(result.left_out_count, 0u) << c.name;
  }
}

TEST(MimeEntityText, UndeclaredEightBitTextFallsBackToTheConfiguredSet) {
  // 0xCF must be followed by a continuation byte in UTF-8 and 0xF0 is not one, so the bytes are
  // not well-formed and the set passed here is used.
  EntityText result = text_of("Subject: x\n", "\xcf\xf0\xe8\xe2\xe5\xf2\n", "windows-1251");
  EXPECT_EQ(result.text, kRussian + "\n");
  EXPECT_EQ(result.charset, "windows-1251");
  // A known declared set is kept even when the bytes do not fit it. 0xFF is therefore replaced and
  // counted, where a fall back to ISO-8859-1 would have given a letter and no replacement.
  result = text_of(mime_header("text/plain; charset=utf-8"), "a\xff" "b\n");
  EXPECT_EQ(result.text, "a?b\n");
  EXPECT_EQ(result.replaced, 1u);
}

TEST(MimeEntityText, HtmlOnlyIsConverted) {
  // The order of the steps shows here: =FC and =DF become bytes, the bytes become UTF-8, and only
  // then is the HTML converted, since html_to_text takes UTF-8.
  EntityText result = text_of(mime_header("text/html; charset=iso-8859-1", "quoted-printable"),
                              "<html><body><p>Gr=FC=DFe</p><p>zweiter &amp; letzter</p></body></html>\n");
  EXPECT_EQ(result.text, "Gr\xc3\xbc\xc3\x9f" "e\n\nzweiter & letzter\n");
  EXPECT_EQ(result.source, TextSource::kHtml);
}

TEST(MimeEntityText, AlternativeTakesThePlainTextWhereverItStands) {
  const std::string plain = part("Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n",
                                 kGerman + "\n");
  const std::string html = part("Content-Type: text/html; charset=utf-8\n", "<p>" + kGerman + "</p>\n");
  // Both orders are tried because chosen_leaf goes by rank before position: plain text has rank 0
  // and HTML rank 1, so the plain part wins as the second branch too.
  for (const auto& parts : {std::vector{plain, html}, std::vector{html, plain}}) {
    EntityText result = text_of(mime_header("multipart/alternative; boundary=\"=-b1\""), multipart("=-b1", parts));
    EXPECT_EQ(result.text, kGerman + "\n");
    EXPECT_EQ(result.source, TextSource::kPlain);
    // Both leaves carry the same group with different branches, so is_alternative_of keeps the
    // HTML out of the count as well as out of the line.
    EXPECT_EQ(result.left_out_count, 0u) << "the html version says the same";
  }
}

TEST(MimeEntityText, MixedWithAttachmentsNamesWhatWasLeftOut) {
  // The size is chosen to tell decoded from encoded bytes: 48213 bytes take 64284 characters in
  // base64, and the line must name the first number.
  const std::string png(48213, '\x89');
  const std::string pdf(1200, '%');
  // The GIF sits beside the HTML inside multipart/related, which opens no group of its own. Both
  // inherit branch 1 of the alternative, while the chosen text is branch 0, so the GIF is skipped
  // with the HTML and is not listed.
  const std::string alternative = part(
      "Content-Type: multipart/alternative; boundary=inner\n",
      multipart("inner", {part("Content-Type: text/plain; charset=utf-8\n", "Hello, here are the files.\n"),
                          part("Content-Type: multipart/related; boundary=rel\n",
                               multipart("rel", {part("Content-Type: text/html\n", "<p>Hello</p>"),
                                                 part("Content-Type: image/gif\n", "GIF89a")}))}));
  const std::string body = multipart(
      "outer", {alternative,
                part("Content-Type: image/png; name=\"photo.png\"\nContent-Transfer-Encoding: base64\n"
                     "Content-Disposition: attachment; filename=\"photo.png\"\n",
                     transfer_encode_base64(png)),
                part("Content-Type: application/pdf\nContent-Disposition: attachment;\n"
                     " filename*=utf-8''%E2%82%AC%20rates.pdf\n",
                     pdf)});
  EntityText result = text_of(mime_header("multipart/mixed; boundary=outer"), body);
  // The name of the second file comes from the folded filename* parameter, whose percent escapes
  // give a euro sign and a space.
  EXPECT_EQ(result.text,
            "Hello, here are the files.\n\n[Kelvo: left out 2 parts: image/png \"photo.png\" 48213 bytes; "
            "application/pdf \"\xe2\x82\xac rates.pdf\" 1200 bytes]\n");
  EXPECT_EQ(result.source, TextSource::kPlain);
  ASSERT_EQ(result.left_out.size(), 2u);
  EXPECT_EQ(result.left_out_count, 2u);
}

TEST(MimeEntityText, ChoosesTextOverAttachmentsAndHtmlWhenThereIsNoPlainText) {
  struct Case {
    const char* name;
    std::vector<std::string> parts;
    std::string text;
  };
  // The rows follow text_rank: inline plain text 0, inline HTML 1, other inline text 2, a
  // text/plain attachment 3, and a negative rank for what is never chosen. So "notes" is left out
  // beside the inline text, while a.txt is taken when nothing better exists. Without text the line
  // stands alone, with no empty line in front.
  const Case cases[] = {
      {"html and an image",
       {part("Content-Type: text/html\n", "<b>bold</b> text"), part("Content-Type: image/jpeg\n", "JFIF")},
       "bold text\n\n[Kelvo: left out 1 part: image/jpeg 4 bytes]\n"},
      {"a text attachment after an inline one",
       {part("Content-Type: text/plain\n", "inline"),
        part("Content-Type: text/plain; name=notes.txt\nContent-Disposition: attachment\n", "notes")},
       "inline\n\n[Kelvo: left out 1 part: text/plain \"notes.txt\" 5 bytes]\n"},
      {"only a text attachment",
       {part("Content-Type: text/plain\nContent-Disposition: attachment; filename=a.txt\n", "file text"),
        part("Content-Type: application/zip\n", "PK")},
       "file text\n\n[Kelvo: left out 1 part: application/zip 2 bytes]\n"},
      {"parts without a header are text/plain", {part("", "bare text")}, "bare text\n"},
      {"no text at all",
       {part("Content-Type: image/png\n", "png"), part("Content-Type: application/octet-stream\n", "")},
       "[Kelvo: left out 2 parts: image/png 3 bytes; application/octet-stream 0 bytes]\n"},
      {"an encoded word in a name",
       {part("Content-Type: text/plain\n", "t"),
        part("Content-Type: image/png; name=\"=?UTF-8?Q?Gr=C3=BC=C3=9Fe.png?=\"\n", "p")},
       "t\n\n[Kelvo: left out 1 part: image/png \"Gr\xc3\xbc\xc3\x9f" "e.png\" 1 byte]\n"},
  };
  for (const auto& c : cases) {
    EntityText result = text_of(mime_header("multipart/mixed; boundary=b"), multipart("b", c.parts));
    EXPECT_EQ(result.text, c.text) << c.name;
  }
  // The same line must come from an article that is a single image without any multipart, where
  // the only leaf has no text rank.
  EntityText none = text_of(mime_header("image/png", "base64"), transfer_encode_base64("12345"));
  EXPECT_EQ(none.text, "[Kelvo: left out 1 part: image/png 5 bytes]\n");
  EXPECT_EQ(none.source, TextSource::kNone);
}

TEST(MimeEntityText, BrokenStructureKeepsTheRawBody) {
  // There is no close delimiter here, so the row with the right boundary tests that the last part
  // runs to the end of the body. The rows with a missing or wrong boundary must give this string
  // back unchanged.
  const std::string body = "--b\nContent-Type: text/plain\n\nthe text\n";
  struct Case {
    const char* name;
    std::string header;
    std::string body;
    std::string text;
    TextSource source;
  };
  // multipart_parts returns nothing for an absent boundary, one over kMimeBoundaryMax, one never
  // found, or a close delimiter before any part; collect then keeps the body as a raw leaf. "--bx"
  // does not match because only blanks may follow the boundary.
  const Case cases[] = {
      {"no boundary parameter", mime_header("multipart/mixed"), body, body, TextSource::kRawBody},
      {"boundary never found", mime_header("multipart/mixed; boundary=zz"), body, body, TextSource::kRawBody},
      {"unterminated: the last part runs to the end", mime_header("multipart/mixed; boundary=b"), body,
       "the text\n", TextSource::kPlain},
      {"a delimiter with text after it is no delimiter", mime_header("multipart/mixed; boundary=b"),
       "--bx\n\nnot a part\n--b\n\nthe part\n--b--\n", "the part\n", TextSource::kPlain},
      {"blanks after a delimiter are allowed", mime_header("multipart/mixed; boundary=b"),
       "--b  \r\n\r\nthe part\r\n--b-- \r\n", "the part\n", TextSource::kPlain},
      {"empty multipart", mime_header("multipart/mixed; boundary=b"), "--b--\n", "--b--\n", TextSource::kRawBody},
      {"giant boundary", mime_header("multipart/mixed; boundary=" + std::string(5000, 'q')),
       "--" + std::string(5000, 'q') + "\n\ntext\n", "--" + std::string(5000, 'q') + "\n\ntext\n",
       TextSource::kRawBody},
  };
  for (const auto& c : cases) {
    EntityText result = text_of(c.header, c.body);
    EXPECT_EQ(result.text, c.text) << c.name;
    EXPECT_EQ(result.source, c.source) << c.name;
  }
}

// Each level gets its own boundary, from the highest number outside to n1 inside. "--n1" is a
// prefix of "--n10", but the levels stay apart because delimiter_at refuses the "0" that follows.
std::string nested(int depth, const std::string& innermost) {
  if (depth == 0) return innermost;
  std::string boundary = "n" + std::to_string(depth);
  return part("Content-Type: multipart/mixed; boundary=" + boundary + "\n",
              multipart(boundary, {nested(depth - 1, innermost)}));
}

TEST(MimeEntityText, DeepNestingIsOpenedOnlySoFar) {
  const std::string text_part = part("Content-Type: text/plain\n", "deep text");
  // This is the deepest nesting that is still opened in full: the multiparts stand at depths 0 to
  // 7 and the text part at depth 8, where the limit no longer matters because it is not a
  // multipart.
  const std::string shallow_article = nested(kMimeNestingMax, text_part);
  EntityParts shallow = mime_split_entity(shallow_article);
  EntityText result = text_of(std::string(shallow.header), std::string(shallow.body));
  EXPECT_EQ(result.text, "deep text\n");

  // Beyond the limit the innermost multipart is not opened: its raw body
  // is the text, boundaries and all.
  const std::string deep_article = nested(100, text_part);
  // Of the 100 levels the first eight are opened, and the multipart at depth 8 becomes the raw
  // leaf.
  EntityParts deep = mime_split_entity(deep_article);
  result = text_of(std::string(deep.header), std::string(deep.body));
  EXPECT_EQ(result.source, TextSource::kRawBody);
  EXPECT_NE(result.text.find("deep text"), std::string::npos);
}

TEST(MimeEntityText, ManyPartsAreCountedAndTheLineStaysShort) {
  std::vector<std::string> parts = {part("Content-Type: text/plain\n", "text")};
  // With the text this makes 3001 parts, past kMimePartsMax. 1000 become leaves, the text and 999
  // images, and the other 2001 are only counted; 999 and 2001 give the 3000 expected below. Ten
  // are listed, which leaves "2990 more".
  for (int i = 0; i < 3000; ++i) parts.push_back(part("Content-Type: image/png\n", "x"));
  EntityText result = text_of(mime_header("multipart/mixed; boundary=b"), multipart("b", parts));
  EXPECT_EQ(result.left_out_count, 3000u);
  EXPECT_EQ(result.left_out.size(), kMimeListedMax);
  std::string expected_end = "; and 2990 more]\n";
  EXPECT_EQ(result.text.compare(result.text.size() - expected_end.size(), expected_end.size(), expected_end), 0)
      << result.text;
  EXPECT_EQ(result.text.substr(0, 6), "text\n\n");
}

TEST(MimeEntityText, TruncatedBase64GivesWhatArrived) {
  std::string encoded = transfer_encode_base64("complete text\n");
  // The whole text takes 20 characters in base64. Of the 14 kept, 12 give the nine bytes "complete
  // " and the last two hold one more byte, "t"; the LF is added by stored_text.
  EntityText result = text_of(mime_header("text/plain", "base64"), encoded.substr(0, 14));
  EXPECT_EQ(result.text, "complete t\n");
}

TEST(MimeLeftOutLine, Form) {
  EXPECT_EQ(mime_left_out_line({}, 0), "");
  EXPECT_EQ(mime_left_out_line({{"image/png", "photo.png", 48213}, {"application/pdf", "x.pdf", 1200}}, 2),
            "[Kelvo: left out 2 parts: image/png \"photo.png\" 48213 bytes; application/pdf \"x.pdf\" 1200 bytes]");
  EXPECT_EQ(mime_left_out_line({{"image/png", "", 1}}, 1), "[Kelvo: left out 1 part: image/png 1 byte]");
  // The count may exceed the parts passed in, as it does once the list is full: 5 counted and 1
  // named leaves 4 more.
  EXPECT_EQ(mime_left_out_line({{"image/png", "", 2}}, 5), "[Kelvo: left out 5 parts: image/png 2 bytes; and 4 more]");
}

// What any stored text is: well-formed UTF-8, each line ended by LF, no NUL
// or 0x01, and no longer than the article allows (HTML conversion and the
// left-out line add a little).
void expect_storable(const EntityText& result, size_t article_size, const std::string& what) {
  EXPECT_TRUE(charset_is_valid_utf8(result.text)) << what;
  EXPECT_TRUE(result.text.empty() || result.text.back() == '\n') << what;
  // The search is for a single char, since "\0" as a C string would be an empty needle and be
  // found at once.
  EXPECT_EQ(result.text.find('\0'), std::string::npos) << what;
  EXPECT_EQ(result.text.find('\x01'), std::string::npos) << what;
  // The factor leaves room for growth, such as an ISO-8859-1 byte that becomes two in UTF-8. The
  // fixed 1200 is for the left-out line, which can be longer than a very short article.
  EXPECT_LE(result.text.size(), 3 * article_size + 1200) << what;
}

// One article, header included, that passes through much of the reader: two levels of multipart,
// quoted-printable with a soft line break, HTML beside plain text, and a named base64 image.
const std::string kStructured =
    "Content-Type: multipart/mixed; boundary=\"outer\"\n" + std::string("\n") +
    multipart("outer",
              {part("Content-Type: multipart/alternative; boundary=in\n",
                    multipart("in", {part("Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: "
                                          "quoted-printable\n",
                                          "Gr=C3=BC=C3=9Fe aus=\nM=C3=BCnchen\n"),
                                     part("Content-Type: text/html\n", "<p>x &amp; y</p>")})),
               part("Content-Type: image/png; name=a.png\nContent-Transfer-Encoding: base64\n",
                    transfer_encode_base64(std::string(300, '\x89')))});

TEST(MimeEntityText, EveryCutOfAnArticleIsStorable) {
  // The full length is included, so the undamaged article is checked too. A cut may fall inside a
  // header, a delimiter or an escape: after "Gr=C3" the decoded text ends in half a character and
  // must still come out as valid UTF-8.
  for (size_t cut = 0; cut <= kStructured.size(); ++cut) {
    const std::string cut_article = kStructured.substr(0, cut);
    EntityParts article = mime_split_entity(cut_article);
    EntityText result = text_of(std::string(article.header), std::string(article.body));
    expect_storable(result, cut, "cut at " + std::to_string(cut));
  }
}

TEST(MimeEntityText, ChangedBytesNeverBreakIt) {
  std::mt19937 random(2046);
  // These are bytes with a meaning to the parsers, along with NUL and 0xFF, which must not reach
  // the stored text as they are. It is a char array without a terminator, so sizeof gives exactly
  // the number of choices.
  const char replacements[] = {'-', '\n', '\r', '=', '"', ';', '\0', '\xff', 'b', ' ', '<', '&'};
  for (int round = 0; round < 3000; ++round) {
    std::string article = kStructured;
    // One to four bytes are overwritten, so the length stays the same. The seed is fixed and C++17
    // evaluates the right side of the assignment first, so each run makes the same articles.
    for (int changes = 1 + random() % 4; changes > 0; --changes)
      article[random() % article.size()] = replacements[random() % sizeof replacements];
    EntityParts parts = mime_split_entity(article);
    EntityText result = text_of(std::string(parts.header), std::string(parts.body));
    // The changed article is itself the message, so a failure shows the input that caused it.
    expect_storable(result, article.size(), article);
  }
}

}  // namespace
