/*
 * Checks html_to_text by whole strings: three tables pair a snippet with the exact text it must
 * give, and a last test feeds random mixtures of markup and checks only what must hold for each
 * mixture. The tables share HtmlCase and the same kind of loop. The loops use EXPECT, so one wrong
 * row does not hide the rows after it, and the snippet itself is the label of a failure.
 */
#include "mime/html_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "mime/charset.h"

namespace {

struct HtmlCase {
  std::string html;
  std::string text;
};

TEST(HtmlToText, TagsLineBreaksAndWhiteSpace) {
  // The expected texts end in LF even though the snippets do not; input that leaves no text, like
  // the lone image, gives an empty string without one.
  const HtmlCase cases[] = {
      {"<p>Hello <b>World</b></p>", "Hello World\n"},
      {"<html><head><title>T</title><style>p{}</style></head><body>Text</body></html>", "Text\n"},
      {"one<br>two<br/>three<BR >four", "one\ntwo\nthree\nfour\n"},
      {"a<br><br>b", "a\n\nb\n"},
      {"<p>first</p><p>second</p>", "first\n\nsecond\n"},
      {"<div>one</div><div>two</div>", "one\ntwo\n"},
      {"<ul><li>x</li><li>y</li></ul>after", "* x\n* y\n\nafter\n"},
      {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b\nc\n"},
      {"  lots   of\n\n  space\t here  ", "lots of space here\n"},
      {"<pre>  keep\n    this </pre>after", "  keep\n    this \n\nafter\n"},
      {"<h1>Title</h1>Body", "Title\n\nBody\n"},
      {"a<!-- a comment <p> -->b", "ab\n"},
      {"<!DOCTYPE html><?xml version=\"1.0\"?>x", "x\n"},
      {"<script>if (a < b) alert('<p>')</script>shown", "shown\n"},
      {"<SCRIPT type=x>hidden</SCRIPT >shown", "shown\n"},
      {"<a href=\"http://x.invalid/\">link</a> text", "link text\n"},
      {"<img src=x alt=y>", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
}

TEST(HtmlToText, Entities) {
  // 1114112 is 0x110000, one past the last code point, and 0xD800 is a surrogate, so both become
  // "?". The number with eight digits is not decoded at all and stays as written.
  const HtmlCase cases[] = {
      {"a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;", "a & b <c> \"d\" 'e'\n"},
      {"x&nbsp;&nbsp;y", "x  y\n"},
      {"&#65;&#x42;&#X43;", "ABC\n"},
      {"&#1046;&#x20AC;&euro;&mdash;", "\xd0\x96\xe2\x82\xac\xe2\x82\xac\xe2\x80\x94\n"},
      {"&#0; &#xD800; &#1114112;", "? ? ?\n"},
      {"soft&shy;hyphen", "softhyphen\n"},
      {"&unknown; &amp &; & alone", "&unknown; &amp &; & alone\n"},
      {"&#12345678;", "&#12345678;\n"},
      {"&#x1;ctl", "ctl\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
}

TEST(HtmlToText, StrayAndUnterminatedMarkupKeepsTheText) {
  // An unfinished tag stays as text with what follows it, but an unfinished comment or script
  // swallows the rest.
  const HtmlCase cases[] = {
      {"1 < 2 and 3 <4", "1 < 2 and 3 <4\n"},
      {"a <b unterminated tag and more text", "a <b unterminated tag and more text\n"},
      {"x <i>y</i> <b never", "x y <b never\n"},
      {"text <!-- never closed", "text\n"},
      {"<script>never closed", ""},
      {"<3 you", "<3 you\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
}

// Any mixture of markup pieces converts, gives well-formed UTF-8 when the
// input was, and no more than the input's own characters and line breaks.
TEST(HtmlToText, ArbitraryMarkupConverts) {
  // The two bytes of the umlaut form one piece, so each mixture is well-formed UTF-8, as the
  // validity check below requires. Neighbours may join into new markup: "&#x", "41" and ";" make
  // an entity.
  const std::string pieces[] = {"<", ">", "</", "<p>", "<br>", "<li>", "<pre>", "</pre>", "<script>",
                                "</script>", "<!--", "-->", "&", ";", "&#", "&amp;", "x", " ", "\n",
                                "\xc3\xbc", "\"", "&#x", "41", "<!", "<td>"};
  std::mt19937 random(1866);
  for (int round = 0; round < 3000; ++round) {
    std::string html;
    size_t count = random() % 30;
    for (size_t i = 0; i < count; ++i) html += pieces[random() % std::size(pieces)];
    std::string text = html_to_text(html);
    EXPECT_TRUE(charset_is_valid_utf8(text)) << html;
    EXPECT_LE(text.size(), html.size() * 2 + 2) << html;
  }
}

}  // namespace
