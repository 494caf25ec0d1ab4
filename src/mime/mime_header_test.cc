/*
 * Checks header parsing mostly through tables of input and expected output. Helpers flatten fields
 * or parsed values into one string, so a single comparison covers names, values, order and count
 * at once. The later tests feed in very many parameters and a value cut at every length, and check
 * limits on the result instead of exact text.
 */
#include "mime/mime_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The brackets and the bar make stray blanks and empty values visible: a field X without a value
// prints as [X|].
std::string fields_text(const std::vector<HeaderField>& fields) {
  std::string text;
  for (const auto& field : fields) text += "[" + field.name + "|" + field.value + "]";
  return text;
}

TEST(MimeHeaderFields, FieldsWithFoldingUndone) {
  // The folded cases pin down that the blank leading a continuation stays inside the value, here a
  // tab before charset, but is trimmed when it would start the value.
  const std::pair<std::string, std::string> cases[] = {
      {"Content-Type: text/plain\nSubject: x\n", "[Content-Type|text/plain][Subject|x]"},
      {"Content-Type: text/plain;\r\n\tcharset=utf-8\r\n", "[Content-Type|text/plain;\tcharset=utf-8]"},
      {"Subject:\n  folded\n", "[Subject|folded]"},
      {"Subject :  spaced\n", "[Subject|spaced]"},
      {" leading continuation\nX: y", "[X|y]"},
      {"garbage line\nX: y\n\n", "[X|y]"},
      {"X:", "[X|]"},
      {"", ""},
  };
  for (const auto& [block, expected] : cases) EXPECT_EQ(fields_text(mime_header_fields(block)), expected) << block;
  // Two fields whose names differ only in case: both are kept by the split, and the look-up
  // returns the first.
  std::vector<HeaderField> fields = mime_header_fields("content-TYPE: a/b\nContent-Type: c/d\n");
  EXPECT_EQ(mime_header_value(fields, "Content-Type"), "a/b");
  EXPECT_EQ(mime_header_value(fields, "Content-Transfer-Encoding"), "");
}

TEST(MimeSplitEntity, HeaderAndBodyAtTheFirstEmptyLine) {
  struct Case {
    std::string entity;
    std::string header;
    std::string body;
  };
  // "A: b" followed by two empty lines shows that only the first one is the cut; the second stays
  // at the start of the body. The inputs without an empty line cover both outcomes of the check on
  // the first line.
  const Case cases[] = {
      {"Content-Type: text/plain\n\nbody\n", "Content-Type: text/plain\n", "body\n"},
      {"Content-Type: text/plain\r\n\r\nbody\r\n", "Content-Type: text/plain\r\n", "body\r\n"},
      {"\nbody only\n", "", "body only\n"},
      {"\r\nbody only", "", "body only"},
      {"Content-Type: text/plain\n", "Content-Type: text/plain\n", ""},
      {"just text, no header\nsecond line", "", "just text, no header\nsecond line"},
      {"A: b\n\n\nbody after two", "A: b\n", "\nbody after two"},
      {"A: b\n\n", "A: b\n", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // The parts are views into c.entity, which lives as long as the array.
    EntityParts parts = mime_split_entity(c.entity);
    EXPECT_EQ(parts.header, c.header) << c.entity;
    EXPECT_EQ(parts.body, c.body) << c.entity;
  }
}

// Prints the token, then each parameter as " name=value" in stored order. Quotes are already gone,
// so a value with blanks is not set off from what follows it.
std::string parsed(std::string_view value) {
  MimeValue parsed = mime_value_parse(value);
  std::string text = parsed.token;
  for (const auto& parameter : parsed.parameters) text += " " + parameter.name + "=" + parameter.value;
  return text;
}

TEST(MimeValueParse, TokensAndParameters) {
  // Besides well-formed values, the table covers repeated names, where the first is kept, a name
  // without '=', which is dropped, and input made of separators only, which gives an empty token
  // and no parameters.
  const std::pair<std::string, std::string> cases[] = {
      {"text/plain", "text/plain"},
      {"TEXT/Plain; CHARSET=UTF-8", "text/plain charset=UTF-8"},
      {"text/plain; charset=\"iso-8859-1\"", "text/plain charset=iso-8859-1"},
      {"text/plain;charset=us-ascii (Plain text)", "text/plain charset=us-ascii"},
      {"text/plain (comment (nested)); format=flowed", "text/plain format=flowed"},
      {" text / plain ; charset = koi8-r ", "text/plain charset=koi8-r"},
      {"multipart/mixed; boundary=\"----=_Part_1\"", "multipart/mixed boundary=----=_Part_1"},
      {"multipart/mixed;\r\n boundary=simple", "multipart/mixed boundary=simple"},
      {"text/plain charset=utf-8", "text/plain charset=utf-8"},  // semicolon missing
      {"text/plain; ;; charset=utf-8;", "text/plain charset=utf-8"},
      {"text/plain; name=\"a \\\"quoted\\\" name\"", "text/plain name=a \"quoted\" name"},
      {"text/plain; name=\"unterminated", "text/plain name=unterminated"},
      {"text/plain; charset=utf-8; charset=latin1", "text/plain charset=utf-8"},
      {"application/pdf; name=x/y@z.pdf", "application/pdf name=x/y@z.pdf"},
      {"text/plain; novalue; charset=utf-8", "text/plain charset=utf-8"},
      {"attachment; filename=photo.png", "attachment filename=photo.png"},
      {"", ""},
      {"garbage", "garbage"},
      {";;;===", ""},
      {"text/", "text/"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(parsed(value), expected) << value;
  // The stored name is lower case, while the name asked for may be in any case. The value keeps
  // its own case.
  MimeValue value = mime_value_parse("text/plain; Charset=UTF-8");
  EXPECT_EQ(mime_parameter(value, "charset"), "UTF-8");
  EXPECT_EQ(mime_parameter(value, "CHARSET"), "UTF-8");
  EXPECT_EQ(mime_parameter(value, "boundary"), "");
}

TEST(MimeValueParse, Rfc2231ParametersAreAssembledAndDecoded) {
  // Expected values are UTF-8 bytes: %FC in iso-8859-1 becomes \xc3\xbc. The literal is split
  // before "e.txt" because a hex escape would otherwise take in the e as a further digit.
  // Malformed section marks leave the name whole, and malformed percent signs stay in the value.
  const std::pair<std::string, std::string> cases[] = {
      {"attachment; filename*=utf-8''%E2%82%AC%20rates.pdf", "attachment filename=\xe2\x82\xac rates.pdf"},
      {"attachment; filename*=iso-8859-1'de'Gr%FC%DFe.txt", "attachment filename=Gr\xc3\xbc\xc3\x9f" "e.txt"},
      {"attachment; filename*0=\"long \"; filename*1=\"name.txt\"", "attachment filename=long name.txt"},
      {"attachment; filename*1=\"b.txt\"; filename*0=\"a\"", "attachment filename=ab.txt"},  // any order
      {"attachment; filename*0*=utf-8''%C3%BC; filename*1*=%C3%9F; filename*2=.txt",
       "attachment filename=\xc3\xbc\xc3\x9f.txt"},
      {"attachment; filename=\"plain.txt\"; filename*=utf-8''better.txt", "attachment filename=better.txt"},
      {"attachment; filename*=utf-8''better.txt; filename=\"plain.txt\"", "attachment filename=better.txt"},
      {"attachment; filename*0=\"a\"; filename*2=\"c\"", "attachment filename=a"},  // a gap ends it
      {"attachment; filename*=no-quotes%41", "attachment filename=no-quotesA"},
      {"attachment; filename*=utf-8''bad%zz%4", "attachment filename=bad%zz%4"},
      {"attachment; filename*x=odd", "attachment filename*x=odd"},
      {"attachment; filename*9999=far", "attachment filename*9999=far"},  // no section number
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(parsed(value), expected) << value;
}

TEST(MimeValueParse, HostileParameterCountsAreCut) {
  std::string value = "text/plain";
  // Plain names are all different, while the q sections share one name and repeat their numbers
  // after 1000. p0 to p62 and q together make 64 entries, so everything later is ignored, the
  // final charset included.
  for (int i = 0; i < 20000; ++i) value += "; p" + std::to_string(i) + "=v; q*" + std::to_string(i % 1000) + "=w";
  value += "; charset=utf-8";
  MimeValue parsed = mime_value_parse(value);
  EXPECT_LE(parsed.parameters.size(), 64u);
  // The limit drops late parameters, not early ones.
  EXPECT_EQ(mime_parameter(parsed, "p0"), "v");
}

// Cut at every length, a value still parses, and no parameter is made up.
TEST(MimeValueParse, EveryCutParses) {
  // Holds a parenthesis inside quotes, a comment containing "x=y", an extended section and an
  // escaped quote, so the cuts fall inside each of these constructs. The x must never surface as a
  // parameter, even when its comment is left open.
  const std::string value =
      "multipart/mixed; boundary=\"----=_b(1)\" (comment; x=y); charset*0*=utf-8''%C3%BC; name=\"a\\\"b\"";
  for (size_t cut = 0; cut <= value.size(); ++cut) {
    // substr makes a temporary that is gone after this statement; the parsed value owns its
    // strings, so it can still be read below.
    MimeValue parsed = mime_value_parse(value.substr(0, cut));
    // The full value has three parameters: boundary, charset and name. A cut can only lose some of
    // them.
    EXPECT_LE(parsed.parameters.size(), 3u) << cut;
    for (const auto& parameter : parsed.parameters) EXPECT_NE(parameter.name, "x") << cut;
  }
}

}  // namespace
